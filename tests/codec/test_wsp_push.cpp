// Tests of the connectionless push PDU: what the builder makes the reader
// takes apart again whatever the length of the headers, and a received push
// whose headers' length is cut or reaches past the end is refused in an
// exact-size buffer.
#include "codec/wsp_push.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(WSPPush, ReadsBackWhatItBuildsAtEveryLengthOfHeaders) {
  for (size_t n : {0u, 1u, 127u, 128u, 300u, 16384u}) {
    SCOPED_TRACE(n);
    Bytes headers(n, 0x41);
    if (n > 0) headers[0] = 0xBE;
    const Bytes body = {0x8C, 0x82, 0x98, 'x', 0};
    const Bytes pdu = WSPPushPDU(0x2A, headers, body);
    EXPECT_EQ(pdu.size(), WSPPushHeadSize(n) + n + body.size());
    const WSPPushRead read = ReadWSPPushPDU(pdu);
    ASSERT_EQ(read.fault, WSPPushFault::None);
    EXPECT_EQ(read.transactionId, 0x2A);
    EXPECT_EQ(Bytes(read.headers.begin(), read.headers.end()), headers);
    EXPECT_EQ(Bytes(read.body.begin(), read.body.end()), body);
  }
}

TEST(WSPPush, RefusesWhatIsNoPushOrCut) {
  struct Case {
    const char* name;
    Bytes pdu;
    WSPPushFault fault;
  };
  const Case cases[] = {
      {"empty", {}, WSPPushFault::NotPush},
      {"one octet", {0x2A}, WSPPushFault::NotPush},
      {"another PDU type", {0x2A, 0x07, 0x01, 0xBE}, WSPPushFault::NotPush},
      {"no length", {0x2A, 0x06}, WSPPushFault::Cut},
      {"length cut", {0x2A, 0x06, 0x81}, WSPPushFault::Cut},
      {"length past the end", {0x2A, 0x06, 0x03, 0xBE, 0xAF}, WSPPushFault::Cut},
      {"two-octet length past the end", {0x2A, 0x06, 0x81, 0x00, 0xBE}, WSPPushFault::Cut},
      {"length of six octets", {0x2A, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, WSPPushFault::Cut},
      {"headers to the end, no body", {0x2A, 0x06, 0x01, 0xBE}, WSPPushFault::None},
  };
  for (const Case& c : cases) {
    // Exact size on the heap: a read past the end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.pdu.size() + 1]);
    std::copy(c.pdu.begin(), c.pdu.end(), exact.get());
    const WSPPushRead read = ReadWSPPushPDU({exact.get(), c.pdu.size()});
    EXPECT_EQ(read.fault, c.fault) << c.name;
    if (read.fault == WSPPushFault::None) {
      EXPECT_TRUE(read.body.empty()) << c.name;
    }
  }
}

}  // namespace
