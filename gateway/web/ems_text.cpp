// EMS text: markup to formatting runs, sounds and animations, message by
// message. Positions count the characters as they are sent: GSM characters
// (an escape pair is two) or UCS-2 units.
#include "gateway/web/ems_text.h"

#include <cstdio>
#include <optional>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/ucs2.h"
#include "codec/udh.h"
#include "shared/encoding/unicode_check.h"
#include "shared/text/text_util.h"

namespace ems_text {
namespace {

// A message is full once its elements, its data and kConcatRoom together pass this many
// hexadecimal characters.
constexpr size_t kFullLimit = 268;     // header and data, in hexadecimal characters
constexpr size_t kConcatRoom = 10;     // the concatenation element still to come
// Also the value TagValue gives when it finds no name and no number.
constexpr uint8_t kNoColour = 255;
// The bits of the format octet in a run element. Each tag sets or clears one of them.
constexpr uint8_t kBold = 0x10, kItalic = 0x20, kUnderline = 0x40, kStrike = 0x80;
// The size field takes two bits. <small> and <big> clear both before setting their own.
constexpr uint8_t kSizeBits = 0x0C, kLarge = 0x04, kSmall = 0x08;

struct Name {
  std::string_view name;
  uint8_t value;
};
// Names match as prefixes of the value, the first hit winning: color="redish" gives red.
constexpr Name kColours[] = {{"black", 0}, {"gray", 8},    {"grey", 8},  {"white", 9},    {"red", 10},
                             {"yellow", 11}, {"green", 12}, {"cyan", 13}, {"blue", 14},    {"magenta", 15},
                             {"purple", 15}};
constexpr Name kAnimations[] = {{"flir", 0}, {"glad", 1}, {"scep", 2},  {"skep", 2},  {"sad", 3},  {"wow", 4},
                                {"cry", 5},  {"wink", 6}, {"laug", 7},  {"indi", 8},  {"inlo", 9}, {"love", 9},
                                {"conf", 10}, {"tong", 11}, {"ang", 12}, {"glas", 13}, {"dev", 14}};
constexpr Name kSounds[] = {{"chimesh", 0}, {"chimesl", 1}, {"ding", 2}, {"tada", 3},    {"noti", 4},
                            {"drum", 5},    {"clap", 6},    {"fan", 7},  {"chordsh", 8}, {"chordsl", 9}};

// Only the low octet is written: 300 gives "2C".
std::string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// The value of "<color", "<animation" or "<sound" from the text after the
// tag's name; moves past the closing ">" (or to the end).
uint8_t TagValue(std::string_view& rest, std::span<const Name> names) {
  // Skips to the first "=", ">" or digit. From "=red>" it reads red (10). From " 12>" it reads 12.
  // A number keeps only its low octet, so 300 gives 44, and 255 reads as no value.
  size_t i = 0;
  while (i < rest.size() && rest[i] != '=' && rest[i] != '>' && !(rest[i] >= '0' && rest[i] <= '9')) ++i;
  uint8_t value = kNoColour;
  if (i < rest.size() && rest[i] == '=') {
    ++i;
    if (i < rest.size() && (rest[i] == '"' || rest[i] == '\'')) ++i;
    for (const Name& n : names) {
      if (TextStartsWithNoCase(rest.substr(i), n.name)) {
        value = n.value;
        break;
      }
    }
  } else if (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    unsigned number = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') number = (number * 10 + static_cast<unsigned>(rest[i++] - '0')) & 0xFFFF;
    value = static_cast<uint8_t>(number);
  }
  const size_t close = rest.find('>', i);
  rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
  return value;
}

struct Page {
  std::string text;      // UTF-8, or "%04X" values in Unicode mode
  std::string elements;  // hexadecimal
  size_t characters = 0; // as sent: GSM characters or UCS-2 units
};

// Builds the messages as it goes. It holds the current format and colour, and the one open run,
// whose element is completed when it closes.
class Encoder {
 public:
  explicit Encoder(bool unicode) : unicode_(unicode) { pages_.emplace_back(); }

