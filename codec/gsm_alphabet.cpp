// GSM 7-bit default alphabet conversions, septet packing and coding scheme
// classes for the links, the inbound path and the logs (see gsm_alphabet.h).
#include "codec/gsm_alphabet.h"

#include <cctype>

#include "codec/hex.h"

namespace {

constexpr uint8_t kEuroExtension = 0x65;

// GSM code of a Greek capital of the default alphabet, 0 when the value is none.
uint8_t GreekToGSM(char32_t value) {
  for (unsigned c = 0; c < 128; ++c)
    if (gsm_tables::IsGreekCode(c) && gsm_tables::kDefaultAlphabet[c] == value) return static_cast<uint8_t>(c);
  return 0;
}

// Collects GSM characters into either a bounded caller area or a string.
class GSMWriter {
 public:
  GSMWriter(std::span<char> area, size_t limit) : area_(area), bounded_(true), limit_(limit) {}
  GSMWriter(std::string& text, size_t limit) : text_(&text), limit_(limit) {}

  // The limit is tested before each character, never within a pair.
  bool WantsMore() const { return limit_ == 0 || count_ < limit_; }
  // False when the area is full: the character (or pair) is left out whole.
  bool Put(uint8_t code, uint8_t second = 0, bool pair = false) {
    const size_t n = pair ? 2 : 1;
    if (bounded_) {
      if (area_.size() - count_ < n) return false;
      area_[count_] = static_cast<char>(code);
      if (pair) area_[count_ + 1] = static_cast<char>(second);
    } else {
      text_->push_back(static_cast<char>(code));
      if (pair) text_->push_back(static_cast<char>(second));
    }
    count_ += n;
    return true;
  }
  // A Windows-1252 byte (or a Unicode value up to 0xFF taken as one).
  bool PutLatin(uint8_t latin) {
    const uint8_t code = LatinToGSMTable[latin];
    if (code == kGSMEscape) return Put(code, LatinToGSMEscapeTable[latin], true);
    if (code == static_cast<uint8_t>(kNoGSMCounterpart) && latin != static_cast<uint8_t>(kNoGSMCounterpart)) {
      ++replaced_;
    }
    return Put(code);
  }
  // A character without a counterpart, written as kNoGSMCounterpart.
  bool PutReplacement() {
    ++replaced_;
    return Put(static_cast<uint8_t>(kNoGSMCounterpart));
  }
  size_t count() const { return count_; }
  size_t replaced() const { return replaced_; }

 private:
  std::span<char> area_;
  std::string* text_ = nullptr;
  bool bounded_ = false;
  size_t limit_;
  size_t count_ = 0;
  size_t replaced_ = 0;
};

void ConvertUTF8ToGSM(std::string_view text, GSMWriter& out, const GSMRules& rules = {}) {
  size_t pos = 0;
  size_t values = 0;  // UCS-2 values decoded so far, bounded like the work area
  while (pos < text.size() && out.WantsMore()) {
    char32_t cp = ReadUTF8Form(text, pos);
    values += cp >= 0x10000 && cp <= 0x10FFFF ? 2 : 1;
    if (values > rules.maxValues) break;
    bool room;
    if (cp == 0) {
      room = out.PutReplacement();
    } else if (cp <= 0xFF) {
      room = out.PutLatin(static_cast<uint8_t>(cp));
    } else if (cp == 0x20AC && rules.euro) {
      room = out.Put(kGSMEscape, kEuroExtension, true);
    } else if (const uint8_t greek = GreekToGSM(cp)) {
      room = out.Put(greek);
    } else {
      room = out.PutReplacement();
    }
    if (!room) break;
  }
}

void ConvertLatin1ToGSM(std::string_view text, GSMWriter& out) {
  for (size_t i = 0; i < text.size() && out.WantsMore(); ++i)
    if (!out.PutLatin(static_cast<uint8_t>(text[i]))) break;
}

// The walk shared by both GSM decoders: calls plain(code) for a default
// alphabet code and extension(code) for the code after an escape; an escape
// without a usable next code is a plain "-".
template <typename Plain, typename Extension>
void WalkGSM(std::string_view gsm, Plain&& plain, Extension&& extension) {
  for (size_t i = 0; i < gsm.size(); ++i) {
    const auto code = static_cast<uint8_t>(gsm[i]);
    if (code & 0x80) continue;
    if (code != kGSMEscape) {
      plain(code);
      continue;
    }
    if (i + 1 < gsm.size() && !(static_cast<uint8_t>(gsm[i + 1]) & 0x80)) {
      extension(static_cast<uint8_t>(gsm[++i]));
    } else {
      plain(kGSMEscape);  // GSMToLatinTable gives "-" for it
    }
  }
}

void AppendGSMCodeAsUTF8(uint8_t code, std::string& out) {
  if (gsm_tables::IsGreekCode(code))
    AppendUTF8(gsm_tables::kDefaultAlphabet[code], out);
  else
    AppendUTF8(GSMToLatinTable[code], out);  // Latin-1 code point of the byte
}

}  // namespace

