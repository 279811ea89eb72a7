// The administration frame and the site folders on the running gateway,
// with curl as the client: requests that climb out of the folders, links and
// FIFOs in them, a static file sent with its exact length while it grows,
// the administrator login and address list from another loop-back address,
// the index form's dispatch, the index in a browser, and the list pages empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shared/encoding/password_scramble.h"
#include "tests/gateway/web_gateway_process.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;
using linktest::ReadFile;

class AdminFrameProcess : public webtest::WebGatewayTest {
 protected:
  // curl's answer, head and body; options before the URL.
  std::string Curl(const std::string& options, const std::string& path) {
    return RunCommand("timeout 60 curl -s -i --path-as-is " + options + " '" + BaseUrl() + path + "' 2>&1");
  }
  static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  static std::string Body(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }
  static std::string Header(const std::string& answer, const std::string& name) {
    const size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
  }
};

TEST_F(AdminFrameProcess, NothingIsServedFromOutsideTheFolders) {
  const std::string outside = data_ + "outside/";
  fs::create_directories(outside);
  { std::ofstream(outside + "secret.txt") << "secret"; }
  { std::ofstream(program_ + "a.txt") << "program folder a.txt"; }
  { std::ofstream(program_ + "html/a.txt") << "site a.txt"; }
  fs::create_symlink(outside + "secret.txt", program_ + "WEBADMIN/secret.gif");
  fs::create_symlink(outside + "secret.txt", program_ + "html/secret.htm");
  ASSERT_EQ(::mkfifo((program_ + "html/fifo.htm").c_str(), 0600), 0);
  WriteIni("AdminUser=root\r\nAdminPasswordModify=mod\r\n");
  StartGateway();
  const char* menu = "<TITLE>QivSMS Web Menu</TITLE>";
  struct Case {
    const char* path;
    const char* status;
    const char* body;  // held by the body; "" for any
  } cases[] = {
      {"/..%2F..%2Fa.txt", "HTTP/1.0 200 OK", "site a.txt"},
      {"/../a.txt", "HTTP/1.0 200 OK", "site a.txt"},
      {"/ADMIN/../../TARSK.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/../TARSK.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/%2e%2e/x", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/..%5c..%5cTARSK.INI", "HTTP/1.0 404 Not Found", ""},
      {"/ADMIN/secret.gif", "HTTP/1.0 404 Not Found", ""},
      {"/secret.htm", "HTTP/1.0 200 OK", menu},
      {"/fifo.htm", "HTTP/1.0 200 OK", menu},
      {"/", "HTTP/1.0 200 OK", menu},
      {"/ADMIN/", "HTTP/1.0 404 Not Found", ""},
      {"/ADMINISTRATOR", "HTTP/1.0 404 Not Found", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = Curl("-u root:mod", c.path);
    EXPECT_EQ(StatusLine(answer), c.status) << c.path << "\n" << answer;
    EXPECT_NE(Body(answer).find(c.body), std::string::npos) << c.path;
    EXPECT_EQ(answer.find("secret"), std::string::npos) << c.path;
    EXPECT_EQ(answer.find("[TARSK]"), std::string::npos) << c.path;
  }
}

TEST_F(AdminFrameProcess, StaticFileGoesWithItsExactLengthWhileItGrows) {
  WriteIni("AdminUser=root\r\nAdminPasswordDelete=del\r\n");
  StartGateway();
  const std::string logo = program_ + "WEBADMIN/logo.gif";
  const std::string original = ReadFile(logo);
  ASSERT_GT(original.size(), 100u);
  std::string answer = Curl("-u root:del", "/ADMIN/logo.gif");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK");
  EXPECT_EQ(Header(answer, "Content-Type"), "image/gif");
  EXPECT_EQ(Header(answer, "Content-Length"), std::to_string(original.size()));
  EXPECT_EQ(Body(answer), original);

  // Another writer appends all the while (up to 64 MB): each answer is whole
  // and exactly as long as it says, a prefix of the file.
  { std::ofstream(logo, std::ios::app) << std::string(200000, 'x'); }
  std::atomic<bool> stop{false};
  std::thread appender([&] {
    std::ofstream out(logo, std::ios::app | std::ios::binary);
    for (int i = 0; i < 16384 && !stop; ++i) {
      out << std::string(4096, 'y');
      out.flush();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 5; ++i) {
    answer = Curl("-u root:del", "/ADMIN/logo.gif");
    const std::string length = Header(answer, "Content-Length");
    ASSERT_FALSE(length.empty()) << answer.substr(0, 200);
    const std::string body = Body(answer);
    EXPECT_EQ(std::to_string(body.size()), length);
    EXPECT_EQ(body.substr(0, original.size()), original);
  }
  stop = true;
  appender.join();
}

TEST_F(AdminFrameProcess, LoginAndAddressListFromAnotherLoopbackAddress) {
  WriteIni("AdminUser=\r\nAdminPassword=" + ScramblePassword(kPasswordScrambleKey, "main") +
           "\r\nAdminPasswordDelete=del\r\nAdminPasswordModify=mod\r\n");
  StartGateway();
  // No administrator: nobody, whatever the password.
  for (const char* login : {"-u :main", "-u root:main", "-u :del", ""}) {
    EXPECT_EQ(StatusLine(Curl(login, "/ADMIN")), "HTTP/1.0 401 Auth Required") << login;
  }
  WriteIni("AdminUser=root\r\nAdminPasswordDelete=del\r\nAdminIPAddressList=10.0.0.* ; 127.0.0.2\r\n");
  const std::string fromTwo = Curl("--interface 127.0.0.2 -u root:del", "/ADMIN");
  EXPECT_EQ(StatusLine(fromTwo), "HTTP/1.0 200 OK") << fromTwo;
  EXPECT_NE(fromTwo.find("AdminSelectOption"), std::string::npos);
  const std::string fromOne = Curl("--interface 127.0.0.1 -u root:del", "/ADMIN");
  EXPECT_EQ(StatusLine(fromOne), "HTTP/1.0 403 Forbidden");
  EXPECT_NE(fromOne.find("ERROR:  Connection not allowed from 127.0.0.1."), std::string::npos) << fromOne;
  EXPECT_EQ(StatusLine(Curl("--interface 127.0.0.2 -u root:wrong", "/ADMIN")), "HTTP/1.0 401 Auth Required");

  // The index form's image button and option reach the status page's handler.
  const std::string status = Curl("--interface 127.0.0.2 -u root:del", "/ADMIN/STATUS");
  const std::string chosen = Curl("--interface 127.0.0.2 -u root:del "
                                  "--data 'AdminOption=Status&AdminSelectOption.x=5&AdminSelectOption.y=9'",
                                  "/ADMIN");
  EXPECT_EQ(StatusLine(chosen), StatusLine(status));
  EXPECT_EQ(chosen.find("AdminSelectOption"), std::string::npos) << "the index came back";
  EXPECT_EQ(Header(chosen, "Content-Type"), Header(status, "Content-Type"));
}

TEST_F(AdminFrameProcess, IndexInABrowser) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  WriteIni("AdminUser=root\r\nAdminPasswordModify=mod\r\n");
  StartGateway();
  const webtest::BrowserRun run = RunBrowser("admin_steps.js", "{\"user\":\"root\",\"password\":\"mod\"}");
  for (const char* step : {"index", "choose-status", "refused-without-login"}) {
    const std::vector<std::string> lines = run.Of(step);
    ASSERT_FALSE(lines.empty()) << step << "\n" << run.output;
    EXPECT_EQ(linktest::JsonField(lines.back(), "ok"), "true") << lines.back();
  }
  EXPECT_EQ(linktest::JsonField(run.Of("index").front(), "title"), "QivSMS Administration");
  EXPECT_EQ(run.Of("choose-status").front().find("Select"), std::string::npos) << "the index came back";
}

}  // namespace

namespace {

// A list page with nothing to list shows its frame and nothing else: no
// stray text (a lone "." was once reported) where the entries would be.
TEST_F(AdminFrameProcess, EmptyListPagesShowNoStrayText) {
  WriteIni("AdminUser=root\r\nAdminPasswordDelete=del\r\nWebAuth=No\r\n");
  StartGateway();
  ASSERT_EQ(StatusLine(Curl("--data 'DListName=x&DListAction=Add'", "/DLists")).substr(9, 3), "200");
  for (const char* path :
       {"/ADMIN/USERS", "/ADMIN/SMSUSERS", "/DLists", "/AddrBook", "/DLists?DListName=x&DListAction=Open"}) {
    for (const char* agent : {"", "Mozilla/5.0"}) {
      SCOPED_TRACE(std::string(path) + " " + agent);
      const std::string answer = Curl("-u root:del -A '" + std::string(agent) + "'", path);
      ASSERT_EQ(StatusLine(answer).substr(9, 3), "200") << answer.substr(0, 300);
      // The text between the tags of the body, lines of blanks left out.
      std::string body = Body(answer);
      body = body.substr(std::min(body.size(), body.find("<BODY")));
      std::string text;
      bool inTag = false;
      for (const char c : body) {
        if (c == '<') inTag = true;
        if (!inTag) text.push_back(c);
        if (c == '>') inTag = false;
      }
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(" \t\r"));
        EXPECT_NE(line, ".");
        EXPECT_FALSE(line.starts_with(".")) << line;
      }
    }
  }
}

}  // namespace
