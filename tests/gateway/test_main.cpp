// Acceptance tests of the gateway process: the built program Tarsks is run on
// a fresh data folder with free ports, and its status area, listeners, stop
// paths, single-instance guard, service host restart and trace lines are
// checked from outside, as the configuration program and clients see them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/frame/status_area.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/wap_push_requests.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/status_area.h"
#include "platform/unique_fd.h"
#include "shared/http/http_server_request.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/program_run.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartWait = 30s;  // sanitized builds start slowly on a busy machine
constexpr auto kStopWait = 30s;
const char* const kTitle = "Qiv SMS/MMS Gateway v2026.12.12";

std::string Bin(const char* program) {
  const char* bin = std::getenv("TARSK_BIN");
  return std::string(bin ? bin : "bin") + "/" + program;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// A TCP listener on a port the system chose, for "busy port" cases; Port()
// alone (closing it again) finds a free port.
UniqueFd Listen(uint16_t port = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 4) != 0)
    return UniqueFd();
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

uint16_t FreePort() {
  UniqueFd fd = Listen();
  return PortOf(fd.get());
}

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  return fd;
}

// What the web port answers a request with no parameters while the menu is
// off (every test's TARSK.INI says WebMenu=No): proof that it serves requests.
constexpr const char* kWebAnswer = "HTTP/1.0 400 Bad Request";

