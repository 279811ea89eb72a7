// Ring tones given over HTTP: recognition, names and the short-message forms.
#include "gateway/web/ring_tone_messages.h"

#include <atomic>
#include <cstdio>

#include "codec/hex.h"
#include "codec/sms_segments.h"
#include "codec/udh.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace ring_tones {
namespace {

// Caps the characters taken from the tone for its name; both name loops in RecognizeTone stop
// there, so a name is at most 251 characters plus ".midi".
constexpr size_t kMaxNameChars = 251;   // of a name taken from the tone
// MIDIFileName cuts the given name to this many characters before sanitising it and fixing its
// extension.
constexpr size_t kMaxToneName = 260;
constexpr uint8_t kIMelodyElement = 0x0C;
constexpr uint8_t kUserPromptElement = 0x13;
// 0x1581 is 5505; NokiaToneMessages uses it as both the destination and the source port.
constexpr uint16_t kRingTonePort = 0x1581;
// Hex characters of tone per "//SCKL" continuation text.
constexpr size_t kSCKLPiece = 118;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The element's data is one position octet followed by the text's octets, so it is one octet
// longer than the text.
std::vector<uint8_t> ElementData(std::string_view text) {
  std::vector<uint8_t> data{0};  // the object stands at position 0 of the text
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

// iMelody's "BEAT:" line when its value is exactly 120: the default, left out
// to save room.
void RemoveDefaultBeat(std::string& header) {
  // Each search resumes one past the last match, so a "BEAT:" whose value is not exactly 120 is
  // skipped. For example, "BEAT:1200" fails the digit test after "120", while "beat: 120\r\n"
  // matches because the search ignores case.
  size_t from = 0;
  for (;;) {
    const size_t found = FindStringNoCase(std::string_view(header).substr(from), "BEAT:");
    if (found == std::string_view::npos) return;
    const size_t at = from + found;
    from = at + 1;
    size_t i = at + 5;
    while (i < header.size() && IsBlank(header[i])) ++i;
    if (header.compare(i, 3, "120") != 0) continue;
    i += 3;
    if (i < header.size() && header[i] >= '0' && header[i] <= '9') continue;
    while (i < header.size() && (IsBlank(header[i]) || header[i] == '\r' || header[i] == '\n')) ++i;
    // Erases from the "B" through the trailing blanks and line breaks. Only the first qualifying
    // line goes.
    header.erase(at, i - at);
    return;
  }
}

// The header without the lines a continuation message need not repeat.
std::string ContinuationHeader(std::string_view header) {
  // Matched as line prefixes without regard to case; kept lines keep their own '\n'.
  static constexpr std::string_view kDropped[] = {"NAME:", "COMPOSER:", "BEAT:", "STYLE:", "VOLUME:"};
  std::string out;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find('\n', start);
    // A last line without '\n' runs to the end of the header.
    end = end == std::string_view::npos ? header.size() : end + 1;
    const std::string_view line = header.substr(start, end - start);
    bool drop = false;
    for (std::string_view key : kDropped) drop = drop || TextStartsWithNoCase(line, key);
    if (!drop) out += line;
    start = end;
  }
  return out;
}

}  // namespace

// The longer prefixes are tested first, since "Nokia" and "EMS" would also match "NokiaSCKL…" and
// "EMSShort…".
ToneOutput ParseToneOutput(std::string_view value) {
  if (TextStartsWithNoCase(value, "NokiaSCKL")) return ToneOutput::NokiaSCKL;
  if (TextStartsWithNoCase(value, "Nokia")) return ToneOutput::Nokia;
  if (TextStartsWithNoCase(value, "EMSShort")) return ToneOutput::EMSShort;
  if (TextStartsWithNoCase(value, "EMS")) return ToneOutput::EMS;
  return ToneOutput::MIDI;
}

void DecodeHexMIDI(std::string& data) {
  // The prefix test ignores case; on a match the whole data is replaced by its octets.
  if (TextStartsWithNoCase(data, "4D546864")) data = OctetsFromHexSkipping(data);
}

