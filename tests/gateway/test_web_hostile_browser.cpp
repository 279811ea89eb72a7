// Hostile values (quotes, "<", "&", script URLs, CR LF, bytes that are no
// UTF-8) through every page that shows a value, on the running gateway in
// headless chromium (browser/hostile_steps.js): each arrives as text and
// none of its scripts runs. The accounts and multimedia users carry the
// values in their full names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "shared/encoding/password_scramble.h"
#include "tests/gateway/web_gateway_process.h"
#include "tests/test_support/peers.h"

namespace {

using linktest::JsonField;

// Each entry's bytes go into the full name of both a gateway account and a multimedia user, so
// every page listing either one shows the value.
struct Hostile {
  std::string bytes;
  const char* marker;  // what the page must show of it as text
};

// Built once and shared. The last value is built with an explicit length of 11 (2 leading bytes, 8
// for "<b>x</b>", 1 trailing) so its bytes that are no UTF-8 survive as given.
const std::vector<Hostile>& HostileValues() {
  static const std::vector<Hostile> values = {
      {"\"><script>window.__pwned=1</script>", "<script>window.__pwned=1</script>"},
      {"'><img src=x onerror=\"window.__pwned=2\">", "onerror=\"window.__pwned=2\""},
      {"a&b &amp; &lt;c&gt; \"q\"", "a&b &amp; &lt;c&gt; \"q\""},
      {"javascript:window.__pwned=4", "javascript:window.__pwned=4"},
      {"<script>window.__pwned=5</script>\r\n<i>next line</i>", "<script>window.__pwned=5</script>"},
      {std::string("\xFF\xFE<b>x</b>\xC3", 11), "<b>x</b>"},
  };
  return values;
}

class WebHostileBrowser : public webtest::WebGatewayTest {};

TEST_F(WebHostileBrowser, EveryPageShowsHostileValuesAsText) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  WriteIni("AdminUser=root\r\nAdminPassword=" + ScramblePassword(kPasswordScrambleKey, "pw") + "\r\n");
  ::setenv("TARSK_DATA", data_.c_str(), 1);
  DorvaneResetForTests();
  std::string values, accounts;
  int n = 0;
  for (const Hostile& h : HostileValues()) {
    // Accounts are named h1 to h6, and multimedia users 447900001 to 447900006.
    const std::string account = "h" + std::to_string(++n);
    SMSUserFileHandle file = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE));
    GatewayUserRecord r{};
    // The record starts zeroed and strncpy copies at most size minus one bytes, so each field
    // keeps its terminating NUL and overlong values are cut.
    std::strncpy(r.userName, account.c_str(), sizeof r.userName - 1);
    std::strncpy(r.password, "pw", sizeof r.password - 1);
    std::strncpy(r.fullName, h.bytes.c_str(), sizeof r.fullName - 1);
    EXPECT_TRUE(SMSAddUser(file, &r));
    SMSCloseUserFile(file);
    MMSUserRecord user{};
    std::strncpy(user.userName, ("44790000" + std::to_string(n)).c_str(), sizeof user.userName - 1);
    std::strncpy(user.fullName, h.bytes.c_str(), sizeof user.fullName - 1);
    EXPECT_TRUE(PavoAddUser(&user));

    std::string marker;
    // Double quotes in the marker are escaped so it fits inside a JSON string; the raw bytes
    // travel as uppercase hex because they need not be valid UTF-8.
    for (const char c : std::string(h.marker)) marker += c == '"' ? std::string("\\\"") : std::string(1, c);
    values += std::string(values.empty() ? "" : ",") + "{\"hex\":\"" + UpperHex(h.bytes) + "\",\"marker\":\"" +
              marker + "\"}";
    accounts += std::string(accounts.empty() ? "" : ",") + "\"" + account + "\"";
  }
  // The gateway starts only after every user is written, so its pages list all of them.
  StartGateway();
  const webtest::BrowserRun run = RunBrowser(
      "hostile_steps.js",
      "{\"values\":[" + values + "],\"accounts\":[" + accounts + "],\"admin\":\"root\",\"password\":\"pw\"}");
  for (const char* step : {"route-refusal", "continue-link", "notification-refusal", "settings-refusal",
                           "settings-file", "list-members", "administration"}) {
    // Each step must log at least one line, and its last line must report ok as true.
    SCOPED_TRACE(step);
    const std::vector<std::string> lines = run.Of(step);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(JsonField(lines.back(), "ok"), "true") << lines.back();
  }
}

}  // namespace
