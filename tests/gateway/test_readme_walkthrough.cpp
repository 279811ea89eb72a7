// The README's walk-throughs, followed as a new user would: the "First
// message" section's SMSC command, TARSK.INI, queue file and move into the
// queue, run under the service host as `make run` does, until the test SMSC
// has the message; and the command that names the status area. The texts are
// taken from README.md itself, so the README cannot drift from what works.
// Only the port numbers are changed, so that tests can run side by side.
#include <gtest/gtest.h>

#include <sstream>

#include "shared/frame/status_area.h"
#include "platform/status_area.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

using namespace linktest;

namespace {

struct CodeBlock {
  std::string language;
  std::string text;  // lines without the block's indentation, each ended by "\n"
};

// The section "## <title>" of README.md, up to the next "## ".
std::string ReadmeSection(const std::string& title) {
  std::string readme = ReadFile(Env("TARSK_SOURCE") + "/README.md");
  size_t start = readme.find("\n## " + title + "\n");
  if (start == std::string::npos) return "";
  size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The fenced code blocks of a section, in order (list items indent them).
std::vector<CodeBlock> CodeBlocks(const std::string& section) {
  std::vector<CodeBlock> blocks;
  std::istringstream in(section);
  std::string line;
  bool inside = false;
  size_t indent = 0;
  while (std::getline(in, line)) {
    size_t first = line.find_first_not_of(' ');
    bool fence = first != std::string::npos && line.compare(first, 3, "```") == 0;
    if (!inside && fence) {
      inside = true;
      indent = first;
      blocks.push_back({line.substr(first + 3), ""});
    } else if (inside && fence) {
      inside = false;
    } else if (inside) {
      blocks.back().text += (line.size() >= indent ? line.substr(indent) : std::string()) + "\n";
    }
  }
  return blocks;
}

std::vector<CodeBlock> BlocksOf(const std::vector<CodeBlock>& all, const std::string& language) {
  std::vector<CodeBlock> out;
  for (const CodeBlock& b : all) {
    if (b.language == language) out.push_back(b);
  }
  return out;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
  return text;
}

// The value of key= in an INI text.
std::string IniValue(const std::string& ini, const std::string& key) {
  std::istringstream in(ini);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

class ReadmeWalkthrough : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty() || Env("TARSK_SOURCE").empty()) GTEST_SKIP() << "needs TARSK_BIN and TARSK_SOURCE";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    dir_ = test_support::MakeTempFolder("readme");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // Stopped as a user stops it, and waited for: a gateway still stopping
    // would write into the data folder after it was removed.
    if (host_) host_->Kill(SIGTERM);
    host_.reset();
    smsc_.reset();
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else if (!dir_.empty()) {
      std::cerr << "data folder kept: " << dir_ << "\n" << ReadFile(dir_ + "out.txt");
    }
  }

  std::string dir_;
  std::unique_ptr<NodeSmsc> smsc_;
  std::unique_ptr<Child> host_;
};

