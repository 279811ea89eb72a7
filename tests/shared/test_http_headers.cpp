// Table tests of the HTTP text readers: header blocks and values, address
// masks, HTTP dates and chunked framing.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "shared/http/http_chunked.h"
#include "shared/http/http_date.h"
#include "shared/http/http_headers.h"
#include "shared/http/ip_mask.h"

namespace {

TEST(HttpHeaders, BlockEndsAndValues) {
  const std::string request =
      "POST /x HTTP/1.1\r\nhost: example.org:8800 extra\r\nUser-Agent: Tool/1.0 (X11)\r\n"
      "Authorization:  basic dXNlcjpwYXNzOndvcmQ=\r\nX-Host: no\r\nContent-Length: 12\r\n\r\nHost: body\r\n";
  EXPECT_EQ(GetRequestHeaderLength(request), request.find("Host: body"));
  EXPECT_EQ(GetHostHeader(request), "example.org:8800");
  EXPECT_EQ(GetUserAgent(request), "Tool/1.0 (X11)");
  EXPECT_EQ(GetContentLength(request), 12u);
  EXPECT_EQ(GetHeaderValue(request, "User-agent:", 5), "Tool");  // size - 1 characters
  EXPECT_EQ(GetHeaderValue(request, "Missing:", 50), "");
  // The plain-substring form: found inside other names too, only in an ended block.
  for (auto [name, size, value] : std::vector<std::tuple<const char*, size_t, const char*>>{
           {"user-agent", 50, "Tool/1.0 (X11)"}, {"User-Agent:", 5, "Tool"}, {"Host", 50, "example.org:8800 extra"},
           {"Content-Length", 1, ""}, {"Authorization", 50, "basic dXNlcjpwYXNzOndvcmQ="},
           {"-Host", 50, "no"}, {"Missing", 50, ""}}) {
    EXPECT_EQ(FindHeaderValue(request, name, size), value) << name;
  }
  EXPECT_EQ(FindHeaderValue("POST /x HTTP/1.1\r\nX-Msisdn: 4930\r\n", "X-Msisdn", 50), "") << "no ended block";
  EXPECT_EQ(FindHeaderValue("POST /x HTTP/1.1\r\nA: 1\r\n\r\nX-Msisdn: 4930\r\n", "X-Msisdn", 50), "")
      << "the body is not searched";
  EXPECT_EQ(FindHeaderValue("GET / HTTP/1.0\r\nX-Msisdn:\t4930\x01x\r\n\r\n", "x-msisdn", 50), "4930");
  EXPECT_EQ(FindHeaderValue("GET / HTTP/1.0\r\nX: 1\r\n\r\n", std::string(600, 'X'), 50), "");

  std::string user, password;
  GetBasicAuthorization(request, user, password);
  EXPECT_EQ(user, "user");
  EXPECT_EQ(password, "pass:word");  // split at the first colon only
  GetBasicAuthorization("GET / HTTP/1.0\r\n\r\nAuthorization: Basic dXNlcjpwdw==", user, password);
  EXPECT_EQ(user, "");  // lines of the body are no headers
  GetBasicAuthorization("GET / HTTP/1.0\r\nAuthorization: BasicdXNlcjpwdw==\r\n\r\n", user, password);
  EXPECT_EQ(user, "");  // the scheme word ends at a blank

  // A name counts at the start and after a control byte only, up to the last place it fits.
  struct AtLineStart { std::string_view buffer; size_t end; } starts[] = {
      {"Host: a\r\n\r\n", 5},
      {"GET / HTTP/1.0\r\nX-Host: no\r\nhost:", 33},
      {"GET / HTTP/1.0\r\nX-Host: no\r\n\r\n", std::string_view::npos},
      {"GET / HTTP/1.0\r\n\r\nHost: body", std::string_view::npos},
      {"Hos", std::string_view::npos},
      // Lines that share the name's first and last characters, or its first alone.
      {"GET / HTTP/1.0\r\nHxst: a\r\nHost-B: b\r\nHOST: c\r\n", 41},
  };
  for (const AtLineStart& s : starts) EXPECT_EQ(FindHeaderAtLineStart(s.buffer, "Host:"), s.end) << s.buffer;

  // An answer's lookups share one block: the value found in it is the value
  // found in the whole buffer, for blocks ended by a blank line, a line of
  // blanks, a lone CR or not ended, and a name that stands only in the body.
  struct InBlock { std::string_view buffer; const char* value; } blocks[] = {
      {"HTTP/1.1 200 OK\r\nHost: a\r\n\r\nHost: body", "a"},
      {"HTTP/1.1 200 OK\r\nX: 1\r\n  \r\nHost: body\r\n", ""},
      {"HTTP/1.1 200 OK\nHost: b\n\rHost: body", "b"},
      {"HTTP/1.1 200 OK\r\nX: 1\r\n\rHost: body", ""},
      {"HTTP/1.1 200 OK\r\nHost:  not ended", "not ended"},
      {"HTTP/1.1 200 OK\r\nHost:", ""},
  };
  for (const InBlock& b : blocks) {
    EXPECT_EQ(GetHeaderValue(b.buffer, "Host:", 50), b.value) << b.buffer;
    EXPECT_EQ(GetHeaderValueInBlock(HeaderBlockOf(b.buffer), "Host:", 50), b.value) << b.buffer;
  }

  EXPECT_EQ(GetRequestHeaderLength("GET / HTTP/1.0\r\nX: 1"), 20u);  // not ended: the whole text
  EXPECT_EQ(FindHTTPBody("GET / HTTP/1.0\r\nX: 1"), std::string::npos);
  EXPECT_EQ(GetResponseHeaderLength("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
  EXPECT_EQ(GetResponseHeaderLength("HTTP/1.1 200 OK\nA: b\n\nbody"), 22u);
  EXPECT_EQ(GetResponseHeaderLength("HTTP/1.1 200 OK\r\nA: b\r\n"), 0u);
  EXPECT_EQ(GetHTTPStatusCode("  http/1.0   404 Not Found"), 404);
  EXPECT_EQ(GetHTTPStatusCode("ICY 200 OK"), 0);
  EXPECT_EQ(FindBytes(std::string("a\0bc", 4), "bc"), 2u);
}

TEST(IpMask, MatchesAndLists) {
  struct Case {
    const char* mask;
    const char* address;
    int match;
  } cases[] = {
      {"192.168.*.*", "192.168.10.7", 1}, {"192.168.*.*", "192.169.10.7", 0}, {"300.1.1.1", "300.1.1.1", 0},
      {"10.1", "10.1.0.0", 1},            {"*", "9.0.0.0", 1},                {"1.2.3.4.5", "1.2.3.4", 0},
      {" 10.0.0.1 ", "10.0.0.1", 1},      {"10.0.0.x", "10.0.0.1", 0},        {"10.0.0.1", "10.0.0.2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchIPMask(c.mask, c.address), c.match) << c.mask << " " << c.address;
  EXPECT_EQ(IPInMaskList("1.2.3.4", ""), 1);
  EXPECT_EQ(IPInMaskList("192.168.1.1", "10.*.*.*, 192.168.*.*"), 1);
  EXPECT_EQ(IPInMaskList("192.168.1.1", "10.*.*.*,,192.168.*.*"), 0);  // an empty item ends the list
  EXPECT_EQ(IsLocalAddress("127.0.0.1"), 1);
  EXPECT_EQ(IsLocalAddress("192.0.2.77"), 0);
}

TEST(HttpDate, FormatsAndFallsBack) {
  SYSTEMTIME t{1994, 11, 0, 6, 8, 49, 37, 0};
  EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  t.wMonth = 13;
  t.wDayOfWeek = 9;
  EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Jan 1994 08:49:37 GMT");
  char small[8];
  EXPECT_EQ(FormatHTTPDate(t, small, sizeof small), 7);
  EXPECT_STREQ(small, "Sun, 06");
  const std::string fromLocal = FormatHTTPDateFromLocal(GetLocalSystemTime());
  EXPECT_EQ(fromLocal.size(), 29u);
  EXPECT_EQ(fromLocal.substr(25), " GMT");
}

TEST(HttpDate, FromEpochSecondsOnlyWhatACalendarHolds) {
  struct Case {
    uint64_t seconds;
    const char* text;  // nullptr: nothing appended
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {253402300799ull, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {uint64_t{1} << 40, nullptr},  // year 36812
      {uint64_t{1} << 63, nullptr},
      {~uint64_t{0}, nullptr},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    EXPECT_EQ(AppendHTTPDateFromEpoch(c.seconds, out), c.text != nullptr) << c.seconds;
    EXPECT_EQ(out, "x" + std::string(c.text ? c.text : "")) << c.seconds;
  }
}

TEST(HttpChunked, CompleteStripAndErrors) {
  std::string r = "HTTP/1.1 200 OK\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  bool error = true;
  EXPECT_EQ(HttpChunkComplete(r, error), 1);
  EXPECT_FALSE(error);
  EXPECT_EQ(HttpChunkStrip(r, error), 1);
  EXPECT_EQ(r, "HTTP/1.1 200 OK\r\n\r\nhello");
  EXPECT_EQ(HttpChunkComplete("HTTP/1.1 200 OK\r\n\r\n5\r\nhel", error), 0);
  EXPECT_EQ(HttpChunkComplete("HTTP/1.1 200 OK\r\n\r\nG\r\n", error), 1);
  EXPECT_TRUE(error);
  std::string bad = "HTTP/1.1 200 OK\r\n\r\n5\r\nhelloXX0\r\n\r\n";
  EXPECT_EQ(HttpChunkStrip(bad, error), 0);
  EXPECT_TRUE(error);
  EXPECT_EQ(bad, "HTTP/1.1 200 OK\r\n\r\n5\r\nhelloXX0\r\n\r\n");
}

}  // namespace
