// The built gateway taking text and binary submissions from curl and
// delivering them over its SMPP link to node-smpp, which decodes the fields
// apart from us: segments and their headers, UCS-2, 8-bit data, ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "codec/gsm_alphabet.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

class WebSubmitProcess : public GatewayProcessTest {
 protected:
  void SetUp() override { NewDataFolder("web-submit"); }
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  void Start(const std::string& more = "") {
    smsc_ = std::make_unique<NodeSmsc>();
    ASSERT_TRUE(smsc_->Start({}, dir_ + "node.txt"));
    StartWithSMPPLink(smsc_->port(), more);
  }
  std::string Curl(const std::string& query, const std::string& options = "") {
    return RunCommand("timeout 60 curl -s -i " + options + " 'http://127.0.0.1:" + std::to_string(web_) + "/?" +
                      query + "' 2>&1");
  }
  // The submissions to dest, once count of them arrived.
  std::vector<std::string> Submitted(const std::string& dest, size_t count) {
    std::vector<std::string> found;
    WaitUntil([&] {
      found.clear();
      for (const std::string& line : smsc_->Lines("submit"))
        if (JsonField(line, "dest") == dest) found.push_back(line);
      return found.size() >= count;
    }, 30000);
    return found;
  }

  // The submissions to dest match the patterns of lower-case hex ("?": any
  // digit, for the concatenation reference), one each, in any order: the
  // link may send the parts of a message in any order.
  void ExpectSubmissions(const std::string& dest, const std::vector<std::string>& raw, int dcs = -1) {
    SCOPED_TRACE(dest);
    std::vector<std::string> got = Submitted(dest, raw.size());
    ASSERT_EQ(got.size(), raw.size());
    for (const std::string& pattern : raw) {
      EXPECT_EQ(std::count_if(got.begin(), got.end(),
                              [&](const std::string& line) { return Matches(JsonField(line, "raw"), pattern); }),
                1)
          << pattern;
    }
    for (const std::string& line : got) {
      if (dcs >= 0) {
        EXPECT_EQ(JsonField(line, "dcs"), std::to_string(dcs));
      }
    }
  }
  static size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static bool Matches(const std::string& hex, const std::string& pattern) {
    if (hex.size() != pattern.size()) return false;
    for (size_t i = 0; i < hex.size(); ++i)
      if (pattern[i] != '?' && pattern[i] != hex[i]) return false;
    return true;
  }
  static std::string Lower(std::string hex) {
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }
  static std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  }
  static std::string Packed(const std::string& gsm, unsigned phase) { return Lower(PackGSM7Hex(gsm, phase)); }

  std::unique_ptr<NodeSmsc> smsc_;
};


TEST_F(WebSubmitProcess, PlansAsTheSMSCDecodesThem) {
  Start();
  const std::string a = "a", euro = "%E2%82%AC", alpha = "%CE%B1";
  const struct {
    std::string dest, query;
  } requests[] = {
      {"4411", "Text=" + Repeat(a, 161)},
      {"4412", "Text=" + Repeat(a, 160)},
      {"4413", "Text=" + Repeat(euro, 80)},
      {"4414", "Text=" + Repeat(euro, 81)},
      {"4415", "Text=" + Repeat(alpha, 71)},
      {"4416", "Data=" + Repeat("AB", 140)},
      {"4417", "Data=" + Repeat("AB", 141) + "&dcs=4"},
      {"4418", "UDH=0B0003AA0201050412340000&Data=" + Repeat("CD", 141) + "&dcs=4"},
      {"4419", "Sender=%2B123:80&Text=hello"},
      {"4420", "Text=hi&dcs=10"},
  };
  for (const auto& r : requests) {
    const std::string answer = Curl("PhoneNumber=" + r.dest + "&" + r.query);
    ASSERT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK") << answer;
  }
  // Seven spare bits end the second part: the link fills them, so its last octet is the link's.
  std::string second = "050003??0202" + Packed(Repeat(a, 8), 6);
  second.replace(second.size() - 2, 2, "??");
  ExpectSubmissions("4411", {"050003??0201" + Packed(Repeat(a, 153), 6), second}, 0);
  ExpectSubmissions("4412", {Repeat("61", 160)}, 0);
  ExpectSubmissions("4413", {Repeat("1b65", 80)}, 0);  // a euro sign counts two
  std::vector<std::string> split = Submitted("4414", 2);
  EXPECT_EQ(split.size(), 2u);
  ExpectSubmissions("4415", {"050003??0201" + Repeat("03b1", 67), "050003??0202" + Repeat("03b1", 4)}, 8);
  ExpectSubmissions("4416", {Repeat("ab", 140)});
  ExpectSubmissions("4417", {"050003??0201" + Repeat("ab", 134), "050003??0202" + Repeat("ab", 7)}, 4);
  // The given concatenation element goes; the port element follows the new one.
  ExpectSubmissions("4418", {"0b0003??0201050412340000" + Repeat("cd", 128),
                             "0b0003??0202050412340000" + Repeat("cd", 13)}, 4);
  ExpectSubmissions("4419", {"06050400000050" + Packed("hello", 0)});
  EXPECT_EQ(JsonField(Submitted("4419", 1).at(0), "src"), "123");
  // dcs is hexadecimal: 0x10 (class 0, default alphabet), never ten (0x0A).
  const std::string dcs = JsonField(Submitted("4420", 1).at(0), "dcs");
  EXPECT_TRUE(dcs == "16" || dcs == "240") << dcs;

  // A refusal queues nothing; a browser is shown the page with 200.
  const std::string refused = RunCommand("timeout 60 curl -s -i -A 'Mozilla/5.0' 'http://127.0.0.1:" +
                                         std::to_string(web_) + "/?PhoneNumber=4421&Text=x&SMSCRoute=nowhere' 2>&1");
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.0 200 OK");
  EXPECT_NE(refused.find("Unknown smscRoute=nowhere"), std::string::npos) << refused;
}