size_t UTF8ToGSM(std::string_view text, std::span<char> out, size_t limit) {
  GSMWriter writer(out, limit);
  ConvertUTF8ToGSM(text, writer);
  return writer.count();
}

std::string UTF8ToGSM(std::string_view text, size_t limit, size_t* replaced) {
  std::string gsm;
  GSMWriter writer(gsm, limit);
  ConvertUTF8ToGSM(text, writer);
  if (replaced != nullptr) *replaced = writer.replaced();
  return gsm;
}

size_t UTF8ToGSM(std::string_view text, std::span<char> out, size_t limit, const GSMRules& rules) {
  GSMWriter writer(out, limit);
  ConvertUTF8ToGSM(text, writer, rules);
  return writer.count();
}

std::string UTF8ToGSM(std::string_view text, const GSMRules& rules) {
  std::string gsm;
  GSMWriter writer(gsm, 0);
  ConvertUTF8ToGSM(text, writer, rules);
  return gsm;
}

std::string ReplacedGSMTraceText(size_t replaced) {
  return std::to_string(replaced) + " character" + (replaced == 1 ? "" : "s") +
         " outside the GSM alphabet replaced by \"-\" (dcs=08 sends the text as UCS-2)";
}

size_t GSMLengthOfUTF8(std::string_view text) { return UTF8ToGSM(text, kGSMLengthLimit).size(); }

size_t Latin1ToGSM(std::string_view text, std::span<char> out, size_t limit) {
  GSMWriter writer(out, limit);
  ConvertLatin1ToGSM(text, writer);
  return writer.count();
}

std::string Latin1ToGSM(std::string_view text, size_t limit) {
  std::string gsm;
  GSMWriter writer(gsm, limit);
  ConvertLatin1ToGSM(text, writer);
  return gsm;
}

std::string GSMToUTF8(std::string_view gsm) { return GSMToUTF8(gsm, GSMRules{}); }

std::string GSMToUTF8(std::string_view gsm, const GSMRules& rules) {
  std::string text;
  WalkGSM(
      gsm, [&](uint8_t code) { AppendGSMCodeAsUTF8(code, text); },
      [&](uint8_t code) {
        const uint8_t latin = GSMEscapeToLatinTable[code];
        if (code == kEuroExtension)
          AppendUTF8(0x20AC, text);
        else if (latin != static_cast<uint8_t>(kNoGSMCounterpart))
          text.push_back(static_cast<char>(latin));
        else if (rules.unknownExtensionAsDash)
          text.push_back(kNoGSMCounterpart);
        else
          AppendGSMCodeAsUTF8(code, text);  // not in the extension table: the main table's character
      });
  return text;
}

std::string GSMToLatin1(std::string_view gsm) {
  std::string text;
  WalkGSM(
      gsm, [&](uint8_t code) { text.push_back(static_cast<char>(GSMToLatinTable[code])); },
      [&](uint8_t code) {
        uint8_t latin = GSMEscapeToLatinTable[code];
        if (latin == static_cast<uint8_t>(kNoGSMCounterpart)) latin = GSMToLatinTable[code];
        text.push_back(static_cast<char>(latin));
      });
  return text;
}

