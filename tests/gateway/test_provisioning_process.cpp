// The built gateway's /PROVISION with curl as the program that provisions:
// every Type and AdminAction with its exact answer, SDK link registrations
// from the requester's own address and port, SDKLinkEnabled switched on while
// the gateway runs, refused names and configuration values that leave every
// store as it was, cross-site requests refused, and a log file sent with the
// length announced while another process appends to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "outside/dorvane/dorvane.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

// tests/shared/http_peers/scripted_server.py: the SDK client's endpoint.
class SdkClient {
 public:
  // Starts the scripted server with a request log and blocks until it prints its port as the first
  // line; atoi gives 0 if that line holds no number.
  explicit SdkClient(const std::string& log)
      : log_(log), peer_({"python3", http_test::SourcePath("tests/shared/http_peers/scripted_server.py"), "--log", log}) {
    port_ = std::atoi(peer_.ReadLine().c_str());
  }
  int port() const { return port_; }
  // Rereads the log on each call, so polling sees requests as they arrive.
  std::string Requests() const { return ReadFile(log_); }

 private:
  std::string log_;
  http_test::Peer peer_;
  int port_ = 0;
};

class ProvisioningProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    NewDataFolder("provision");
    // A free port is chosen per test and written as WebPort by Start.
    port_ = FreePort();
  }
  void TearDown() override {
    gateway_.reset();
    RemoveDataFolder();
  }
  // TARSK.INI is rewritten from scratch on each call. more is placed after the [TARSK] keys, so it
  // extends that section unless it opens its own. Returns once the web port accepts connections,
  // within 30 seconds.
  void Start(const std::string& more) {
    // The Modify password alone admits the administrator; inbound routing
    // runs the SDK link's thread from the start.
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << port_
        << "\r\nAdminUser=admin\r\nAdminPasswordModify=mod\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n"
        << more << "[Inbound SMS Routing]\r\nbob=9999*\r\n";
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(port_); }, 30000)) << ReadFile(dir_ + "out.txt");
  }
  std::string Curl(const std::string& options, const std::string& path) {
    // The head is included (-i) and stderr is merged. The URL is single-quoted so the shell does
    // not act on '&'.
    return RunCommand("timeout 60 curl -s -i " + options + " 'http://127.0.0.1:" + std::to_string(port_) + path +
                      "' 2>&1");
  }
  // The answer's body, for requests that get the plain-text answer.
  std::string Provision(const std::string& query, const std::string& options = "-u admin:mod") {
    const std::string answer = Curl(options, "/PROVISION?" + query);
    const size_t body = answer.find("\r\n\r\n");
    // The body follows the first blank line; without one, such as on a curl error, the whole
    // output is returned. Pass "" as options for a request with no credentials.
    return body == std::string::npos ? answer : answer.substr(body + 4);
  }
  std::string Ini() { return ReadFile(dir_ + "TARSK.INI"); }
  std::string IniValue(const char* section, const char* key) {
    SMSIniSetFilename((dir_ + "TARSK.INI").c_str());
    return SMSIniGetString(section, key, "<none>");
  }
  // Every entry of the data folder with its size, logs and the trace left out.
  std::string Snapshot() {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string path = e.path().string();
      // The gateway keeps writing its logs and trace while it runs, so these are left out for
      // snapshots to compare equal.
      if (path.find("/Logs/") != std::string::npos || path.find("out.txt") != std::string::npos) continue;
      entries.push_back(path + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& s : entries) all += s + "\n";
    return all;
  }

  int port_ = 0;
};

constexpr const char* kHead =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n\r\n";

