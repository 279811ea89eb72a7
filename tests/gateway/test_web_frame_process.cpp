// The built gateway's web ports with curl as the client: address
// restrictions and logins as a foreign address (127.0.0.2) and the host see
// them, the failure delay, HTTPS, both SSL redirects, multipart uploads that
// leave nothing behind, and a kind not built yet that must never be queued.
#include <gtest/gtest.h>

#include <algorithm>

#include "outside/dorvane/dorvane.h"
#include "platform/status_area.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

class WebFrameProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    NewDataFolder("web-frame");
    plain_ = FreePort();
    ssl_ = FreePort();
    RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + dir_ +
               "SSL.KEY' -out '" + dir_ + "SSL.CRT' >/dev/null 2>&1 && chmod 600 '" + dir_ + "SSL.KEY'");
    ASSERT_TRUE(fs::exists(dir_ + "SSL.CRT"));
  }
  void TearDown() override { RemoveDataFolder(); }
  void Start(const std::string& tarsk, const std::string& more = "") {
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << plain_ << "\r\nWebPortSSL=" << ssl_ << "\r\n"
        // With the menu off its place answers "Unknown Request": the mark of a request that passed.
        << "WebMenu=No\r\n" << tarsk << more;
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(plain_) && CanConnect(ssl_); }, 30000))
        << ReadFile(dir_ + "out.txt");
  }
  // curl's answer: head and body, then "|" and the time it took.
  std::string Curl(const std::string& options, const std::string& url) {
    return RunCommand("timeout 60 curl -s -i -k -w '|%{time_total}' " + options + " '" + url + "' 2>&1");
  }
  std::string Http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(plain_) + path; }
  std::string Https(const std::string& path) { return "https://127.0.0.1:" + std::to_string(ssl_) + path; }
  static std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  static double Seconds(const std::string& answer) { return std::atof(answer.substr(answer.rfind('|') + 1).c_str()); }
  std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + folder, ec)) names.push_back(e.path().string());
    return names;
  }

  int plain_ = 0, ssl_ = 0;
};

constexpr const char* kPasses = "HTTP/1.0 400 Bad Request";  // past the login: the menu's place answers
constexpr const char* kUnauthorized = "HTTP/1.0 401 Authorization Required";

TEST_F(WebFrameProcess, RestrictionsAndLoginsOverHttpAndHttps) {
  int status = -1;
  const std::string made =
      RunCommand("TARSK_DATA='" + dir_ + "' '" + Env("TARSK_BIN") + "/tarsk-account' alice s3cret 2>&1", &status);
  ASSERT_EQ(status, 0) << made;
  Start("WebAuth=Yes\r\n", "[IPRestrictions]\r\nBlocked1=127.0.0.3\r\n");

  const std::string blocked = Curl("--interface 127.0.0.3", Http("/"));
  EXPECT_EQ(Status(blocked), "HTTP/1.0 403 Forbidden");
  EXPECT_NE(blocked.find("ERROR:  Connection not allowed from 127.0.0.3.\r\n"), std::string::npos) << blocked;

  EXPECT_EQ(Status(Curl("", Http("/"))), kUnauthorized);
  // The local system account only from the host's own addresses, and only
  // with the key the gateway made at its start, which its owner alone reads.
  const std::string keyFile = dir_ + "Private/LOCALSYSTEM.KEY";
  std::string key = ReadFile(keyFile);
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  ASSERT_EQ(key.size(), 64u) << key;
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Status(Curl("-u localsystem:" + key, Http("/"))), kPasses);
  EXPECT_EQ(Status(Curl("-u localsystem:pavo", Http("/"))), kUnauthorized);
  EXPECT_EQ(Status(Curl("-u localsystem:" + key + " --interface 127.0.0.2", Http("/"))), kUnauthorized);
  EXPECT_EQ(Status(Curl("", Http("/?User=alice&Password=s3cret"))), kPasses);
  EXPECT_EQ(Status(Curl("-u localsystem:" + key, Https("/"))), kPasses);

  // Each refusal of a named user waits a second longer; a request that passes starts again at one.
  EXPECT_EQ(Status(Curl("-u alice:s3cret", Http("/"))), kPasses);
  const std::string first = Curl("-u alice:wrong", Http("/"));
  const std::string second = Curl("-u alice:wrong --interface 127.0.0.2", Http("/"));
  EXPECT_EQ(Status(first), kUnauthorized);
  EXPECT_EQ(Status(second), kUnauthorized);
  EXPECT_GE(Seconds(first), 1.0) << first;
  EXPECT_GE(Seconds(second), 2.0) << second;
  EXPECT_NE(second.find("WWW-Authenticate: Basic realm=\"Qiv SMS/MMS Gateway\"\r\n"), std::string::npos);

  // The trace keeps no password.
  const std::string trace = ReadFile(dir_ + "Logs/SMSDEBUG.LOG");
  EXPECT_NE(trace.find("Processing request /?User=alice&Password=*"), std::string::npos);
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  EXPECT_EQ(trace.find(key), std::string::npos);
}