std::string PackGSM7Hex(std::string_view gsm, unsigned phase) {
  std::string hex;
  if (gsm.empty()) return hex;
  hex.reserve((gsm.size() * 7 / 8 + 2) * 2);
  uint32_t bits = 0;                   // pending bits, least significant first
  unsigned count = (7 - phase % 7) % 7;  // the fill bits are zeros
  auto emit = [&](uint8_t octet) {
    hex.push_back(HexDigitChar(octet >> 4));
    hex.push_back(HexDigitChar(octet & 0x0F));
  };
  for (char c : gsm) {
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(c) & 0x7F) << count;
    count += 7;
    while (count >= 8) {
      emit(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) emit(static_cast<uint8_t>(bits));
  return hex;
}

uint8_t ReadHexByte(std::string_view& cursor) {
  unsigned value = 0;
  for (int k = 0; k < 2 && !cursor.empty(); ++k) {
    if (!IsHexDigit(cursor.front())) break;
    value = value * 16 + static_cast<unsigned>(HexDigitValue(cursor.front()));
    cursor.remove_prefix(1);
  }
  return static_cast<uint8_t>(value);
}

std::string UnpackGSM7Hex(std::string_view hex, unsigned phase, size_t maxCount) {
  std::string gsm;
  const unsigned fill = (7 - phase % 7) % 7;
  uint32_t bits = 0;
  unsigned count = 0;
  bool first = true;
  while (!hex.empty() && IsHexDigit(hex.front()) && gsm.size() < maxCount) {
    uint32_t octet = ReadHexByte(hex);
    unsigned width = 8;
    if (first) {
      octet >>= fill;
      width -= fill;
      first = false;
    }
    bits |= octet << count;
    count += width;
    while (count >= 7 && gsm.size() < maxCount) {
      gsm.push_back(static_cast<char>(bits & 0x7F));
      bits >>= 7;
      count -= 7;
    }
  }
  // Seven zero bits that close the last octet look like "@": padding of a text of 8n-1 characters.
  if (count == 0 && !first && !gsm.empty() && gsm.back() == 0) gsm.pop_back();
  return gsm;
}

size_t UnpackGSM7Hex(std::string_view hex, std::span<char> out, unsigned phase) {
  if (out.empty()) return 0;
  const std::string gsm = UnpackGSM7Hex(hex, phase, out.size() - 1);
  gsm.copy(out.data(), gsm.size());
  out[gsm.size()] = '\0';
  return gsm.size();
}

std::string UnpackGSM7HexToLatin1(std::string_view hex, unsigned phase) {
  return GSMToLatin1(UnpackGSM7Hex(hex, phase, kSeptetWorkChars));
}

std::string UnpackGSM7HexToUTF8(std::string_view hex, unsigned phase) {
  return GSMToUTF8(UnpackGSM7Hex(hex, phase, kSeptetWorkChars));
}

std::string UCS2HexToUTF8(std::string_view hex) {
  std::u16string values;
  values.reserve(hex.size() / 4 + 1);
  while (!hex.empty() && IsHexDigit(hex.front())) {
    unsigned value = 0;
    for (int k = 0; k < 4 && !hex.empty() && IsHexDigit(hex.front()); ++k) {
      value = value * 16 + static_cast<unsigned>(HexDigitValue(hex.front()));
      hex.remove_prefix(1);
    }
    values.push_back(static_cast<char16_t>(value));
  }
  return UCS2ToUTF8(values);  // stops at a 0 value
}

bool HasEightBitChars(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  return false;
}

std::string FoldGreekCapitals(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t cp = ReadUTF8Form(text, pos);
    char latin = 0;
    if (pos - start == 2)
      for (const auto& g : gsm_tables::kGreekLookalikes)
        if (g.greek == cp) latin = g.latin;
    if (latin)
      folded.push_back(latin);
    else
      folded.append(text.substr(start, pos - start));
  }
  return folded;
}

void FoldGreekCapitals(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  size_t length = 0;
  while (length + 1 < size && text[length] != '\0') ++length;
  const std::string folded = FoldGreekCapitals(std::string_view(text, length));
  // Folding only shortens the text, so it always fits where it was.
  folded.copy(text, folded.size());
  text[folded.size()] = '\0';
}

bool IsGSM7BitDCS(uint8_t dcs) {
  if (dcs <= 0x3F) {
    const unsigned alphabet = (dcs >> 2) & 0x03;
    return alphabet == 0 || alphabet == 3;  // 3 is reserved and read as 7-bit
  }
  if (dcs >= 0xC0 && dcs <= 0xDF) return true;
  return dcs >= 0xF0 && !(dcs & 0x04);
}

bool IsUCS2DCS(uint8_t dcs) {
  if (dcs <= 0x3F) return ((dcs >> 2) & 0x03) == 2;
  return (dcs >= 0xE0 && dcs <= 0xEF) || dcs == 0x48;
}