TEST_F(ProvisioningProcess, EveryTypeAndActionAnswersExactly) {
  // The cases run in order and build on each other: alice gets 100 credits, then -30 leaves 70;
  // carol is created by Modify and has no balance until it is enabled.
  Start("");
  const std::string users = dir_ + "USERS/";
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {
      {"Type=SMS&AdminAction=Add&Name=alice&Password=pw&CreditsToAdd=100&RecipientAddresses=4477*", "OK\r\n"},
      {"Type=SMS&AdminAction=Add&Name=alice", "ERROR\r\nUserName alice already defined\r\n"},
      {"Type=SMS&AdminAction=CreditCheck&Name=alice", "OK\r\nCredits=100\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=alice&CreditsToAdd=-30", "OK\r\nCredits=70\r\n"},
      {"Type=SMSX&AdminAction=Modify&UserName=carol&FullName=Carol", "OK\r\n"},  // Modify creates
      {"Type=SMS&AdminAction=CreditCheck&Name=carol", "OK\r\nCredit Balance not Enabled\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=carol&EnableCreditBalance=Yes", "OK\r\nCredits=0\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=nobody", "OK\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=carol", "OK\r\n"},
      {"Type=SMS&AdminAction=Rename&Name=alice", "ERROR\r\nUnsupported request (invalid or missing AdminAction)\r\n"},
      {"Type=SMS&AdminAction=Add", "ERROR\r\nNo UserName specified\r\n"},
      {"Type=Fax&AdminAction=Add&Name=x", "ERROR\r\nUnsupported request (no Type parameter)\r\n"},
      {"AdminAction=Add&Name=x", "ERROR\r\nUnsupported request (no Type parameter)\r\n"},
      {"Type=MMSFOO&AdminAction=Add", "ERROR\r\nNo PhoneNumber specified\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4470001&Name=pat&Password=a", "OK\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4470001", "ERROR\r\nPhoneNumber 4470001 already defined\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4470002&Name=pat", "ERROR\r\nName pat already defined\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4470002&Name=PAT", "ERROR\r\nName PAT already defined\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4470001&Password=b", "OK\r\n"},  // the alias stays bound
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4470003", "OK\r\n"},             // Modify creates
      {"Type=MMS&AdminAction=Delete&PhoneNumber=4479999", "ERROR\r\nUser 4479999 not found\r\n"},
      {"Type=MMS&AdminAction=Delete&PhoneNumber=4470003", "OK\r\n"},
      {"Type=MMS&AdminAction=Find&PhoneNumber=4470003", "ERROR\r\nUnsupported request (invalid or missing AdminAction)\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4455", "ERROR\r\nSDKLink not enabled.  Add SDKLinkEnabled=Yes under [TARSK] header of TARSK.INI\r\n"},
  };
  // A multimedia user's folder, with its quota file, goes with the user.
  const std::string userFolder = dir_ + "PAVOUSERS/447000/3XX/4470003/";
  // Made before the loop so that deleting 4470003 must remove the folder and its quota file; the
  // parent folder is kept.
  fs::create_directories(userFolder);
  std::ofstream(userFolder + "4470003-2026.QTA") << "x";
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.answer) << c.query;
  EXPECT_FALSE(fs::exists(userFolder));
  EXPECT_TRUE(fs::exists(dir_ + "PAVOUSERS/447000/"));
  // alice's RecipientAddresses became her inbound routing entry, and deleting carol removed both
  // her folder and her entry.
  EXPECT_EQ(IniValue("Inbound SMS Routing", "alice"), "4477*");
  EXPECT_TRUE(fs::exists(users + "alice/SMS.CTR"));
  EXPECT_FALSE(fs::exists(users + "carol"));
  EXPECT_EQ(IniValue("Inbound SMS Routing", "carol"), "<none>");
  // The alias still names its user after a password change.
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Modify&PhoneNumber=4470004&Name=pat"), "ERROR\r\nName pat already defined\r\n");

  // The whole answer, head included; credentials are needed for all but SDK links.
  EXPECT_EQ(Curl("-u admin:mod", "/PROVISION?Type=SMS&AdminAction=CreditCheck&Name=alice"),
            std::string(kHead) + "OK\r\nCredits=70\r\n");
  const std::string refused = Curl("-u admin:wrong", "/PROVISION?Type=SMS&AdminAction=CreditCheck&Name=alice");
  // A wrong password gets a bare 401 with a Basic challenge, while an SDK link request without
  // credentials gets the plain-text answer instead.
  EXPECT_EQ(refused, "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"QivSMS Administration\"\r\n\r\n");
  EXPECT_EQ(Curl("", "/PROVISION?Type=SDKLink&Action=Add&PhoneNumber=1"),
            std::string(kHead) +
                "ERROR\r\nSDKLink not enabled.  Add SDKLinkEnabled=Yes under [TARSK] header of TARSK.INI\r\n");
}