// Sends a request and reads the answer until the server closes (bounded).
std::string HttpGet(uint16_t port) {
  UniqueFd fd = Connect(port);
  if (!fd.valid()) return "";
  std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  std::string answer;
  char buffer[1024];
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

using Child = test_support::ProgramRun;

// A program run as the only process of a new session whose controlling
// terminal is a pseudo-terminal, as from a terminal window; HangUp() closes
// the window. The terminal's output is read as it comes, so no write blocks.
class TerminalSession {
 public:
  TerminalSession() = default;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() {
    HangUp();
    if (pid_ > 0) test_support::StopChild(pid_, SIGKILL, 10s);
  }

  bool Start(const std::vector<std::string>& argv, const std::string& dataDir) {
    master_.reset(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    char slave[128] = {};
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0 ||
        ::ptsname_r(master_.get(), slave, sizeof slave) != 0)
      return false;
    ::fcntl(master_.get(), F_SETFL, O_NONBLOCK);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave, O_RDWR);
      if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
      for (int std = 0; std < 3; ++std) ::dup2(fd, std);
      if (fd > 2) ::close(fd);
      ::setenv("TARSK_DATA", dataDir.c_str(), 1);
      test_support::ExecArgv(argv);
    }
    return true;
  }
  pid_t pid() const { return pid_; }
  // Takes what the programs wrote to the terminal.
  void Pump() {
    char buffer[4096];
    ssize_t n;
    while (master_ && (n = ::read(master_.get(), buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<size_t>(n));
  }
  const std::string& output() const { return output_; }
  void HangUp() { master_.reset(); }
  // The exit code once the session's process has ended within limit, else -2000.
  int Wait(std::chrono::milliseconds limit) {
    int status = 0;
    if (pid_ <= 0 || !test_support::ReapedWithin(pid_, limit, status)) return -2000;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }

 private:
  UniqueFd master_;
  pid_t pid_ = -1;
  std::string output_;
};

// The processes whose parent is pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile("/proc/" + name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class GatewayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempFolder("main");
    ASSERT_FALSE(dir_.empty());
    webPort_ = FreePort();
    smppPort_ = FreePort();
  }
  void TearDown() override {
    for (auto& c : children_) c->Kill();
    children_.clear();
    // A gateway killed here or by the test leaves its status area behind.
    if (!dir_.empty()) StatusArea::Remove(kGatewayStatusAreaName, dir_);
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      std::cerr << "data folder kept: " << dir_ << "\n" << ReadFile(dir_ + "out.txt");
    }
  }

  void WriteIni(const std::string& extra = "") {
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebMenu=No\r\nWebPort=" << webPort_ << "\r\nSMPPPort=" << smppPort_ << "\r\n"
        << extra;
  }
  Child& Start(std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {Bin("Tarsks")};
    children_.push_back(std::make_unique<Child>());
    EXPECT_TRUE(children_.back()->Start(argv, dir_, dir_ + "out.txt"));
    return *children_.back();
  }
  // The status area as the configuration program opens it; valid once the
  // gateway created it and opened its web listener.
  bool OpenArea(StatusArea& area) {
    return area.Open(kGatewayStatusAreaName, kGatewayStatusAreaSize, dir_) && area.Get(kStatusWebStarted) == 1;
  }
  // Ready once the start report of the starts-th run is written and the area
  // is open (a crashed run's area may still show its old bytes until then).
  bool WaitReady(StatusArea& area, size_t starts = 1) {
    return WaitUntil([&] { return CountOf(EventLog(), " service started.") >= starts; }, kStartWait) &&
           WaitUntil([&] { return OpenArea(area) || (area.Close(), false); }, kStartWait);
  }
  std::string EventLog() { return ReadFile(dir_ + "EVENTLOG.LOG"); }
  std::string DebugLog() { return ReadFile(dir_ + "Logs/SMSDEBUG.LOG"); }
  // The WAP push listener opens after the start report: true once the trace
  // shows it listening, false once it shows UDP 2948 could not be bound,
  // nothing when neither comes.
  std::optional<bool> WapPushListening() {
    constexpr const char* kActive = "] main:  Listen for MMS Notifications over IP active\r\n";
    constexpr const char* kBindFailed = " binding to UDP Server socket 2948 ";
    std::string log;
    auto has = [&](const char* text) { return log.find(text) != std::string::npos; };
    if (!WaitUntil([&] { return (log = DebugLog(), has(kActive) || has(kBindFailed)); }, kStartWait)) return std::nullopt;
    return has(kActive);
  }
  // Waits for the WAP push listener; false, with the gateway stopped, when
  // UDP 2948 is taken on this machine (the caller skips).
  bool WapPushListenerUp(Child& gw) {
    const std::optional<bool> listening = WapPushListening();
    EXPECT_TRUE(listening.has_value()) << DebugLog();
    if (listening.value_or(false)) return true;
    gw.Signal(SIGTERM);
    EXPECT_EQ(gw.Wait(kStopWait), 0);
    return false;
  }
  // Received files kept whole (".SMS"): nothing took them.
  std::vector<std::string> KeptInboundFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "SMS-IN", ec))
      if (e.path().extension() == ".SMS") files.push_back(e.path().string());
    return files;
  }
  std::string Output() { return ReadFile(dir_ + "out.txt"); }

  std::string dir_;
  uint16_t webPort_ = 0, smppPort_ = 0;
  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(GatewayProcess, StartsPublishesStatusAnswersAndRefusesASecondInstance) {
  WriteIni();
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));

  EXPECT_EQ(area.size(), 512u);
  EXPECT_EQ(area.Get(kStatusStopRequest), 0);
  EXPECT_EQ(area.Get(kStatusWebStarted), 1);
  EXPECT_EQ(area.Get(kStatusWebPortFailed), 0);
  EXPECT_EQ(area.Get(kStatusSmppPortFailed), 0);
  for (size_t i = 5; i < 512; ++i) ASSERT_EQ(area.Get(i), 0) << "byte " << i;
  const bool smpp = area.Get(kStatusSmppStarted) == 1;

  std::string answer = HttpGet(webPort_);
  EXPECT_EQ(answer.rfind(kWebAnswer, 0), 0u) << answer;
  EXPECT_NE(answer.find("Unknown Request"), std::string::npos) << answer;
  EXPECT_EQ(RunCommand("timeout 20 curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" +
                       std::to_string(webPort_) + "/'"),
            "400");
  if (smpp) {
    EXPECT_TRUE(Connect(smppPort_).valid());
  }

  std::string started = std::string(kTitle) + " service started.  Using web port " + std::to_string(webPort_) + ".";
  if (smpp) started += "  Using SMPP port " + std::to_string(smppPort_) + ".";
  EXPECT_NE(EventLog().find("\tInformation\tQivSMS\t" + started + "\n"), std::string::npos) << EventLog();

  // A second instance is refused and leaves the first alone.
  std::string secondOut = dir_ + "second.txt";
  Child second;
  ASSERT_TRUE(second.Start({Bin("Tarsks")}, dir_, secondOut));
  EXPECT_EQ(second.Wait(kStopWait), 255);
  EXPECT_NE(ReadFile(secondOut).find(std::string(kTitle) + " is already active on this workstation.\n"),
            std::string::npos)
      << ReadFile(secondOut);
  EXPECT_TRUE(gw.Running());
  EXPECT_EQ(area.Get(kStatusWebStarted), 1);
  EXPECT_EQ(HttpGet(webPort_).rfind(kWebAnswer, 0), 0u);

  // SIGTERM: an orderly stop.
  area.Close();
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
  EXPECT_NE(Output().find("Shutdown complete!\n"), std::string::npos);
  EXPECT_NE(EventLog().find(std::string(kTitle) + " service stopped."), std::string::npos);
  EXPECT_FALSE(StatusArea::IsActive(kGatewayStatusAreaName, dir_));
}

