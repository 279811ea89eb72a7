// Repair of submitted MMS PDUs (see mms_header_repair.h).
#include "gateway/wap/mms_header_repair.h"

#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"

namespace {
constexpr const char* kTag = "FixMMSHeader";
}  // namespace

// The header is decoded into fields and rebuilt: To, Cc and Bcc are dropped when recipients are
// given, the type is forced, and new To fields and then a Date go after the kept fields. The new
// header is encoded and the body octets from bodyAt are appended. Example: recipient "+4912345",
// wapPush and suffix "abc" give To "+4912345/TYPE=WAPP:abc". With no push kind it is
// "+4912345/TYPE=PLMN", and the suffix is ignored.
bool FixMMSHeader(std::vector<uint8_t>& pdu, uint8_t messageType, const MMSRecipientRepair& repair, time_t now) {
  mms::Decoded d = mms::Decode(pdu, true);
  // Only a header read whole, up to its Content-Type, is written anew: no
  // field of it is lost, and the body stays as it came.
  if (!d.ok() || !d.message.contentType || !d.bodyAt) return false;
  bool changed = false, hasDate = false;
  std::vector<mms::Header> fields;
  fields.reserve(d.message.headers.size());
  for (mms::Header& h : d.message.headers) {
    const uint8_t code = h.code();
    if (repair.recipients != nullptr && (code == kMMSTo || code == kMMSCc || code == kMMSBcc)) {
      changed = true;  // the request's recipients take their place
      continue;
    }
    if (code == kMMSMessageType && h.value != mms::Value::Short(messageType)) {
      h.value = mms::Value::Short(messageType);
      changed = true;
      WriteDebugLog(kTag, "Changed MMS Message type");
    }
    hasDate = hasDate || code == kMMSDate;
    fields.push_back(std::move(h));
  }

  if (repair.recipients != nullptr) {
    const bool push = repair.wapPush || repair.smsPush;
    const char* kind = repair.wapPush ? "WAPP" : repair.smsPush ? "SMSP" : "PLMN";
    // An empty list still counts as a change when it removed existing To, Cc or Bcc fields, since
    // that was set in the loop above.
    if (!repair.recipients->empty()) changed = true;
    for (const std::string& r : *repair.recipients) {
      std::string text = r + "/TYPE=" + kind;
      if (push && !repair.suffix.empty()) text += ":" + std::string(repair.suffix);
      fields.push_back(mms::Header::Field(kMMSTo, mms::Value::OfText(text)));
    }
  }
  // A Date is added only when now lies in 0..UINT32_MAX. A negative or larger time adds none.
  if (!hasDate && now >= 0 && static_cast<uint64_t>(now) <= UINT32_MAX) {
    fields.push_back(mms::Header::Field(kMMSDate, mms::LongIntegerValue(static_cast<uint64_t>(now))));
    changed = true;
    WriteDebugLog(kTag, "Inserted Date header into MMS file");
  }
  if (!changed) return false;
  d.message.headers = std::move(fields);
  std::vector<uint8_t> out = mms::Encode(d.message);
  // bodyAt indexes the original pdu, which is still whole at this point because the new header was
  // built in a separate buffer.
  out.insert(out.end(), pdu.begin() + static_cast<ptrdiff_t>(*d.bodyAt), pdu.end());
  pdu = std::move(out);
  return true;
}

// The file is rewritten only when FixMMSHeader reports a change, using the current wall-clock time
// for any Date it adds.
void FixMMSHeaderFile(const std::string& path, uint8_t messageType, const MMSRecipientRepair& repair) {
  std::string data;
  if (!ReadRegularFile(path, data)) return;
  std::vector<uint8_t> pdu(data.begin(), data.end());
  if (!FixMMSHeader(pdu, messageType, repair, WallClockSeconds())) return;
  if (!PublishFile(path, {reinterpret_cast<const char*>(pdu.data()), pdu.size()}))
    WriteDebugLogF(kTag, "Unable to rewrite %s", path.c_str());
}
