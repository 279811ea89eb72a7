// The status record's values from a submitted PDU (see status_values.h).
#include "centre/core/status_values.h"

#include <span>
#include <vector>

#include "centre/core/translated_texts.h"
#include "codec/mms_fields.h"
#include "codec/mms_values.h"

namespace {

constexpr size_t kStatusSubjectChars = 499;
constexpr size_t kApplicIdChars = 99;

}  // namespace

std::string StatusSubject(const mms::MmsMessage& pdu) {
  const mms::Header* subject = pdu.Find(kMMSSubject);
  if (subject != nullptr) {
    std::vector<uint8_t> octets;
    mms::AppendHeader(*subject, octets);
    // The field with its code must encode to more than 2 octets; an empty subject falls through to
    // the translated default.
    if (octets.size() > 2) {
      const mms::Value& v = subject->value;
      if (v.kind == mms::Value::Kind::Text) return OneLine(v.text).substr(0, kStatusSubjectChars);
      if (v.kind == mms::Value::Kind::Length && !v.octets.empty()) {
        // Charset (a short integer or a long one) and the text with its NUL.
        std::span<const uint8_t> rest(v.octets);
        uint32_t mib = 0;
        // A short integer has its high bit set, and the low 7 bits are the MIBenum, so 0xEA gives
        // 106.
        if (rest[0] >= 0x80) {
          mib = rest[0] & 0x7F;
          rest = rest.subspan(1);
        } else if (rest[0] <= 30 && rest.size() > rest[0]) {
          for (size_t i = 1; i <= rest[0]; ++i) mib = (mib << 8) | rest[i];
          rest = rest.subspan(rest[0] + 1u);
        }
        // A leading quote octet before the text is dropped.
        if (!rest.empty() && rest[0] == mms::kQuote) rest = rest.subspan(1);
        std::string text(rest.begin(), rest.end());
        // The text ends at its first NUL; anything after it is ignored.
        if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return EncodedWord(mib, text).substr(0, kStatusSubjectChars);
      }
    }
  }
  return TranslateMultimediaMessage();
}

std::string ApplicId(const mms::MmsMessage& pdu, uint8_t code) {
  const std::optional<std::string_view> text = pdu.TextOf(code);
  if (!text || text->empty()) return {};
  const auto first = static_cast<unsigned char>((*text)[0]);
  // Only a first octet from 0x20 to 0x7F counts as text; any other first octet gives an empty id.
  if (first < 0x20 || first > 0x7F) return {};
  return std::string(text->substr(0, kApplicIdChars));
}