TEST_F(GatewayProcess, TraceLinesHaveTheExactFormat) {
  WriteIni();
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  HttpGet(webPort_);
  area.Close();
  gw.Signal(SIGTERM);
  ASSERT_EQ(gw.Wait(kStopWait), 0);

  std::string log = DebugLog();
  std::regex line(R"(\d\d:\d\d:\d\d:\d\d\d \[\d+\] [^:\r\n]+:  [^\r\n]*\r)");
  std::istringstream in(log);
  std::string l;
  int lines = 0;
  while (std::getline(in, l)) {
    ++lines;
    EXPECT_TRUE(std::regex_match(l, line)) << "line: " << l;
  }
  EXPECT_GE(lines, 3);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[0\] main:  )" + std::string("Qiv SMS/MMS Gateway v2026\\.12\\.12") +
                                                R"( Web server started on port number )" +
                                                std::to_string(webPort_) + "\r\n")))
      << log;
  // The connection thread traces under its own number.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[[1-9]\d*\] ThreadProcessConnection:  Processing connection from 127\.0\.0\.1\.\.\.)")));
  EXPECT_NE(log.find("[0] main:  Shutdown:  Closing log files\r\n"), std::string::npos);
}

TEST_F(GatewayProcess, StartsAgainAfterKillNine) {
  WriteIni();
  Child& first = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  area.Close();
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait(kStopWait), -1000 - SIGKILL);

  // The lock died with the process: a new start is not refused.
  EXPECT_FALSE(StatusArea::IsActive(kGatewayStatusAreaName, dir_));
  Child& second = Start();
  ASSERT_TRUE(WaitReady(area, 2)) << Output();
  EXPECT_EQ(area.Get(kStatusStopRequest), 0);  // zeroed again, whatever the crashed run left
  EXPECT_EQ(HttpGet(webPort_).rfind(kWebAnswer, 0), 0u);
  area.Close();
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(kStopWait), 0);
}

TEST_F(GatewayProcess, StopsWhenAnotherProcessSetsByteZero) {
  WriteIni();
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  area.Set(kStatusStopRequest, 1);
  area.Close();
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
  EXPECT_NE(Output().find("Shutdown complete!\n"), std::string::npos);
}

// That a trigger not newer leaves the loop running pass after pass is
// checked on the loop itself (test_main_loop), where passes can be counted.
TEST_F(GatewayProcess, RestartsForANewerConfigurationTrigger) {
  WriteIni("ConfigurationUpdateTriggerRestart=20260101000000\r\n");
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  const std::string ini = dir_ + "TARSK.INI";
  EXPECT_EQ(area.Get(kStatusStopRequest), 0);

  ASSERT_TRUE(IniWriteProfileString(ini.c_str(), "TARSK", "ConfigurationUpdateTriggerRestart", "20260101000001"));
  // The stop is announced in the status area before the process ends.
  EXPECT_TRUE(WaitUntil([&] { return area.Get(kStatusStopRequest) == 1 || !gw.Running(); }, kStopWait));
  area.Close();
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
  EXPECT_NE(DebugLog().find("] main:  Restarting for configuration update\r\n"), std::string::npos);
}

TEST_F(GatewayProcess, ServiceHostStartsItAgainAfterTheRestartTrigger) {
  if (!fs::exists(Bin("Tarsknt"))) GTEST_SKIP() << "the service host is not built";
  WriteIni();
  Child& host = Start({Bin("Tarsknt"), Bin("Tarsks")});
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  area.Close();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(EventLog(), " service started.") == 1; }, kStartWait));

  ASSERT_TRUE(IniWriteProfileString((dir_ + "TARSK.INI").c_str(), "TARSK", "ConfigurationUpdateTriggerRestart",
                                    "20990101000000"));
  EXPECT_TRUE(WaitUntil([&] { return CountOf(EventLog(), " service started.") == 2; }, kStartWait)) << EventLog();
  EXPECT_EQ(CountOf(EventLog(), " service stopped."), 1u);
  ASSERT_TRUE(WaitReady(area, 2));
  EXPECT_EQ(HttpGet(webPort_).rfind(kWebAnswer, 0), 0u);
  area.Close();

  // The new run took the new trigger as its own: no further restart.
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(kStopWait), 0) << Output();
  EXPECT_EQ(CountOf(EventLog(), " service started."), 2u);
  EXPECT_EQ(CountOf(EventLog(), " service stopped."), 2u);
}