ToneFormat RecognizeTone(std::string_view data, std::string& name) {
  if (data.starts_with("MThd")) return ToneFormat::MIDI;
  // RTTTL is taken when an '=' follows the first colon before any second colon, as in
  // "Tune:d=4,o=5,b=100:c" giving "Tune.midi". It is also taken when only spaces lie between two
  // colons, but then the name stays as it was. This '=' case overwrites any name already known.
  if (const size_t colon = data.find(':'); colon != std::string_view::npos) {
    bool blanksOnly = true;
    for (size_t i = colon + 1; i < data.size(); ++i) {
      if (data[i] == '=') {
        std::string taken;
        for (size_t j = 0; j < colon && taken.size() < kMaxNameChars; ++j) {
          const char c = data[j];
          // Leading blanks and control characters (and 0x7F) are left out of the name.
          if (taken.empty() && IsBlank(c)) continue;
          if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) taken += c;
        }
        name = taken + ".midi";
        return ToneFormat::RTTTL;
      }
      if (data[i] == ':') {
        if (blanksOnly) return ToneFormat::RTTTL;
        break;
      }
      blanksOnly = blanksOnly && data[i] == ' ';
    }
  }
  if (FindStringNoCase(data, "MELODY:") != std::string_view::npos) {
    // Unlike "MELODY:", "NAME:" is found case-sensitively. It is used only when no name is known
    // yet. The name ends at the first blank or control character.
    if (const size_t at = data.find("NAME:"); name.empty() && at != std::string_view::npos) {
      size_t i = at + 5;
      while (i < data.size() && IsBlank(data[i])) ++i;
      std::string taken;
      while (i < data.size() && static_cast<unsigned char>(data[i]) > ' ' && taken.size() < kMaxNameChars) taken += data[i++];
      name = taken + ".midi";
    }
    return ToneFormat::IMelody;
  }
  return ToneFormat::None;
}

// The header runs to "MELODY:" and its following spaces, the melody runs to the next control
// character, and the trailer is the rest. Without "MELODY:", all of the text is melody.
ToneMessages EMSToneMessages(std::string_view imelody, bool shortForm, uint8_t reference, size_t fragmentLimit) {
  std::string header, melody, trailer;
  const size_t at = FindStringNoCase(imelody, "MELODY:");
  if (at == std::string_view::npos) {
    melody = std::string(imelody);
  } else {
    size_t i = at + 7;
    while (i < imelody.size() && imelody[i] == ' ') ++i;
    header = std::string(imelody.substr(0, i));
    RemoveDefaultBeat(header);
    size_t end = i;
    while (end < imelody.size() && static_cast<unsigned char>(imelody[end]) >= 0x20) ++end;
    melody = std::string(imelody.substr(i, end - i));
    trailer = std::string(imelody.substr(end));
    if (trailer.size() > 1 && !trailer.ends_with("\r\n")) trailer += "\r\n";
  }
  std::string nextHeader = ContinuationHeader(header);
  if (shortForm) {
    header = nextHeader = "MELODY:";
    trailer.clear();
  }
  const std::string& nextTrailer = trailer;

  ToneMessages out;
  // A header and trailer of 121 octets or more leave no room. The refusal is set but empty.
  if (header.size() + trailer.size() >= 121) {
    out.refusal = "";
    return out;
  }
  // For example, a header of 20, a melody of 100 and a trailer of 10 give 134 ≤ 140, so the tone
  // is one message without concatenation.
  if (header.size() + melody.size() + trailer.size() + 4 <= 140) {
    out.messages.push_back({udh::BuildHex({{kIMelodyElement, ElementData(header + melody + trailer)}}), ""});
    return out;
  }
  // The melody is always longer than first here, since the single-message test failed. Because
  // nextHeader and trailer together stay below 121, next is at least 11. For example, a header of
  // 30, a trailer of 20 and a melody of 200 give first=78. With a continuation header of 10,
  // next=101, and count=1+ceil(122/101)=3.
  const size_t first = 128 - header.size() - trailer.size();
  const size_t next = 131 - nextHeader.size() - nextTrailer.size();
  const size_t count = 1 + (melody.size() - first + next - 1) / next;
  if (count > fragmentLimit) {
    out.refusal = std::string(kToneTooLarge);
    return out;
  }
  const uint8_t total = static_cast<uint8_t>(count);
  // Only the first message carries the user prompt element with the total.
  out.messages.push_back({udh::BuildHex({udh::ConcatItem(reference, total, 1),
                                         {kUserPromptElement, {total}},
                                         {kIMelodyElement, ElementData(header + melody.substr(0, first) + trailer)}}),
                          ""});
  // The last substr is cut short where the melody ends.
  for (size_t n = 2, from = first; n <= count; ++n, from += next) {
    out.messages.push_back(
        {udh::BuildHex({udh::ConcatItem(reference, total, static_cast<unsigned>(n)),
                        {kIMelodyElement, ElementData(nextHeader + melody.substr(from, next) + nextTrailer)}}),
         ""});
  }
  return out;
}