TEST_F(ProvisioningProcess, SdkLinkSwitchedOnWhileRunningRegistersAndCarries) {
  // The endpoint must be running before registrations point at its port.
  SdkClient client(dir_ + "client.log");
  Start("[SDKLINK - VirtualSMSC]\r\nTemplateText=/link/ok?to=@@PhoneNumber@@&text=@@Text@@\r\n");
  // Refused while SDKLinkEnabled is absent; once it is written into the running gateway's
  // TARSK.INI, the next request passes without a restart.
  EXPECT_EQ(Provision("Type=SDKLink&Action=Add&PhoneNumber=4455", ""),
            "ERROR\r\nSDKLink not enabled.  Add SDKLinkEnabled=Yes under [TARSK] header of TARSK.INI\r\n");
  ASSERT_TRUE(IniWriteProfileString((dir_ + "TARSK.INI").c_str(), "TARSK", "SDKLinkEnabled", "Yes"));

  const std::string port = std::to_string(client.port());
  // Not a fixed port: one in the ephemeral range may be another test's connection.
  const std::string localPort = std::to_string(FreePort());
  struct Case {
    const char* what;
    std::string options;
    std::string query;
    std::string answer;
    const char* number;
    std::string value;
  } cases[] = {
      {"the requester's address", "", "Action=Add&PhoneNumber=4455&IPPort=" + port, "OK\r\n", "4455",
       "127.0.0.1:" + port},
      {"the requester's address and port", "--local-port " + localPort, "Action=Modify&PhoneNumber=%2B4466", "OK\r\n",
       "+4466", "127.0.0.1:" + localPort},
      {"an address with its port", "", "Action=add&PhoneNumber=4477&IPAddress=sdk.example:99", "OK\r\n", "4477",
       "sdk.example:99"},
      {"an address without a port", "", "Action=Add&PhoneNumber=4488&IPAddress=10.1.1.2",
       "ERROR\r\nMissing IP Port number (IPPort) in request\r\n", "4488", "<none>"},
      {"no number", "", "Action=Add&IPPort=1", "ERROR\r\nMissing PhoneNumber in request\r\n", "", "<none>"},
      {"no action", "", "PhoneNumber=4499", "ERROR\r\nUnsupported request (invalid or missing Action)\r\n", "4499",
       "<none>"},
      {"a number that is no number", "", "Action=Add&PhoneNumber=44%3D1&IPPort=1",
       "ERROR\r\nInvalid PhoneNumber in request\r\n", "44=1", "<none>"},
      {"a line break in the address", "", "Action=Add&PhoneNumber=4411&IPAddress=a%0D%0A%5BTARSK%5D&IPPort=1",
       "ERROR\r\nInvalid IPAddress in request\r\n", "4411", "<none>"},
      {"a port that is no port", "", "Action=Add&PhoneNumber=4411&IPAddress=h&IPPort=1%0D%0AX%3D1",
       "ERROR\r\nInvalid IPPort in request\r\n", "4411", "<none>"},
      {"delete", "", "Action=Delete&PhoneNumber=4477", "OK\r\n", "4477", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Provision("Type=SDKLink&" + c.query, c.options), c.answer) << c.what;
    // The case without a number has nothing to look up.
    if (*c.number) {
      EXPECT_EQ(IniValue("SDKLink", c.number), c.value) << c.what;
    }
  }
  // The SDK link carries the next message to the registered endpoint.
  Queue("S1.req", "PhoneNumber=4455\r\nData=hello\r\n");
  ASSERT_TRUE(WaitUntil([&] { return client.Requests().find("to=4455") != std::string::npos; }, 30000))
      << ReadFile(dir_ + "Logs/SMSDEBUG.LOG");
}

