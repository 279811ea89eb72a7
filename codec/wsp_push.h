// The connectionless WSP push PDU: transaction id, the PDU type 06, the
// length of the headers (a uintvar), the headers (the content type first) and
// the body. The one builder of the advanced push, the push proxy and the
// multimedia notification; received pushes are read by the WAP push path.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// headers: the content type value followed by the other header fields.
std::vector<uint8_t> WSPPushPDU(uint8_t transactionId, std::span<const uint8_t> headers,
                                std::span<const uint8_t> body);
// The octets before the headers (transaction id, 06, the headers length).
size_t WSPPushHeadSize(size_t headersLength);