  // False once the text beyond the last message is being dropped.
  bool Character(std::string_view form) {
    // Room is checked before each character, so a full message moves to the next before the
    // character is added.
    if (!MakeRoom(true)) return false;
    Page& page = pages_.back();
    size_t units;
    if (unicode_) {
      // A character the reader cannot give (a NUL, a form cut short) goes as a blank.
      std::u16string values = UTF8ToUCS2(form);
      if (values.empty() || (values == u"-" && form != "-")) values = u" ";
      units = values.size();
      page.text += UCS2Hex(values);
    } else {
      // An escape pair counts as two, matching what is sent.
      units = GSMLengthOfUTF8(form);
      page.text += form;
    }
    page.characters += units;
    // The open run grows by the same units, so its length counts sent characters.
    if (run_) run_->count += units;
    return true;
  }

  bool Tag(std::string_view& rest) {
    // The state before the tag, compared below to see whether a run has to close.
    const uint8_t format = format_, colour = colour_;
    std::optional<std::string> object;  // element identifier of a sound or animation
    uint8_t objectValue = kNoColour;
    struct Simple {
      std::string_view tag;
      uint8_t set, clear;
    };
    // The first matching row wins. "<b>" is not a prefix of "<big>", so each tag finds its own
    // row.
    static constexpr Simple kSimple[] = {
        {"<b>", kBold, 0},         {"<i>", kItalic, 0},         {"<u>", kUnderline, 0},
        {"<small>", kSmall, kSizeBits}, {"<big>", kLarge, kSizeBits}, {"<strike>", kStrike, 0},
        {"</b>", 0, kBold},        {"</i>", 0, kItalic},        {"</u>", 0, kUnderline},
    };
    const Simple* simple = nullptr;
    for (const Simple& s : kSimple)
      if (!simple && TextStartsWithNoCase(rest, s.tag)) simple = &s;
    if (simple) {
      format_ = static_cast<uint8_t>((format_ & ~simple->clear) | simple->set);
      rest.remove_prefix(simple->tag.size());
    } else if (TextStartsWithNoCase(rest, "</small>") || TextStartsWithNoCase(rest, "</big>")) {
      const bool small = TextStartsWithNoCase(rest, "</small>");
      // </small> ends only a small size and </big> only a large one. A mismatched closing tag
      // leaves the size.
      if ((format_ & kSizeBits) == (small ? kSmall : kLarge)) format_ &= static_cast<uint8_t>(~kSizeBits);
      rest.remove_prefix(small ? 8 : 6);
    } else if (TextStartsWithNoCase(rest, "</strike>")) {
      format_ &= static_cast<uint8_t>(~kStrike);
      rest.remove_prefix(9);
    } else if (TextStartsWithNoCase(rest, "<color") || TextStartsWithNoCase(rest, "<colour")) {
      rest.remove_prefix(TextStartsWithNoCase(rest, "<color") ? 6 : 7);
      const uint8_t value = TagValue(rest, kColours);
      if (value != kNoColour) colour_ = value;
    } else if (TextStartsWithNoCase(rest, "</color") || TextStartsWithNoCase(rest, "</colour")) {
      rest.remove_prefix(TextStartsWithNoCase(rest, "</color") ? 7 : 8);
      (void)TagValue(rest, {});  // only moves past the ">"
      colour_ = 0;
    } else if (TextStartsWithNoCase(rest, "<animation")) {
      rest.remove_prefix(10);
      objectValue = TagValue(rest, kAnimations);
      // Sound and animation elements are written as this text, then their position in the message
      // and the value, each as two hexadecimal digits.
      object = "0D02";
    } else if (TextStartsWithNoCase(rest, "<sound")) {
      rest.remove_prefix(6);
      objectValue = TagValue(rest, kSounds);
      object = "0B02";
    } else {
      // An unknown tag is dropped up to its ">". Without one, the rest of the markup is dropped.
      const size_t close = rest.find('>');
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    }
    // A sound or animation whose name was not found writes nothing.
    if (object && objectValue != kNoColour) {
      if (!MakeRoom(true)) return false;
      pages_.back().elements += *object + Hex2(static_cast<unsigned>(pages_.back().characters)) + Hex2(objectValue);
    }
    // A change of format or colour ends the open run. A new run starts at the current position
    // unless the text is now plain.
    if (format_ != format || colour_ != colour) {
      CloseRun();
      if (format_ != 0 || colour_ != kNoColour) {
        // False here keeps MakeRoom from opening a run, since OpenRun follows straight after.
        if (!MakeRoom(false)) return false;
        OpenRun(pages_.back().characters);
      }
    }
    return true;
  }

  std::vector<Page> Finish() {
    CloseRun();
    return std::move(pages_);
  }

 private:
  struct Run {
    size_t at;  // of the element in the page's elements
    size_t count = 0;
  };