ToneMessages NokiaToneMessages(std::string_view toneHex, uint8_t reference, size_t fragmentLimit) {
  ToneMessages out;
  const std::vector<uint8_t> ports = udh::ElementOctets({udh::PortsItem(kRingTonePort, kRingTonePort)});
  // Up to 133 octets of tone go as one message carrying just the ports element.
  if (toneHex.size() / 2 <= 133) {
    out.messages.push_back({udh::BuildHex({}, ports), std::string(toneHex)});
    return out;
  }
  const auto parts = sms_segments::SplitBinary(toneHex, reference, ports, true);
  if (parts.size() > fragmentLimit) {
    out.refusal = std::string(kToneTooLarge);
    return out;
  }
  for (const auto& part : parts) out.messages.push_back({part.udhHex, part.dataHex});
  return out;
}

ToneMessages SCKLToneMessages(std::string_view toneHex, uint8_t reference, size_t fragmentLimit) {
  ToneMessages out;
  // Up to 129 hex characters make one text. Longer tones are cut into 118-character pieces; for
  // example, 300 gives three pieces of 118, 118 and 64.
  if (toneHex.size() <= 129) {
    out.messages.push_back({"", "//SCKL1581 " + std::string(toneHex)});
    return out;
  }
  const size_t count = (toneHex.size() + kSCKLPiece - 1) / kSCKLPiece;
  if (count > fragmentLimit) {
    out.refusal = std::string(kToneTooLarge);
    return out;
  }
  for (size_t n = 1; n <= count; ++n) {
    char head[32];
    // Reference, count and part number, each as two hex digits.
    std::snprintf(head, sizeof head, "//SCKL15811581%02X%02X%02X ", reference, static_cast<unsigned>(count & 0xFF),
                  static_cast<unsigned>(n & 0xFF));
    out.messages.push_back({"", head + std::string(toneHex.substr((n - 1) * kSCKLPiece, kSCKLPiece))});
  }
  return out;
}

std::string MIDIFileName(std::string_view toneName) {
  // Shared by all calls and started at 1 by the first unnamed tone; %03u pads to three digits, so
  // "ringtone-001.midi".
  static std::atomic<unsigned> counter{0};
  std::string name(toneName.substr(0, kMaxToneName));
  if (name.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "ringtone-%03u.midi", ++counter);
    return text;
  }
  SanitizeFileName(name);
  // Everything from the first dot is replaced unless it begins ".mi" in any case; for example,
  // "song.v2.txt" becomes "song.midi" while "tune.MID" stays.
  const size_t dot = name.find('.');
  if (dot == std::string::npos) {
    name += ".midi";
  } else if (!TextStartsWithNoCase(std::string_view(name).substr(dot), ".mi")) {
    name.replace(dot, std::string::npos, ".midi");
  }
  return name;
}

}  // namespace ring_tones
