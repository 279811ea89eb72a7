// The connectionless WSP push PDU: transaction id, the PDU type 06, the
// length of the headers (a uintvar), the headers (the content type first) and
// the body. The one builder of the advanced push, the push proxy and the
// multimedia notification, and the one reader of the pushes the gateway
// receives (the WAP push path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// headers: the content type value followed by the other header fields.
std::vector<uint8_t> WSPPushPDU(uint8_t transactionId, std::span<const uint8_t> headers,
                                std::span<const uint8_t> body);
// The octets before the headers (transaction id, 06, the headers length).
size_t WSPPushHeadSize(size_t headersLength);

// A received push, its parts pointing into the PDU given.
enum class WSPPushFault : uint8_t {
  None,
  NotPush,  // shorter than two octets, or another PDU type
  Cut,      // the headers' length cannot be read or reaches past the end
};
struct WSPPushRead {
  WSPPushFault fault = WSPPushFault::None;
  uint8_t transactionId = 0;
  std::span<const uint8_t> headers;  // the content type value first
  std::span<const uint8_t> body;
};
WSPPushRead ReadWSPPushPDU(std::span<const uint8_t> pdu);
