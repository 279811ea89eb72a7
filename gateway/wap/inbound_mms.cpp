// Unpacking a received MMS into its header file and part files, and the
// receive callback (see inbound_mms.h).
#include "gateway/wap/inbound_mms.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "codec/mms_fields.h"
#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "platform/file_publish.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_date.h"
#include "shared/mms/mms_header_file.h"
#include "shared/mms/receive_callback.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ParseInboundMMS";
constexpr size_t kHeaderArea = 2048;
constexpr size_t kMaxRecipient = 149;
constexpr uint8_t kRetrieveConf = mms::kRetrieveConf;
constexpr unsigned kNameAttempts = 1000;

// ---- The header block ------------------------------------------------------------------------

// A new header block of whole fields, assembled in the order the header file
// has always had: type, transaction id, version, To, From, the rest by code,
// Content-Type last; at most kHeaderArea octets, a field that does not fit
// left out.
class HeaderArea {
 public:
  HeaderArea(const mms::MmsMessage& notification, const mms::MmsMessage* retrieved)
      : notification_(notification), retrieved_(retrieved) {}

  // The first copy of the field (retrieved PDU first); false when neither has it.
  bool Copy(uint8_t code) {
    for (const mms::MmsMessage* m : {retrieved_, &notification_}) {
      if (m == nullptr) continue;
      if (code == kMMSContentType) {
        if (!m->contentType) continue;
        std::vector<uint8_t> octets{kMMSContentType};
        mms::AppendContentTypeValue(*m->contentType, octets);
        if (Fits(octets.size())) block_.contentType = m->contentType;
        return true;
      }
      if (const mms::Header* h = m->Find(code)) {
        Append(*h);
        return true;
      }
    }
    return false;
  }
  void Append(const mms::Header& h) {
    std::vector<uint8_t> octets;
    mms::AppendHeader(h, octets);
    if (Fits(octets.size())) block_.headers.push_back(h);
  }
  const mms::MmsMessage& Block() const { return block_; }

 private:
  bool Fits(size_t octets) {
    if (octets > kHeaderArea - used_) return false;
    used_ += octets;
    return true;
  }
  const mms::MmsMessage& notification_;
  const mms::MmsMessage* retrieved_;
  mms::MmsMessage block_;
  size_t used_ = 0;
};

mms::Header RecipientField(std::string_view recipient) {
  return mms::Header::Field(kMMSTo, mms::Value::OfText(OneLine(recipient.substr(0, std::min(recipient.find('\0'), kMaxRecipient)))));
}

void AssembleHeaderBlock(HeaderArea& area, std::string_view recipient) {
  const bool useRecipient = !recipient.empty();
  if (!area.Copy(kMMSMessageType)) area.Append(mms::Header::Field(kMMSMessageType, mms::Value::Short(kRetrieveConf)));
  area.Copy(kMMSTransactionId);
  area.Copy(kMMSVersion);
  if (useRecipient) area.Append(RecipientField(recipient));
  area.Copy(kMMSFrom);
  // Codes without a row too: they take their room in the area, as they always have.
  for (unsigned code = kMMSBcc; code <= kMMSCancelStatus; ++code) {
    switch (code) {
      case kMMSContentLocation:  // the centre's address of the message is no business of the application's
      case kMMSContentType:
      case kMMSMessageType:
      case kMMSTransactionId:
      case kMMSVersion:
      case kMMSFrom:
        continue;
      case kMMSTo:
        if (useRecipient) continue;
        break;
      default:
        break;
    }
    area.Copy(static_cast<uint8_t>(code));
  }
  area.Copy(kMMSContentType);
}

}  // namespace

bool ParseInboundMMS(std::string_view recipient, std::span<const uint8_t> notification,
                     std::optional<std::span<const uint8_t>> retrieved, std::string* headerPath) {
  // Both read as far as they go: a fault ends what is taken from a PDU, never the file.
  const mms::MmsMessage announced = mms::Decode(notification).message;
  std::optional<mms::MmsMessage> message;
  if (retrieved) message = mms::Decode(*retrieved).message;
  HeaderArea area(announced, message ? &*message : nullptr);
  AssembleHeaderBlock(area, recipient);
  std::string text;
  mms::AppendHeaderText(area.Block(), text, MMSTextDates());

  // The parts first, the header file last and whole: whoever sees it finds its parts.
  std::string path;
  FlushTicket ticket = kNothingToFlush;
  bool written = false;
  for (unsigned attempt = 0; !written && attempt < kNameAttempts; ++attempt) {
    path = QueueFileName(GetMMSInDirectory(), "", NextUniqueID(), "hdr");
    written = WriteMMSHeaderFile(path, text, message ? &*message : nullptr, kGatewayHeaderFile, &ticket);
    if (!written && errno != EEXIST) break;
  }
  if (!written) {
    WriteDebugLogF(kTag, "Cannot write %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // The caller acknowledges the message to its centre once this returns.
  if (!WaitForFlush(ticket)) {
    WriteDebugLogF(kTag, "%s could not be synced: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (headerPath != nullptr) *headerPath = path;
  ExecReceiveMMSCallback(path);
  return true;
}

