// Repair of submitted MMS PDUs (see mms_header_repair.h).
#include "gateway/wap/mms_header_repair.h"

#include "codec/mms_writer.h"
#include "codec/wsp_numbers.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"

namespace {
constexpr const char* kTag = "FixMMSHeader";
}  // namespace

bool FixMMSHeader(std::vector<uint8_t>& pdu, uint8_t messageType, const MMSRecipientRepair& repair, time_t now) {
  std::vector<uint8_t> out;
  out.reserve(pdu.size());
  bool changed = false, hasDate = false;
  const uint8_t* cursor = pdu.data();
  const uint8_t* const end = pdu.data() + pdu.size();
  const uint8_t* contentType = nullptr;
  while (cursor < end) {
    const uint8_t code = *cursor;
    if (code == kMMSContentType) {
      contentType = cursor;
      break;
    }
    const uint8_t* next = SkipWSPValue(SkipWSPValue(cursor, end), end);
    if (next == end) break;  // a field cut by the end, or no Content-Type behind it
    const bool recipient = code == kMMSTo || code == kMMSCc || code == kMMSBcc;
    if (recipient && repair.recipients != nullptr) {
      changed = true;  // the request's recipients take their place
    } else if (code == kMMSMessageType && next - cursor == 2 && cursor[1] != messageType) {
      out.push_back(kMMSMessageType);
      out.push_back(messageType);
      changed = true;
      WriteDebugLog(kTag, "Changed MMS Message type");
    } else {
      hasDate = hasDate || code == kMMSDate;
      out.insert(out.end(), cursor, next);
    }
    cursor = next;
  }
  if (contentType == nullptr) return false;

  if (repair.recipients != nullptr) {
    const bool push = repair.wapPush || repair.smsPush;
    const char* kind = repair.wapPush ? "WAPP" : repair.smsPush ? "SMSP" : "PLMN";
    if (!repair.recipients->empty()) changed = true;
    for (const std::string& r : *repair.recipients) {
      std::string text = r + "/TYPE=" + kind;
      if (push && !repair.suffix.empty()) text += ":" + std::string(repair.suffix);
      out.push_back(kMMSTo);
      mms::AppendTextString(text, out);
    }
  }
  if (!hasDate && now >= 0 && static_cast<uint64_t>(now) <= UINT32_MAX) {
    out.push_back(kMMSDate);
    EncodeLongInteger(static_cast<uint32_t>(now), out);
    changed = true;
    WriteDebugLog(kTag, "Inserted Date header into MMS file");
  }
  if (!changed) return false;
  out.insert(out.end(), contentType, end);
  pdu = std::move(out);
  return true;
}

void FixMMSHeaderFile(const std::string& path, uint8_t messageType, const MMSRecipientRepair& repair) {
  std::string data;
  if (!ReadRegularFile(path, data)) return;
  std::vector<uint8_t> pdu(data.begin(), data.end());
  if (!FixMMSHeader(pdu, messageType, repair, WallClockSeconds())) return;
  if (!PublishFile(path, {reinterpret_cast<const char*>(pdu.data()), pdu.size()}))
    WriteDebugLogF(kTag, "Unable to rewrite %s", path.c_str());
}