TEST_F(WebSubmitProcess, AltLongTextStartsEachPartWithACarriageReturn) {
  Start("AltLongText=Yes\r\n");
  ASSERT_NE(Curl("PhoneNumber=4431&Text=" + Repeat("a", 161)).find("HTTP/1.0 200 OK"), std::string::npos);
  ExpectSubmissions("4431", {"050003??0201" + Packed("\r" + Repeat("a", 152), 6),
                             "050003??0202" + Packed("\r" + Repeat("a", 9), 6)});
}

TEST_F(WebSubmitProcess, LongUCS2TextIsCutToSeventyWhenSentAsIs) {
  Start("SendLongMessagesAsIs=Yes\r\n");
  ASSERT_NE(Curl("PhoneNumber=4441&Text=" + Repeat("%CE%B1", 71)).find("HTTP/1.0 200 OK"), std::string::npos);
  ExpectSubmissions("4441", {Repeat("03b1", 70)}, 8);
}

TEST_F(WebSubmitProcess, AccountsSendAsTheirForcedSendersAndReachLocalUsers) {
  int status = -1;
  const std::string made = RunCommand("TARSK_DATA='" + dir_ + "' '" + Env("TARSK_BIN") +
                                          "/tarsk-account' alice s3cret --forced 111,222 2>&1",
                                      &status);
  ASSERT_EQ(status, 0) << made;
  WriteWhole(dir_ + "USERS/alice/RECV.FLG", "");  // alice may receive
  Start("WebAuth=Yes\r\n");
  const struct {
    const char* dest;
    const char* sender;
    const char* sent;
  } cases[] = {{"4451", "&Sender=333", "111"}, {"4452", "&Sender=222", "222"}, {"4453", "", "111"}};
  for (const auto& c : cases) {
    EXPECT_NE(Curl(std::string("PhoneNumber=") + c.dest + "&Text=x" + c.sender, "-u alice:s3cret").find("200 OK"),
              std::string::npos);
  }
  for (const auto& c : cases) EXPECT_EQ(JsonField(Submitted(c.dest, 1).at(0), "src"), c.sent) << c.dest;

  // A message for a local user is written as received and the inbound threads hand it to the account.
  EXPECT_NE(Curl("PhoneNumber=4454&Text=hello%20local&LocalUser=alice", "-u alice:s3cret").find("200 OK"),
            std::string::npos);
  auto delivered = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "USERS/alice", ec))
      if (e.is_regular_file() && ReadFile(e.path().string()).find("Data=hello local") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(delivered, 30000));
  // The received file goes once its copy is in the account's folder: a moment after.
  EXPECT_TRUE(WaitUntil([&] { return Inbound(".in").empty(); }, 5000));
}

// Every request answered 200 before a kill -9 reaches the SMSC after the restart.
TEST_F(WebSubmitProcess, AnsweredMessagesSurviveAKill) {
  Start();
  const std::string answers = dir_ + "answers.txt";
  Child load;
  ASSERT_TRUE(load.Start({"sh", "-c",
                          "for i in $(seq 1 60); do curl -s -o /dev/null -m 10 -w \"%{http_code} $i\\n\" "
                          "'http://127.0.0.1:" + std::to_string(web_) + "/?PhoneNumber=4461&Text=k9-'$i; done"},
                         {}, answers));
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(answers), "200 ") >= 15; }, 30000)) << ReadFile(answers);
  gateway_->Kill(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(answers), "\n") >= 60; }, 60000));
  StartGateway();
  std::vector<std::string> answered;
  std::istringstream lines(ReadFile(answers));
  for (std::string code, n; lines >> code >> n;)
    if (code == "200") answered.push_back("k9-" + n);
  ASSERT_GE(answered.size(), 15u);
  auto arrived = [&] {
    std::set<std::string> texts;
    for (const std::string& line : smsc_->Lines("submit")) texts.insert(JsonField(line, "text"));
    return std::all_of(answered.begin(), answered.end(), [&](const std::string& t) { return texts.count(t) == 1; });
  };
  EXPECT_TRUE(WaitUntil(arrived, 60000));
}

}  // namespace