// A service host started while a gateway already runs on the data folder: the
// gateway it starts refuses again and again, so the host gives up with 1 and
// says why, and the running gateway is left alone.
TEST_F(GatewayProcess, ServiceHostGivesUpWhileAnotherInstanceRuns) {
  if (!fs::exists(Bin("Tarsknt"))) GTEST_SKIP() << "the service host is not built";
  WriteIni();
  Child& running = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  Child host;
  ASSERT_TRUE(host.Start({Bin("Tarsknt"), Bin("Tarsks")}, dir_, dir_ + "host.txt"));
  EXPECT_EQ(host.Wait(kStopWait * 2), 1);
  const std::string said = ReadFile(dir_ + "host.txt");
  EXPECT_EQ(CountOf(said, std::string(kTitle) + " is already active on this workstation.\n"), 3u) << said;
  EXPECT_NE(said.find("another instance of it is active; giving up"), std::string::npos) << said;
  EXPECT_TRUE(running.Running());
  EXPECT_EQ(area.Get(kStatusWebStarted), 1);
  EXPECT_EQ(HttpGet(webPort_).rfind(kWebAnswer, 0), 0u);
  area.Close();
  running.Signal(SIGTERM);
  EXPECT_EQ(running.Wait(kStopWait), 0);
}

// An SMPP port that cannot be had: taken by another program, or a number
// that would wrap onto another port. Either way the gateway reports it and
// runs on without that listener.
TEST_F(GatewayProcess, UnusableSmppPortIsReportedAndTheGatewayRuns) {
  UniqueFd taken = Listen();
  struct Case {
    std::string port;
  } cases[] = {{std::to_string(PortOf(taken.get()))}, {"70000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("SMPPPort=" + c.port);
    fs::remove(dir_ + "EVENTLOG.LOG");
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nWebMenu=No\r\nWebPort=" << webPort_ << "\r\nSMPPPort=" << c.port << "\r\n";
    Child& gw = Start();
    StatusArea area;
    ASSERT_TRUE(WaitReady(area));
    if (EventLog().find("SMPP server not started") == std::string::npos && area.Get(kStatusSmppPortFailed) == 0) {
      area.Close();
      gw.Signal(SIGTERM);
      gw.Wait(kStopWait);
      GTEST_SKIP() << "the SMPP library is not usable in this build";
    }
    EXPECT_EQ(area.Get(kStatusSmppPortFailed), 1);
    EXPECT_EQ(area.Get(kStatusSmppStarted), 0);
    EXPECT_NE(EventLog().find("\tError\tQivSMS\tSMPP server not started, unable to allocate port " + c.port + "\n"),
              std::string::npos)
        << EventLog();
    // Everything else still started.
    EXPECT_EQ(HttpGet(webPort_).rfind(kWebAnswer, 0), 0u);
    area.Close();
    gw.Signal(SIGTERM);
    EXPECT_EQ(gw.Wait(kStopWait), 0);
  }
}

TEST_F(GatewayProcess, BusyWebPortEndsTheStartWithMinusOne) {
  UniqueFd taken = Listen();
  const uint16_t port = PortOf(taken.get());
  std::ofstream(dir_ + "TARSK.INI", std::ios::trunc) << "[TARSK]\r\nWebPort=" << port << "\r\n";
  Child& gw = Start();
  const std::string report = std::string(kTitle) + " not started, unable to allocate web port " + std::to_string(port);
  ASSERT_TRUE(WaitUntil([&] { return EventLog().find(report) != std::string::npos; }, kStartWait)) << Output();
  StatusArea area;
  ASSERT_TRUE(area.Open(kGatewayStatusAreaName, kGatewayStatusAreaSize, dir_));
  EXPECT_EQ(area.Get(kStatusWebPortFailed), 1);
  EXPECT_EQ(area.Get(kStatusWebStarted), 0);
  area.Close();
  // It pauses before it exits (so a service host does not spin); a stop cuts the pause.
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(kStopWait), 255);
  EXPECT_NE(EventLog().find("\tError\tQivSMS\t" + report + "\n"), std::string::npos);
  // The console names the busy port too.
  EXPECT_NE(Output().find("main: Error 98 from socket bind (port " + std::to_string(port) + ")\n"), std::string::npos)
      << Output();
}