TEST_F(ReadmeWalkthrough, FirstMessageReachesTheTestSmsc) {
  const std::vector<CodeBlock> blocks = CodeBlocks(ReadmeSection("First message"));
  const std::vector<CodeBlock> shell = BlocksOf(blocks, "sh"), ini = BlocksOf(blocks, "ini");
  ASSERT_EQ(shell.size(), 3u) << "the SMSC command, the move into the queue and the HTTP submission";
  ASSERT_EQ(ini.size(), 2u) << "TARSK.INI and the queue file";

  // 1. The SMSC command: NODE_PATH=<modules> node <script> <options>, from the repository root.
  std::vector<std::string> command = Words(shell[0].text);
  ASSERT_GE(command.size(), 3u) << shell[0].text;
  ASSERT_EQ(command[0].rfind("NODE_PATH=", 0), 0u) << shell[0].text;
  EXPECT_TRUE(fs::exists(Env("TARSK_SOURCE") + "/" + command[0].substr(10) + "/smpp")) << command[0];
  ASSERT_EQ(command[1], "node");
  ASSERT_EQ(command[2], "tests/gateway/smsc_link_peer.js");
  std::vector<std::string> options(command.begin() + 3, command.end());
  std::string readmePort;
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == "--port") readmePort = std::exchange(options[i + 1], "0");  // a port of its own
  }
  ASSERT_FALSE(readmePort.empty()) << "the command names the SMSC's port";
  smsc_ = std::make_unique<NodeSmsc>();
  ASSERT_TRUE(smsc_->Start(options, dir_ + "node.txt"));
  const std::string port = std::to_string(smsc_->port());

  // 2. TARSK.INI as written, on the SMSC's port and a free web port.
  std::string tarskIni = Replaced(ini[0].text, readmePort, port);
  const std::string webPort = IniValue(tarskIni, "WebPort");
  ASSERT_FALSE(webPort.empty()) << "the INI names the web port";
  tarskIni = Replaced(tarskIni, "WebPort=" + webPort, "WebPort=" + std::to_string(FreePort()));
  { std::ofstream(dir_ + "TARSK.INI", std::ios::binary) << tarskIni; }

  // 3. `make run`: the service host running the gateway on the data folder.
  host_ = std::make_unique<Child>();
  ASSERT_TRUE(host_->Start({Env("TARSK_BIN") + "/Tarsknt", Env("TARSK_BIN") + "/Tarsks"}, {{"TARSK_DATA", dir_}},
                           dir_ + "out.txt"));
  // The folders the README sends the user to exist once the gateway has started.
  ASSERT_TRUE(WaitUntil([&] { return fs::is_directory(dir_ + "Q") && fs::is_directory(dir_ + "SMS-IN"); }, 30000))
      << ReadFile(dir_ + "out.txt");

  // 4. The queue file, written outside the queue and moved in as the README says.
  std::vector<std::string> move = Words(shell[1].text);
  ASSERT_EQ(move.size(), 3u) << shell[1].text;
  ASSERT_EQ(move[0], "mv");
  ASSERT_EQ(move[2].rfind("data/", 0), 0u) << "the README's data folder is ./data";
  const std::string queueFile = ini[1].text;
  { std::ofstream(dir_ + move[1], std::ios::binary) << queueFile; }
  const std::string target = dir_ + move[2].substr(5) + (move[2].back() == '/' ? move[1] : "");
  fs::rename(dir_ + move[1], target);

  ASSERT_TRUE(WaitUntil([&] { return !smsc_->Lines("submit").empty(); }, 60000)) << ReadFile(dir_ + "out.txt");
  const std::string submit = smsc_->Lines("submit")[0];
  EXPECT_EQ(JsonField(submit, "dest"), IniValue(queueFile, "PhoneNumber"));
  EXPECT_EQ(JsonField(submit, "src"), IniValue(queueFile, "Sender"));
  EXPECT_EQ(JsonField(submit, "text"), IniValue(queueFile, "Data"));
  EXPECT_EQ(JsonField(submit, "registered"), "1");

  // Where the README says the results appear.
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(target); }, 20000)) << "the queue file stays";
  const std::string sent = "OK -- SMPP - 127.0.0.1:" + port;
  EXPECT_TRUE(WaitUntil([&] { return MessageLogs(dir_, "SMSOUT-").find(sent) != std::string::npos; }, 20000))
      << MessageLogs(dir_, "SMSOUT-");
  // Nothing takes the receipt: the inbound threads keep it as ".SMS".
  auto receiptIn = [&] {
    for (const char* ext : {".rec", ".rct", ".SMS"})
      for (const std::string& f : InboundFiles(dir_, ext))
        if (f.find("ReceiptDelivered=Yes") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(receiptIn, 30000)) << "the delivery receipt did not reach SMS-IN";
  EXPECT_TRUE(fs::exists(dir_ + "Logs/SMSDEBUG.LOG")) << "Debug=Yes writes the trace";

  // 5. The same over HTTP, on the web port the gateway was given.
  std::string curl = shell[2].text;
  ASSERT_EQ(curl.rfind("curl '", 0), 0u) << curl;
  ASSERT_NE(curl.find(":" + webPort + "/"), std::string::npos) << curl;
  curl = Replaced(curl, ":" + webPort + "/", ":" + IniValue(tarskIni, "WebPort") + "/");
  while (!curl.empty() && curl.back() == '\n') curl.pop_back();
  const std::string answer = RunCommand(curl + " -sS -i 2>&1");
  EXPECT_NE(answer.find("HTTP/1.0 200 OK"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Message Submitted"), std::string::npos) << answer;
  ASSERT_TRUE(WaitUntil([&] { return smsc_->Lines("submit").size() >= 2; }, 60000)) << ReadFile(dir_ + "out.txt");
  const std::string web = smsc_->Lines("submit")[1];
  EXPECT_EQ(JsonField(web, "dest"), "447700900002");
  EXPECT_EQ(JsonField(web, "src"), "Tarsk");
  EXPECT_EQ(JsonField(web, "text"), "Hello over HTTP");

  host_->Kill(SIGTERM);
  EXPECT_NE(ReadFile(dir_ + "EVENTLOG.LOG").find(" service stopped."), std::string::npos);
}

// The README's command names the status area exactly as the gateway does.
TEST_F(ReadmeWalkthrough, StatusAreaNameCommand) {
  const std::vector<CodeBlock> shell = BlocksOf(CodeBlocks(ReadmeSection("Status area and permissions")), "sh");
  ASSERT_EQ(shell.size(), 1u);
  for (const char* folder : {"data", "data/../data"}) {
    SCOPED_TRACE(folder);
    fs::create_directories(dir_ + "data");
    std::string command = shell[0].text;
    while (!command.empty() && command.back() == '\n') command.pop_back();
    ASSERT_GT(command.size(), 5u);
    ASSERT_EQ(command.substr(command.size() - 5), " data") << "the command ends with the data folder";
    command = "cd '" + dir_ + "' && " + command.substr(0, command.size() - 4) + folder;
    std::string printed = RunCommand(command);
    EXPECT_EQ(printed, "/dev/shm" + StatusArea::ObjectName(kGatewayStatusAreaName, dir_ + folder) + "\n");
  }
}

}  // namespace
