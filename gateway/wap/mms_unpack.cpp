// The hand-over of a fetched message or a report to the unpacking into the
// inbound MMS directory (header and part files). Used by the retrieval
// threads and the WAP push handling.
#include "gateway/wap/inbound_mms.h"
#include "gateway/wap/mms_retrieval.h"

bool UnpackInboundMMS(const std::string& recipient, std::span<const uint8_t> notification,
                      std::span<const uint8_t> message) {
  return ParseInboundMMS(recipient, notification, message);
}
