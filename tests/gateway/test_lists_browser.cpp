// Distribution lists as a person meets them: headless chromium on the built
// gateway creates a list, adds and deletes members, imports entries written
// with " - " and with ",", and sends a message to the list by its name; the
// list file and one queue file per member are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/gateway/web_gateway_process.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;
using linktest::JsonField;

class ListsBrowser : public webtest::WebGatewayTest {
 protected:
  // The recipients of the queue files holding text.
  std::set<std::string> QueuedTo(const std::string& text) {
    std::set<std::string> to;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data_)) {
      if (!e.is_regular_file() || e.path().extension() != ".req") continue;
      const std::string content = linktest::ReadFile(e.path().string());
      if (content.find(text) == std::string::npos) continue;
      const size_t at = content.find("PhoneNumber=");
      if (at != std::string::npos) to.insert(content.substr(at + 12, content.find("\r\n", at) - at - 12));
    }
    return to;
  }
};

TEST_F(ListsBrowser, AListMadeFilledAndSentTo) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  WriteIni("");
  StartGateway();
  const std::string text = "Hello to the list";
  const webtest::BrowserRun run = RunBrowser(
      "lists_steps.js",
      "{\"list\":\"Friends\",\"added\":[[\"447700900201\",\"Ann\"],[\"447700900202\",\"Ben\"]],"
      "\"deleted\":\"447700900201\",\"imported\":\"447700900211 - Anna\\n447700900212, Bob\",\"text\":\"" +
          text + "\"}");
  for (const char* step : {"create-list", "add-and-delete-members", "import", "submit-to-list",
                           "index-and-address-book"}) {
    const std::vector<std::string> lines = run.Of(step);
    ASSERT_FALSE(lines.empty()) << step << "\n" << run.output;
    EXPECT_EQ(JsonField(lines.back(), "ok"), "true") << step << ": " << lines.back();
  }
  EXPECT_EQ(linktest::ReadFile(data_ + "DLists/Friends.TXT"),
            "447700900202 - Ben\r\n447700900211 - Anna\r\n447700900212 - Bob\r\n");
  // Members added with a name went into the address book too; the deleted one stays there.
  EXPECT_EQ(linktest::ReadFile(data_ + "DLists/ADDRESS.LST"), "447700900201 - Ann\r\n447700900202 - Ben\r\n");
  EXPECT_EQ(QueuedTo(text), (std::set<std::string>{"447700900202", "447700900211", "447700900212"}));
  const std::string ids = JsonField(run.Of("submit-to-list").front(), "ids");
  for (const char* member : {"447700900202", "447700900211", "447700900212"}) {
    EXPECT_NE(ids.find(std::string("Recipient=") + member), std::string::npos) << ids;
  }
  EXPECT_EQ(JsonField(run.Of("index-and-address-book").front(), "indexHasList"), "true");
}

}  // namespace