  bool Full() const {
    const Page& page = pages_.back();
    const size_t n = page.characters;
    // GSM characters pack eight into seven octets, and each octet takes two hexadecimal
    // characters. With no elements, 147 characters give 129 octets, 258 + 10 = 268, not full. 148
    // give 130 octets, 270, full. With 64 UCS-2 units, 256 + 10 = 266, not full.
    const size_t data = unicode_ ? 4 * n : 2 * (n / 8 * 7 + n % 8);
    return page.elements.size() + data + kConcatRoom > kFullLimit;
  }

  // Moves to the next message when this one is full; false when it was the last.
  bool MakeRoom(bool continueRun) {
    if (!Full()) return true;
    CloseRun();
    // At kMaxMessages the text that is left is dropped.
    if (pages_.size() >= kMaxMessages) return false;
    pages_.emplace_back();
    // Formatting still in effect carries over as a new run at position 0 of the new message.
    if (continueRun && (format_ != 0 || colour_ != kNoColour)) OpenRun(0);
    return true;
  }

  void OpenRun(size_t position) {
    Page& page = pages_.back();
    run_ = Run{page.elements.size()};
    // The count is the "00" written here. It sits 6 hexadecimal characters after the element's
    // start, where CloseRun writes it.
    page.elements += (colour_ == kNoColour ? "0A03" : "0A04") + Hex2(static_cast<unsigned>(position)) + "00" + Hex2(format_);
    if (colour_ != kNoColour) page.elements += Hex2(colour_);
  }

  void CloseRun() {
    if (!run_) return;
    std::string& elements = pages_.back().elements;
    if (run_->count == 0) {
      // A run that covered nothing is removed whole: 12 characters, or 14 with its colour octet.
      const size_t length = elements.compare(run_->at, 4, "0A04") == 0 ? 14 : 12;
      elements.erase(run_->at, length);
    } else {
      // The count has one octet, so longer runs are capped at 255.
      elements.replace(run_->at + 6, 2, Hex2(static_cast<unsigned>(run_->count > 255 ? 255 : run_->count)));
    }
    run_.reset();
  }

  bool unicode_;
  uint8_t format_ = 0;
  uint8_t colour_ = kNoColour;
  std::optional<Run> run_;
  std::vector<Page> pages_;
};

}  // namespace

Messages Encode(std::string_view markup, uint8_t reference) {
  Messages out;
  // Unicode is decided once for the whole markup, so every message uses the same coding.
  out.unicode = UTF8StringRequiresUnicodeEncoding(markup);
  Encoder encoder(out.unicode);
  std::string_view rest = markup;
  while (!rest.empty()) {
    if (rest.front() == '<') {
      if (!encoder.Tag(rest)) break;
      continue;
    }
    size_t length = 0;
    (void)ReadUTF8Form(rest, length);
    // Taking at least one byte keeps the loop moving on a form the reader could not take.
    if (length == 0) length = 1;
    if (!encoder.Character(rest.substr(0, length))) break;
    rest.remove_prefix(length);
  }
  const std::vector<Page> pages = encoder.Finish();
  for (size_t n = 0; n < pages.size(); ++n) {
    const Page& page = pages[n];
    std::string elements = page.elements;
    // The concatenation element goes first, and only when there are several messages. kConcatRoom
    // kept room for it in each message.
    if (pages.size() > 1) {
      elements = UpperHex(udh::ElementOctets({udh::ConcatItem(reference, static_cast<unsigned>(pages.size()),
                                                              static_cast<unsigned>(n + 1))})) +
                 elements;
    }
    Message message;
    // The header starts with its length in octets: 20 hexadecimal characters of elements give
    // "0A".
    if (!elements.empty()) message.udhHex = Hex2(static_cast<unsigned>(elements.size() / 2)) + elements;
    if (out.unicode) {
      message.data = page.text;
      message.binary = true;
    } else if (!message.udhHex.empty()) {
      const size_t headerOctets = message.udhHex.size() / 2;
      // The packing is offset by the header length modulo 7: a 6-octet header passes 6, a 14-octet
      // one passes 0.
      message.data = PackGSM7Hex(UTF8ToGSM(page.text, page.characters), static_cast<unsigned>(headerOctets % 7));
      message.binary = true;
    } else {
      // Without a header the text stays UTF-8 and is not marked binary.
      message.data = page.text;
    }
    out.messages.push_back(std::move(message));
  }
  return out;
}

}  // namespace ems_text
