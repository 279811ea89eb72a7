// The Origin/Referer-against-Host test the administration pages and the
// configuration program's UI refuse state changes on.
#include <gtest/gtest.h>

#include "shared/http/cross_site.h"
#include "shared/http/http_server_request.h"

namespace {

TEST(CrossSite, OriginAndRefererAgainstHost) {
  const struct {
    const char* headers;
    bool tls;
    bool crossSite;
  } cases[] = {
      {"Host: gw.example:8080\r\n", false, false},  // neither header: not this test's to refuse
      {"Host: gw.example:8080\r\nOrigin: http://gw.example:8080\r\n", false, false},
      {"Host: GW.Example:8080\r\nOrigin: http://gw.example:8080\r\n", false, false},
      {"Host: gw.example:8080\r\nOrigin: http://evil.example\r\n", false, true},
      {"Host: gw.example:8080\r\nReferer: http://gw.example:8080/ADMIN/SMSUSERS\r\n", false, false},
      {"Host: gw.example:8080\r\nReferer: http://evil.example/page.html\r\n", false, true},
      // The scheme's port stands for a Host without one, on both sides.
      {"Host: gw.example\r\nOrigin: http://gw.example:80\r\n", false, false},
      {"Host: gw.example\r\nOrigin: https://gw.example\r\n", true, false},
      {"Host: gw.example\r\nOrigin: http://gw.example\r\n", true, true},
      {"Host: gw.example:8080\r\nOrigin: http://gw.example:8081\r\n", false, true},
      // A user part is no part of the site; an opaque origin names none.
      {"Host: gw.example:8080\r\nReferer: http://gw.example.evil@gw.example:8080/x\r\n", false, false},
      {"Host: gw.example:8080\r\nOrigin: null\r\n", false, true},
      {"Origin: http://gw.example\r\n", false, true},
      {"Host: [::1]:8899\r\nOrigin: http://[::1]:8899\r\n", false, false},
      {"Host: [::1]\r\nOrigin: http://[::1]:80\r\n", false, false},
      // A browser's own word on where the request comes from, with or without the others.
      // (the administration's test holds the Sec-Fetch-Site table)
      {"Host: gw.example:8080\r\nSec-Fetch-Site: same-site\r\n", false, true},
      {"Host: gw.example:8080\r\nSec-Fetch-Site: none\r\n", false, false},
      // A good Origin does not cover a foreign Referer.
      {"Host: gw.example:8080\r\nOrigin: http://gw.example:8080\r\nReferer: http://evil.example/\r\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    HttpServerRequest request;
    ASSERT_TRUE(request.Parse(std::string("POST /ADMIN HTTP/1.1\r\n") + c.headers + "\r\n"));
    EXPECT_EQ(IsCrossSiteRequest(request, c.tls), c.crossSite);
  }
}

TEST(CrossSite, UrlAuthorities) {
  EXPECT_EQ(UrlAuthority("http://127.0.0.1:8899/?token=x"), "127.0.0.1:8899");
  EXPECT_EQ(UrlAuthority("HTTPS://LocalHost/"), "localhost:443");
  EXPECT_EQ(UrlAuthority("http://a@b:c@127.0.0.1:1/"), "127.0.0.1:1");
  EXPECT_EQ(UrlAuthority("/relative/path"), "");
  EXPECT_EQ(UrlAuthority("http:///x"), "");
}

}  // namespace
