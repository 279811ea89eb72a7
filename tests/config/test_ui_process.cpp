// The configuration program as a process, asked with curl: the printed
// address and its file, the token that opens a session and the many that do
// not, the rules every request passes (the Host, cross-site fetches, the
// cookie, a change's anti-forgery header and Origin) with nothing done for a
// refused one, the loopback-only socket, a program text that stays text, the
// port rules, the end on SIGTERM, and the restart on another program's
// trigger within a second, keeping the address.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "shared/frame/product_title.h"
#include "tests/config/ui_process.h"

namespace {

using configtest::CurlAnswer;
using configtest::Programs;
using configtest::Quote;
using configtest::WaitFor;

const std::string kGuard[] = {
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'",
    "X-Content-Type-Options: nosniff",
    "Referrer-Policy: no-referrer",
    "Cache-Control: no-store",
};

class UiProcessTest : public configtest::UiProcess {
 protected:
  void SetUp() override {
    UiProcess::SetUp();
    MakeUiPrograms(Programs::kStandIns);
    std::ofstream(data_.path() + "TARSK.INI") << kIni;
  }
  std::string Ini() const { return configtest::ReadFile(data_.path() + "TARSK.INI"); }
  // One connection listed: leaving the connections page asks nothing.
  static constexpr const char* kIni = "; kept\r\n[TARSK]\r\nUnknownKey=stays\r\nModem1=COM1:\r\n[Other]\r\nX=1\r\n";
};

TEST_F(UiProcessTest, TheAddressOpensASessionAndNothingElseDoes) {
  ASSERT_TRUE(StartTarsk()) << Output();
  const std::string address = Address();
  EXPECT_TRUE(std::regex_match(address, std::regex("http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{64}"))) << address;
  const std::string urlFile = data_.path() + "Private/TARSKUI.URL";
  EXPECT_EQ(configtest::ReadFile(urlFile), "Configuration: " + address + "\n");
  struct stat st;
  ASSERT_EQ(::stat(urlFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No session: the page says where the address is.
  const CurlAnswer refused = Curl(Base() + "/state");
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("Open the address the configuration program printed"), std::string::npos);
  EXPECT_EQ(refused.body.find("\"sheet\""), std::string::npos);
  for (const std::string& line : kGuard) EXPECT_TRUE(refused.Has(line)) << line;

  // A thousand wrong tokens: no cookie for any of them.
  const std::string list = data_.path() + "wrong.txt";
  {
    std::ofstream out(list);
    const std::string token = address.substr(address.find("token=") + 6);
    for (int i = 0; i < 1000; ++i) {
      std::string wrong = token;
      wrong[static_cast<size_t>(i % 64)] = wrong[static_cast<size_t>(i % 64)] == 'a' ? 'b' : 'a';
      out << "url = \"" << Base() << "/?token=" << (i % 10 == 0 ? std::string() : wrong) << (i % 7 == 0 ? "0" : "")
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::string codes =
      RunCommand("curl -s -m 120 -K " + Quote(list) + " -D - -w '%{http_code}\\n' | grep -c -i '^set-cookie' || true");
  EXPECT_EQ(codes, "0\n");
  const std::string statuses = RunCommand("curl -s -m 120 -K " + Quote(list) + " -w '%{http_code}\\n' | sort | uniq -c");
  EXPECT_TRUE(std::regex_search(statuses, std::regex("^ *1000 403\n$"))) << statuses;

  // The right one: the cookie, and the address bar loses the token.
  const CurlAnswer login = Curl(address);
  EXPECT_EQ(login.status, 303);
  EXPECT_TRUE(login.Has("Location: /"));
  EXPECT_TRUE(std::regex_search(login.head, std::regex("Set-Cookie: TARSKUI=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict\r\n")))
      << login.head;
  ASSERT_TRUE(Login());
  const CurlAnswer page = Curl(Base() + "/", WithSession());
  EXPECT_EQ(page.status, 200);
  for (const std::string& line : kGuard) EXPECT_TRUE(page.Has(line)) << line;
  EXPECT_EQ(State().status, 200);
  EXPECT_EQ(Curl(Base("localhost") + "/state", WithSession()).status, 200);

  // Requests naming another host, or fetched by another site, are refused.
  EXPECT_EQ(Curl(Base() + "/state", WithSession() + " -H 'Host: evil.example'").status, 403);
  EXPECT_EQ(Curl(Base() + "/state", WithSession() + " -H 'Host: 127.0.0.1'").status, 403);
  EXPECT_EQ(Curl(Base() + "/state", WithSession() + " -H 'Sec-Fetch-Site: cross-site'").status, 403);
  EXPECT_EQ(Curl(Base() + "/ui/app.js", WithSession() + " -H 'Origin: http://evil.example'").status, 403);
  EXPECT_EQ(Curl(Base() + "/ui/app.js", WithSession()).status, 200);
}

TEST_F(UiProcessTest, RefusedChangesChangeNothing) {
  ASSERT_TRUE(StartTarsk()) << Output();
  ASSERT_TRUE(Login());
  // The sample page is after the program's five own pages.
  const std::string toSample = "window=sheet&action=tab&value=5";
  const std::string edit = "window=sheet&page=5&action=change&control=SampleSetting&value=forged";
  const struct {
    const char* what;
    std::string extra;
  } refusals[] = {
      {"no anti-forgery header", WithSession()},
      {"a wrong one", WithSession() + " -H 'X-Tarsk-CSRF: 0123'"},
      {"a foreign Origin", WithForgeryGuard() + " -H 'Origin: http://evil.example'"},
      {"an Origin on another port", WithForgeryGuard() + " -H " + Quote("Origin: http://127.0.0.1:" + std::to_string(Port() + 1))},
      {"no session", " -H " + Quote("X-Tarsk-CSRF: " + csrf_)},
      {"another Host", WithForgeryGuard() + " -H 'Host: evil.example'"},
      {"a cross-site fetch", WithForgeryGuard() + " -H 'Sec-Fetch-Site: cross-site'"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Curl(Base() + "/event", r.extra + " --data " + Quote(toSample)).status, 403);
  }
  EXPECT_EQ(Field(State().body, "active"), "0");  // the start page: Modem1 is set
  // Accepted: the page's own Origin, by either name.
  ASSERT_EQ(Curl(Base("localhost") + "/event", WithForgeryGuard() + " -H " +
                                                   Quote("Origin: http://localhost:" + std::to_string(Port())) +
                                                   " --data " + Quote(toSample))
                .status,
            200);
  EXPECT_EQ(Field(State().body, "active"), "5");
  for (const auto& r : refusals) EXPECT_EQ(Curl(Base() + "/event", r.extra + " --data " + Quote(edit)).status, 403);
  for (const auto& r : refusals)
    EXPECT_EQ(Curl(Base() + "/event", r.extra + " --data " + Quote("window=sheet&action=ok")).status, 403);
  EXPECT_EQ(State().body.find("forged"), std::string::npos);
  EXPECT_EQ(Ini(), kIni);
  EXPECT_FALSE(Exited());
}

TEST_F(UiProcessTest, OnlyTheLoopbackAddressListens) {
  ASSERT_TRUE(StartTarsk()) << Output();
  int exitCode = 0;
  (void)Curl("http://127.0.0.2:" + std::to_string(Port()) + "/state", "", &exitCode);
  EXPECT_EQ(exitCode, 7);  // connection refused
  for (const net::InterfaceAddress& a : net::InterfaceAddresses(AF_INET)) {
    const std::string text = a.address.Text();
    if (text.rfind("127.", 0) == 0) continue;
    (void)Curl("http://" + text + ":" + std::to_string(Port()) + "/state", "", &exitCode);
    EXPECT_EQ(exitCode, 7) << text;
  }
}

TEST_F(UiProcessTest, AProgramTextStaysText) {
  ASSERT_TRUE(StartTarsk()) << Output();
  ASSERT_TRUE(Login());
  ASSERT_EQ(Act("window=sheet&action=tab&value=5").status, 200);
  const std::string markup = "<img src=x onerror=alert(1)>";
  ASSERT_EQ(Act("window=sheet&page=5&action=change&control=SampleSetting&value=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E").status, 200);
  const CurlAnswer box = Act("window=sheet&page=5&action=click&control=SampleCheck");
  ASSERT_EQ(box.status, 200);
  // The box is up, its text escaped in the view: no markup anywhere in it.
  EXPECT_NE(box.body.find("\"kind\":\"box\""), std::string::npos) << box.body;
  EXPECT_NE(box.body.find("\\\"\\u003cimg src=x onerror=alert(1)\\u003e\\\""), std::string::npos) << box.body;
  EXPECT_EQ(box.body.find('<'), std::string::npos);
  const std::string window = Field(box.body.substr(box.body.find("\"windows\"")), "id");
  ASSERT_EQ(Act("window=" + window.substr(1, window.size() - 2) + "&action=answer&value=ok").status, 200);
  EXPECT_EQ(State().body.find("\"kind\":\"box\""), std::string::npos);
  (void)markup;
}

TEST_F(UiProcessTest, PortRules) {
  ASSERT_TRUE(StartTarsk()) << Output();
  const int taken = Port();
  // Another copy asking for the same port by name: an error, exit -1.
  const pid_t first = tarsk_;
  tarsk_ = -1;
  EXPECT_FALSE(StartTarsk({}, std::to_string(taken)));
  EXPECT_EQ(WaitExit(), 255);
  EXPECT_NE(Output().find("Tarsk: cannot listen on 127.0.0.1:" + std::to_string(taken)), std::string::npos) << Output();
  EXPECT_EQ(Output().find("Configuration:"), std::string::npos);
  tarsk_ = first;
  // A port that is no port: the same.
  StopTarsk();
  EXPECT_FALSE(StartTarsk({}, "99999"));
  EXPECT_EQ(WaitExit(), 255);
}

TEST_F(UiProcessTest, SigtermEndsItWithoutSaving) {
  ASSERT_TRUE(StartTarsk()) << Output();
  ASSERT_TRUE(Login());
  ASSERT_EQ(Act("window=sheet&action=tab&value=5").status, 200);
  ASSERT_EQ(Act("window=sheet&page=5&action=change&control=SampleSetting&value=unsaved").status, 200);
  ASSERT_EQ(::kill(tarsk_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(Ini(), kIni);
}

TEST_F(UiProcessTest, AConfigurationFileThatCannotBeMadeIsReportedOnce) {
  ASSERT_EQ(std::remove((data_.path() + "PAVO.INI").c_str()), -1);  // not there yet
  ASSERT_EQ(::mkdir((data_.path() + "PAVO.INI").c_str(), 0755), 0);
  const std::string text = "The configuration file " + data_.path() +
                           "PAVO.INI cannot be created (something else of that name is in the way). Settings cannot "
                           "be read from it or saved.";
  // A switch prints it.
  ASSERT_FALSE(StartTarsk({"-STOPMMSSERVICE"}));
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_NE(Output().find("Tarsk: " + text + "\n"), std::string::npos) << Output();
  // The sheet shows it in a box before anything else.
  ASSERT_TRUE(StartTarsk()) << Output();
  ASSERT_TRUE(Login());
  const std::string view = State().body;
  EXPECT_NE(view.find("\"kind\":\"box\",\"title\":\"" + std::string(kProductTitle) + "\",\"text\":\"" + text + "\""),
            std::string::npos)
      << view;
}

TEST_F(UiProcessTest, AnotherProgramsRestartRequestStartsItAgainOnItsAddress) {
  ASSERT_TRUE(StartTarsk()) << Output();
  ASSERT_TRUE(Login());
  const std::string instance = Field(State().body, "instance");
  ASSERT_FALSE(instance.empty());
  const pid_t pid = tarsk_;
  // Written as another program writes it: a stamp greater than any so far.
  ASSERT_TRUE(IniWriteProfileString((data_.path() + "TARSK.INI").c_str(), "TARSK", "ConfigurationUpdateTriggerRestart",
                                    "20991231235959"));
  std::string now;
  EXPECT_TRUE(WaitFor(
      [&] {
        const CurlAnswer state = State();
        now = Field(state.body, "instance");
        return state.status == 200 && !now.empty() && now != instance;
      },
      std::chrono::seconds(5)));
  // The same process, the same address, the same session.
  EXPECT_FALSE(Exited());
  EXPECT_EQ(tarsk_, pid);
  EXPECT_EQ(Curl(Address()).status, 303);
  EXPECT_EQ(Field(Curl(Base() + "/", WithSession()).body, "x"), "");
  EXPECT_EQ(Act("window=sheet&action=tab&value=2").status, 200);
}

}  // namespace