// Closing the terminal (a hang-up) stops the service host and the gateway in
// order, whether the gateway runs under the host (as `make run` starts it) or
// alone: both end within seconds, the status area is gone, the ports are free.
TEST_F(GatewayProcess, ClosingTheTerminalStopsHostAndGateway) {
  if (!fs::exists(Bin("Tarsknt"))) GTEST_SKIP() << "the service host is not built";
  struct Case {
    const char* what;
    bool underHost;
  } cases[] = {{"Tarsknt running Tarsks", true}, {"Tarsks alone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ + "EVENTLOG.LOG");
    WriteIni();
    TerminalSession terminal;
    ASSERT_TRUE(terminal.Start(c.underHost ? std::vector<std::string>{Bin("Tarsknt"), Bin("Tarsks")}
                                           : std::vector<std::string>{Bin("Tarsks")},
                               dir_));
    StatusArea area;
    ASSERT_TRUE(WaitUntil([&] { return terminal.Pump(), CountOf(EventLog(), " service started.") == 1; }, kStartWait))
        << terminal.output();
    ASSERT_TRUE(WaitUntil([&] { return terminal.Pump(), OpenArea(area) || (area.Close(), false); }, kStartWait));
    area.Close();
    std::vector<pid_t> programs{terminal.pid()};
    if (c.underHost) {
      std::vector<pid_t> gateway = ChildrenOf(terminal.pid());
      ASSERT_EQ(gateway.size(), 1u) << "the host runs one gateway";
      programs.push_back(gateway[0]);
    }

    terminal.HangUp();
    EXPECT_EQ(terminal.Wait(kStopWait), 0);
    EXPECT_TRUE(WaitUntil([&] { return std::all_of(programs.begin(), programs.end(), ProcessGone); }, kStopWait));
    EXPECT_EQ(CountOf(EventLog(), " service stopped."), 1u) << "not an orderly stop: " << EventLog();
    EXPECT_FALSE(StatusArea::IsActive(kGatewayStatusAreaName, dir_));
    EXPECT_FALSE(fs::exists("/dev/shm" + StatusArea::ObjectName(kGatewayStatusAreaName, dir_)));
    EXPECT_TRUE(Listen(webPort_).valid()) << "web port still held";
    EXPECT_TRUE(Listen(smppPort_).valid()) << "SMPP port still held";
  }
}

// --help: the usage on standard output, and nothing started or created.
TEST_F(GatewayProcess, HelpPrintsTheUsageAndStartsNothing) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    Child& gw = Start({Bin("Tarsks"), option});
    EXPECT_EQ(gw.Wait(kStopWait), 0);
  }
  EXPECT_EQ(CountOf(Output(), "usage: Tarsks\n"), 2u) << Output();
  EXPECT_FALSE(fs::exists(dir_ + "TARSK.INI"));
  EXPECT_FALSE(fs::exists(dir_ + "Q"));
  EXPECT_FALSE(StatusArea::IsActive(kGatewayStatusAreaName, dir_));
  EXPECT_FALSE(fs::exists("/dev/shm" + StatusArea::ObjectName(kGatewayStatusAreaName, dir_)));
}

TEST_F(GatewayProcess, SslListenersWithACertificate) {
  // A self-signed server certificate where Halvec looks for it.
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + dir_ +
      "SSL.KEY' -out '" + dir_ + "SSL.CRT' >/dev/null 2>&1 && chmod 600 '" + dir_ + "SSL.KEY'");
  ASSERT_TRUE(fs::exists(dir_ + "SSL.CRT"));
  const uint16_t webSsl = FreePort(), smppSsl = FreePort();
  // WebPort empty and WebPortSSL set: only the SSL web listener opens.
  std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
      << "[TARSK]\r\nDebug=Yes\r\nWebMenu=No\r\nWebPortSSL=" << webSsl << "\r\nSMPPPort=" << smppPort_
      << "\r\nSMPPPortSSL=" << smppSsl << "\r\n";
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area)) << Output();
  EXPECT_EQ(area.Get(kStatusWebStarted), 1);
  EXPECT_EQ(area.Get(kStatusWebPortFailed), 0);

  const std::string code = RunCommand("timeout 20 curl -sk -o /dev/null -w '%{http_code}' https://127.0.0.1:" +
                               std::to_string(webSsl) + "/");
  EXPECT_EQ(code, "400");
  std::string started = std::string(kTitle) + " service started.  Using web SSL port " + std::to_string(webSsl) + ".";
  if (area.Get(kStatusSmppStarted) == 1) {
    EXPECT_TRUE(Connect(smppSsl).valid());
    started += "  Using SMPP port " + std::to_string(smppPort_) + ".  Using SMPP SSL port " + std::to_string(smppSsl) + ".";
  }
  EXPECT_NE(EventLog().find(started + "\n"), std::string::npos) << EventLog();
  EXPECT_NE(DebugLog().find("] main:  SSL Web server started on port number " + std::to_string(webSsl) + "\r\n"),
            std::string::npos);

  area.Close();
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
}