TEST_F(WebFrameProcess, SslRedirectsUploadsAndKindsNotBuilt) {
  // What a crash left in an upload folder goes at start.
  const std::string temp = dir_ + "Private/TEMP/";
  fs::create_directories(temp + "upload-Ab12Cd");
  std::ofstream(temp + "upload-Ab12Cd/a.jpg") << "old";
  Start("SSLRedirect=Yes\r\n");
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(temp + "upload-Ab12Cd"); }, 10000));

  const std::string moved = Curl("", Http("/?PhoneNumber=1&Text=x"));
  EXPECT_EQ(Status(moved), "HTTP/1.0 302 Redirect");
  EXPECT_NE(moved.find("Location: https://127.0.0.1:" + std::to_string(ssl_) + "/\r\n"), std::string::npos) << moved;
  const std::string admin = Curl("-H 'Host: gw.example:80'", Http("/ADMIN/STATUS"));
  EXPECT_NE(admin.find("Location: https://gw.example:" + std::to_string(ssl_) + "/ADMIN\r\n"), std::string::npos)
      << admin;
  const std::string noHost = Curl("-H 'Host:'", Http("/"));
  EXPECT_EQ(Status(noHost), "HTTP/1.0 403 Forbidden");
  EXPECT_NE(noHost.find("\r\nSSL must be used to access this server\r\n"), std::string::npos) << noHost;

  // A browser is shown the error page with 200.
  EXPECT_EQ(Status(Curl("-A 'Mozilla/5.0 (X11)'", Https("/"))), "HTTP/1.0 200 OK");

  // An upload: the client's folders cut off, the form's values unchanged.
  std::ofstream(dir_ + "x") << "image bytes";
  const std::string uploaded =
      Curl("-F 'MMSFile=@" + dir_ + "x;filename=C:\\pics\\a.jpg' -F 'PhoneNumber=1' -F 'Text=50%41 +&?'",
           Https("/"));
  // No centre runs beside the test's gateway: the multimedia kind refuses.
  EXPECT_EQ(Status(uploaded), "HTTP/1.0 500 Internal Error") << uploaded;
  EXPECT_NE(uploaded.find("<BODY><H1>Error: PAVO Service Not Active</H1></BODY></HTML>"), std::string::npos) << uploaded;
  const std::string trace = ReadFile(dir_ + "Logs/SMSDEBUG.LOG");
  EXPECT_NE(trace.find("MMSFile=a.jpg&PhoneNumber=1&Text=50%2541+%2B%26%3F&"), std::string::npos) << trace;
  EXPECT_TRUE(Entries("Private/TEMP").empty());
  {
    // While a centre holds its status area the gateway's Pavodll, bound by
    // name, finds it running: the message is built and posted, here to a
    // port where nothing listens.
    std::ofstream(dir_ + "PAVO.INI", std::ios::trunc) << "[PAVO]\r\nWebPort=" << FreePort() << "\r\n";
    StatusArea centre;
    ASSERT_EQ(centre.Create("QIV_PAVO_ShMem", 512, dir_), StatusAreaResult::Created);
    const std::string posted = Curl("-F 'MMSFile=@" + dir_ + "x;filename=a.jpg' -F 'PhoneNumber=1'", Https("/"));
    EXPECT_EQ(Status(posted), "HTTP/1.0 500 Internal Error") << posted;
    EXPECT_NE(posted.find("<BODY><H1>Error:  Internal Error (unable to connect to PAVO)</H1></BODY></HTML>"),
              std::string::npos)
        << posted;
    centre.Close();
    StatusArea::Remove("QIV_PAVO_ShMem", dir_);
    EXPECT_TRUE(Entries("Private/TEMP").empty());
    for (const std::string& entry : Entries("PAVODATA")) EXPECT_FALSE(entry.ends_with(".MMS")) << entry;
  }

  // A service indication is a push, never a text message, whatever else the request holds.
  const std::string push = Curl("", Https("/?PhoneNumber=12345&WAPURL=http://wap.example/&Text=hello"));
  EXPECT_EQ(Status(push), "HTTP/1.0 200 OK") << push;
  int queued = 0;
  for (const std::string& path : Entries("Q")) {
    if (!path.ends_with(".req")) continue;
    ++queued;
    const std::string file = ReadFile(path);
    EXPECT_NE(file.find("Binary=1\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("Data=hello"), std::string::npos) << file;
  }
  EXPECT_GT(queued, 0);
}

}  // namespace
