// Server-side intake. Until the decoder is in place every submission is
// refused as a system error, so no client is told its message was taken.
#include "smpp/server_intake.h"

namespace corvale {

int DecodeClientSubmission(std::span<const uint8_t> pdu, const std::string& clientAddress, const char* account,
                           std::string& messageId) {
  messageId.clear();
  return 0x08;  // ESME_RSYSERR
}

}  // namespace corvale
