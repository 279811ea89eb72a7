// The centre's client where Halvec cannot be loaded (its own program, since
// the library is looked for once per process): an https URL fails before any
// connection, never going out as plain HTTP.
#include <gtest/gtest.h>

#include <string>

#include "centre/core/centre_http_client.h"
#include "platform/net.h"
#include "shared/http/http_ssl.h"
#include "tests/shared/http_peers/peer_process.h"

namespace {

TEST(CentreClientWithoutSsl, HttpsFailsAndNothingReachesThePort) {
  ::unsetenv("TARSK_PROGRAM_DIR");
  http_test::DataFolder data;
  ASSERT_EQ(HttpSslApi(), nullptr);
  net::Opened listener = net::Listen(net::Address::Ipv4(htonl(INADDR_LOOPBACK), 0), 4);
  ASSERT_TRUE(listener);
  std::string response, type;
  size_t header = 0, body = 0;
  EXPECT_EQ(centre::RetrieveURL("https://127.0.0.1:" + std::to_string(listener.peer.Port()) + "/", nullptr, response,
                                type, header, body, 0, nullptr, nullptr, 5),
            0);
  EXPECT_TRUE(response.empty());
  // The call has returned: a connection it made would be waiting by now.
  EXPECT_FALSE(net::Accept(listener.fd.get(), Deadline::Now()));
}

}  // namespace