TEST_F(ProvisioningProcess, RefusedNamesAndValuesLeaveEverythingAsItWas) {
  Start("");
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Add&Name=alice&RecipientAddresses=1*"), "OK\r\n");
  ASSERT_EQ(Provision("Type=MMS&AdminAction=Add&PhoneNumber=4470001"), "OK\r\n");
  const std::string ini = Ini();
  // Taken after two accounts exist, so a refused request that touched either one would show.
  const std::string before = Snapshot();
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {
      {"Type=SMS&AdminAction=Add&Name=..", "ERROR\r\nInvalid UserName specified\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=a%2Fb", "ERROR\r\nInvalid UserName specified\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=a%5Cb", "ERROR\r\nInvalid UserName specified\r\n"},
      {"Type=SMS&AdminAction=Add&Name=x%3Dy", "ERROR\r\nInvalid UserName specified\r\n"},
      {"Type=SMS&AdminAction=Add&Name=%5BTARSK%5D", "ERROR\r\nInvalid UserName specified\r\n"},
      {"Type=SMS&AdminAction=Add&Name=", "ERROR\r\nNo UserName specified\r\n"},
      {"Type=SMS&AdminAction=Add&Name=bob&RecipientAddresses=1%0D%0A%5BTARSK%5D%0D%0AAdminUser%3Dx",
       "ERROR\r\nInvalid RecipientAddresses specified\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=alice&RecipientAddresses=1%0D%0A%5BTARSK%5D",
       "ERROR\r\nInvalid RecipientAddresses specified\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=..", "OK\r\n"},  // no such account: nothing goes
      {"Type=SMS&AdminAction=Delete&Name=-", "OK\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=", "ERROR\r\nNo UserName specified\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=..", "ERROR\r\nInvalid PhoneNumber specified\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4470001&Name=a%2Fb", "ERROR\r\nInvalid Name specified\r\n"},
      {"Type=MMS&AdminAction=Delete&PhoneNumber=..", "ERROR\r\nUser .. not found\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.answer) << c.query;
  EXPECT_EQ(Ini(), ini);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ProvisioningProcess, CrossSiteChangesAreRefused) {
  Start("");
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Add&Name=alice&CreditsToAdd=5"), "OK\r\n");
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* what;
    std::string options;
    std::string query;
    bool passes;
  } cases[] = {
      {"foreign Origin, GET", "-H 'Origin: http://evil.example'", "AdminAction=Modify&Name=alice&CreditsToAdd=1", false},
      {"foreign Referer, POST", "-H 'Referer: http://evil.example/x' -d 'Type=SMS'",
       "AdminAction=Modify&Name=alice&CreditsToAdd=1", false},
      {"another host on our port, delete", "-H 'Origin: http://127.0.0.2:" + std::to_string(port_) + "'",
       "AdminAction=Delete&Name=alice", false},
      {"own host", "-H 'Origin: http://" + own + "'", "AdminAction=Modify&Name=alice&CreditsToAdd=1", true},
      {"own host as Referer", "-H 'Referer: http://" + own + "/ADMIN'", "AdminAction=Modify&Name=alice&CreditsToAdd=1",
       true},
      {"neither header", "", "AdminAction=Modify&Name=alice&CreditsToAdd=1", true},
      {"a balance query from elsewhere", "-H 'Referer: http://evil.example/'", "AdminAction=CreditCheck&Name=alice",
       true},
  };
  // alice starts at 5 and each passing CreditsToAdd=1 adds one: own host, own host as Referer and
  // neither header give 8. The refused ones and the balance query add nothing.
  int expected = 5;
  for (const Case& c : cases) {
    const std::string answer = Provision("Type=SMS&" + c.query, "-u admin:mod " + c.options);
    // The answer is refused exactly when it starts with ERROR.
    EXPECT_EQ(answer.rfind("ERROR", 0) == 0, !c.passes) << c.what << ": " << answer;
    if (c.passes && c.query.find("CreditsToAdd") != std::string::npos) ++expected;
  }
  EXPECT_EQ(Provision("Type=SMS&AdminAction=CreditCheck&Name=alice"), "OK\r\nCredits=" + std::to_string(expected) + "\r\n");
  // An SDK link registration needs no credentials, so a page elsewhere must not make one either.
  ASSERT_TRUE(IniWriteProfileString((dir_ + "TARSK.INI").c_str(), "TARSK", "SDKLinkEnabled", "Yes"));
  // No credentials and a foreign Origin: the answer must be an error and the number must not reach
  // [SDKLink].
  const std::string sdk = Provision("Type=SDKLink&Action=Add&PhoneNumber=4455&IPPort=1", "-H 'Origin: http://evil.example'");
  EXPECT_EQ(sdk.rfind("ERROR", 0), 0u) << sdk;
  EXPECT_EQ(IniValue("SDKLink", "4455"), "<none>");
}

TEST_F(ProvisioningProcess, LogFileSentWithItsLengthWhileAppended) {
  Start("");
  // Today's name: the hourly clean-up leaves it alone.
  char day[16];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(day, sizeof day, "%Y%m%d", &local);
  const std::string name = std::string("SMSTEST-") + day + ".LOG";
  const std::string log = dir_ + "Logs/" + name;
  {
    std::ofstream out(log, std::ios::binary);
    // Each line is at least 20 octets, so the file starts above 20000 * 20 octets.
    for (int i = 0; i < 20000; ++i) out << "line " << i << " of the day's log\r\n";
  }
  // Another process appends while the file is sent.
  Child writer;
  // The writer loops until it is killed, so the file grows during every download.
  ASSERT_TRUE(writer.Start({"/bin/sh", "-c", "while :; do echo appended >> '" + log + "'; done"}, {}, dir_ + "writer.txt"));
  for (int i = 0; i < 3; ++i) {
    const std::string answer = Curl("-u admin:mod", "/ADMIN/LOGFILES?LogFile=" + name);
    const size_t at = answer.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos) << answer.substr(0, 300);
    // stoul reads the digits and stops at the CR after them.
    const size_t length = std::stoul(answer.substr(at + 16));
    const size_t body = answer.find("\r\n\r\n");
    // The body must be exactly the announced length even though the file keeps growing while it is
    // sent.
    EXPECT_EQ(answer.size() - body - 4, length);
    EXPECT_GE(length, 20000u * 20);
  }
  writer.Kill(SIGKILL);
  // "..\x.LOG" is cut to "..": the list page.
  const std::string list = Curl("-u admin:mod", "/ADMIN/LOGFILES?LogFile=..%5Cx.LOG");
  // The cut name falls back to the HTML list page, which must still name today's log.
  EXPECT_NE(list.find(name), std::string::npos) << list.substr(0, 400);
  EXPECT_NE(list.find("Content-Type: text/html"), std::string::npos);
}

}  // namespace
