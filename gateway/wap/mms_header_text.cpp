// The MMS header dump (see mms_header_text.h): the header block decoded into
// the message model and written in the gateway's style of the one header
// text writer (codec/mms_header_text.h).
#include "gateway/wap/mms_header_text.h"

#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
#include "shared/http/http_date.h"

void WriteMMSHeaderText(std::span<const uint8_t> block, std::string& out) {
  mms::AppendHeaderText(mms::Decode(block, true).message, out, MMSTextDates());
}

std::string MMSHeaderText(std::span<const uint8_t> block) {
  std::string out;
  WriteMMSHeaderText(block, out);
  return out;
}