// A stop while a client holds a connection open and the UDP receiver waits:
// every thread ends and the process exits in order.
TEST_F(GatewayProcess, StopsWithAnIdleClientAndTheUdpReceiver) {
  WriteIni("ListenMMSNotificationIP=Yes\r\n2WaySMSThreadCount=2\r\nModem1=SMPP - 127.0.0.1:1\r\n"
           "[SMPP - 127.0.0.1:1]\r\nThreadCount=2\r\n");
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  area.Close();
  UniqueFd idle = Connect(webPort_);
  ASSERT_TRUE(idle.valid());
  ASSERT_TRUE(WaitUntil([&] { return DebugLog().find("Processing connection from") != std::string::npos; }, kStartWait));
  EXPECT_TRUE(WapPushListening().has_value()) << DebugLog();
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
  EXPECT_NE(Output().find("Shutdown complete!\n"), std::string::npos);
}

TEST_F(GatewayProcess, WapPushDatagramsBecomeInboundFilesOnlyWhileListening) {
  // Off: no socket, no receiver thread.
  WriteIni();
  {
    Child& gw = Start();
    StatusArea area;
    ASSERT_TRUE(WaitReady(area));
    area.Close();
    gw.Signal(SIGTERM);
    EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
    EXPECT_EQ(DebugLog().find("MMS Notifications over IP"), std::string::npos);
    EXPECT_EQ(DebugLog().find("ThreadReceiveWAPPushUDP"), std::string::npos);
  }
  // On: a datagram to port 2948 becomes an inbound file, and a stop ends it all.
  WriteIni("ListenMMSNotificationIP=Yes\r\n");
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area, 2));
  area.Close();
  if (!WapPushListenerUp(gw)) GTEST_SKIP() << "UDP port 2948 is taken on this machine";
  int status = 0;
  RunCommand("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
             "s.sendto(bytes.fromhex('010600'), ('127.0.0.1', 2948))\"",
             &status);
  ASSERT_EQ(status, 0);
  // The inbound threads take the ".in" and, with nothing to take the push
  // (ReceiveMMS off, no 2-way command), keep it whole as ".SMS".
  ASSERT_TRUE(WaitUntil([&] { return KeptInboundFiles().size() == 1; }, kStartWait));
  EXPECT_EQ(ReadFile(KeptInboundFiles()[0]), "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=010600\r\n");
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
}

// A service indication pushed to 127.0.0.1 by the push request (from this
// process's push socket on 9200) comes back through the gateway's receiver
// and, taken by nothing, is kept whole as a received file.
TEST_F(GatewayProcess, PushedIndicationComesBackThroughTheReceiver) {
  WriteIni("ListenMMSNotificationIP=Yes\r\n");
  Child& gw = Start();
  StatusArea area;
  ASSERT_TRUE(WaitReady(area));
  area.Close();
  if (!WapPushListenerUp(gw)) GTEST_SKIP() << "UDP port 2948 is taken on this machine";
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse("GET /?PhoneNumber=127.0.0.1&WAPURL=a.b/&Text=back HTTP/1.0\r\n\r\n", "127.0.0.1"));
  WebRequestContext context;
  context.request = &request;
  context.clientAddress = "127.0.0.1";
  SubmitParameters p;
  ASSERT_TRUE(ReadSubmitParameters(context, p));
  WAPURLPushSubmission(context, p);
  EXPECT_FALSE(context.answered());
  ASSERT_TRUE(WaitUntil([&] { return KeptInboundFiles().size() == 1; }, kStartWait));
  const std::string text = ReadFile(KeptInboundFiles()[0]);
  // The PDU whole: transaction id, push, headers, the indication with its text "back".
  const std::regex expected("\\[SMS-IN\\]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\n"
                            "Data=[0-9A-F]{2}06" "0403AE81EA" "02056A0045C60C03612E622F00" "01036261636B00" "0101\r\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(kStopWait), 0) << Output();
}

}  // namespace
