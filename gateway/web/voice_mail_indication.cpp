// The message waiting indication kind: the coding scheme and header from the
// VoiceMail value and count, the text packed behind the header, and one
// queue file per recipient through the media kinds' queue writer.
#include "gateway/web/voice_mail_indication.h"

#include <algorithm>

#include "codec/gsm_alphabet.h"
#include "codec/udh.h"
#include "codec/ucs2.h"
#include "gateway/web/media_submission.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "shared/encoding/unicode_check.h"
#include "shared/http/form_rows.h"
#include "shared/text/text_util.h"

namespace {

// X(member, "Name", maxChars, Rule).
#define VOICE_MAIL_ROWS(X)                            \
  X(value, "VoiceMail", 1023, Text)                   \
  X(count, "VoiceMailMessageCount", 1023, Text)
FORM_ROWS(VoiceMailRows, VOICE_MAIL_ROWS);
constexpr size_t kUCS2Chars = 60;
constexpr size_t kGSMChars = 140;
constexpr unsigned kHeaderOctets = 5;  // length octet, element, length, type, count
constexpr uint8_t kCountBit = 0x08;     // the indicator is set: the count travels
constexpr uint8_t kStoreUCS2 = 0x20;
constexpr uint8_t kStoreGSM = 0x10;

struct IndicationRow {
  std::string_view value;
  uint8_t dcs;
  uint8_t type;
};
constexpr IndicationRow kIndications[] = {
    {"FaxOn", 0xC9, 0x01},   {"FaxOff", 0xC1, 0x01},  {"EMailOn", 0xCA, 0x02}, {"EMailOff", 0xC2, 0x02},
    {"OtherOn", 0xCB, 0x03}, {"OtherOff", 0xC3, 0x03}, {"VideoOn", 0xCB, 0x07}, {"VideoOff", 0xC3, 0x07},
};
constexpr IndicationRow kVoiceOn{"", 0xC8, 0x00};
constexpr IndicationRow kVoiceOff{"", 0xC0, 0x00};

IndicationRow Indication(std::string_view value) {
  for (const IndicationRow& row : kIndications) {
    if (TextEqualsNoCase(value, row.value)) return row;
  }
  return IsYes(value) ? kVoiceOn : kVoiceOff;
}

// 1 to 255; absent or 0 is 1.
uint8_t WaitingCount(std::string_view text) {
  const uint32_t value = ParseLeadingDecimal(text);
  return value == 0 ? uint8_t{1} : static_cast<uint8_t>(std::min<uint32_t>(value, 255));
}

}  // namespace

VoiceMailMessage BuildVoiceMailMessage(std::string_view value, std::string_view count, std::string_view text) {
  const IndicationRow row = Indication(value);
  VoiceMailMessage m;
  m.dcs = row.dcs;
  const uint8_t waiting = (row.dcs & kCountBit) != 0 ? WaitingCount(count) : uint8_t{0};
  m.udhHex = udh::BuildHex({udh::Item{udh::kSpecialIndication, {row.type, waiting}}});
  if (text.empty()) return m;
  if (UTF8StringRequiresUnicodeEncoding(text)) {
    m.data = UCS2Hex(UTF8ToUCS2(text, kUCS2Chars));
    m.dcs |= kStoreUCS2;
  } else {
    std::string gsm = UTF8ToGSM(text);
    if (gsm.size() > kGSMChars) {
      gsm.resize(kGSMChars);
      if (gsm.back() == '\x1B') gsm.pop_back();  // half an escape pair would show a wrong character
    }
    m.data = PackGSM7Hex(gsm, kHeaderOctets % 7);
    m.dcs |= kStoreGSM;
  }
  return m;
}

void QueueVoiceMailIndication(WebRequestContext& context, SubmitParameters& parameters) {
  // The value is not empty (the dispatch checked); a count absent is 1.
  const VoiceMailRows rows = VoiceMailRows::Read(context.form());
  // Only a text travels with an indication: a binary body is dropped.
  const VoiceMailMessage m = BuildVoiceMailMessage(rows.value, rows.count,
                                                   parameters.binary ? std::string_view() : std::string_view(parameters.body));
  ShortMessageBatch batch;
  batch.pid = 0;
  batch.dcs = m.dcs;
  batch.webLogKind = "VoiceMail";
  batch.accountLogKind = "VoiceMail";
  batch.preAuthUDH = m.udhHex;
  batch.preAuthData = m.data;
  batch.messages.push_back({m.udhHex, m.data, true});
  QueueShortMessageBatch(context, parameters, batch);
}
