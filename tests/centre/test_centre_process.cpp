// Acceptance tests of the centre's program: Pavo is run on a fresh data
// folder (under its service host, beside the gateway where it matters) and
// its status area, listeners, stop paths, single-instance guard and files
// are checked from outside, as the gateway, the configuration program,
// browsers, mail clients and openssl see them. Ports are free high ones
// (the SMTP port never 25); one test takes the fixed default 8080.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/status_area.h"
#include "platform/unique_fd.h"
#include "shared/frame/product_title.h"
#include "shared/frame/status_area.h"
#include "shared/queue/alerts.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/program_run.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProgramRun;

namespace {

constexpr auto kStartWait = 60s;  // sanitized builds start slowly on a busy machine
constexpr auto kStopWait = 60s;
constexpr auto kRetryWait = 30s;  // a port freed is bound at the next try, 5 s apart

std::string Bin(const char* program) {
  const char* bin = std::getenv("TARSK_BIN");
  return std::string(bin ? bin : "bin") + "/" + program;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A port held by a listener of the test: busy for the program.
class HeldPort {
 public:
  HeldPort() {
    int port = 0;
    fd_.reset(test_support::BoundSocket(INADDR_ANY, 0, port));
    ::listen(fd_.get(), 4);
    port_ = static_cast<uint16_t>(port);
  }
  uint16_t port() const { return port_; }
  void Free() { fd_.reset(); }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

// The first line a TCP server sends on connecting (bounded).
std::string Greeting(uint16_t port) {
  return RunCommand("timeout 20 python3 -c 'import socket, sys; s = socket.create_connection((\"127.0.0.1\", " +
                    std::to_string(port) + "), 10); s.settimeout(10); sys.stdout.write(s.recv(200).decode())'");
}

std::string HttpStatus(const std::string& url) {
  return RunCommand("timeout 20 curl -sk -o /dev/null -w '%{http_code}' '" + url + "'");
}

class CentreProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The test reads the area, the event log and Pavodll's service state of
    // this folder, as the configuration program would.
    ::setenv("TARSK_DATA", dir_.path().c_str(), 1);
    DorvaneResetForTests();
    smtpPort_ = static_cast<uint16_t>(test_support::FreePort());
  }
  void TearDown() override {
    for (auto& r : runs_) r->Kill();
    runs_.clear();
    // A program killed by a test leaves its status area behind.
    StatusArea::Remove(kPavoStatusAreaName, dir_.path());
    StatusArea::Remove(kGatewayStatusAreaName, dir_.path());
    if (HasFailure()) std::cerr << Output() << ReadFileText(dir_ / "PavoLogs/PAVODEBUG.LOG");
  }

  void Pavo(const std::string& lines) {
    WriteFileText(dir_ / "PAVO.INI", "[PAVO]\r\nDebug=Yes\r\nSMTPPort=" + std::to_string(smtpPort_) + "\r\n" + lines);
  }
  ProgramRun& Run(std::vector<std::string> argv, const std::string& output = "out.txt") {
    runs_.push_back(std::make_unique<ProgramRun>());
    EXPECT_TRUE(runs_.back()->Start(argv, dir_.path(), dir_ / output));
    return *runs_.back();
  }
  ProgramRun& RunPavo() { return Run({Bin("Pavo")}); }
  std::string Output(const std::string& output = "out.txt") { return ReadFileText(dir_ / output); }
  std::string EventLog() { return ReadFileText(dir_ / "EVENTLOG.LOG"); }
  std::string Trace() { return ReadFileText(dir_ / "PavoLogs/PAVODEBUG.LOG"); }
  size_t Starts() { return CountOf(EventLog(), "\tQivSMS\t" + std::string(kProductTitle) + " service started."); }
  bool WaitStarted(size_t starts = 1) { return WaitUntil([&] { return Starts() >= starts; }, kStartWait); }
  std::string WebPortDynamic() { return IniGetString((dir_ / "PAVO.INI").c_str(), "PAVO", "WebPortDynamic"); }
  bool AreaLeft() { return fs::exists("/dev/shm" + StatusArea::ObjectName(kPavoStatusAreaName, dir_.path())); }
  // Stops a run with SIGTERM and checks the orderly end.
  void Stop(ProgramRun& run) {
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(kStopWait), 0);
    EXPECT_NE(Output().find("Shutdown complete!\n"), std::string::npos);
  }

  test_support::TempFolder dir_{"centre"};
  uint16_t smtpPort_ = 0;
  std::vector<std::unique_ptr<ProgramRun>> runs_;
};

TEST_F(CentreProcess, RunsUnderItsHostBesideTheGatewayAndRefusesASecondInstance) {
  const uint16_t web = static_cast<uint16_t>(test_support::FreePort());
  WriteFileText(dir_ / "TARSK.INI", "[TARSK]\r\nWebMenu=No\r\nWebPort=" + std::to_string(test_support::FreePort()) +
                                        "\r\nSMPPPort=" + std::to_string(test_support::FreePort()) + "\r\n");
  Pavo("WebPort=" + std::to_string(web) + "\r\n");
  ProgramRun& gatewayHost = Run({Bin("Tarsknt"), Bin("Tarsks")}, "gateway.txt");
  ProgramRun& centreHost = Run({Bin("Tarsknt"), Bin("Pavo")});
  ASSERT_TRUE(WaitStarted(2)) << EventLog();
  const std::string started = std::string(kProductTitle) + " service started.  Using web port " +
                              std::to_string(web) + ".  Using SMTP port " + std::to_string(smtpPort_) + ".";
  EXPECT_NE(EventLog().find("\tInformation\tQivSMS\t" + started + "\n"), std::string::npos) << EventLog();

  // The gateway's view: the centre runs, with both ports open.
  StatusArea area;
  ASSERT_TRUE(WaitUntil([&] { return OpenPavoSharedMemory(area) || (area.Close(), false); }, kStartWait));
  EXPECT_EQ(area.Get(kPavoWebPortFailed), 0);
  EXPECT_EQ(area.Get(kPavoSmtpPortFailed), 0);
  EXPECT_EQ(area.Get(kPavoWebStarted), 1);
  EXPECT_EQ(area.Get(kPavoSmtpStarted), 1);
  EXPECT_EQ(IsPavoServiceActive(), 1);
  EXPECT_EQ(HttpStatus("http://127.0.0.1:" + std::to_string(web) + "/x"), "501");
  EXPECT_EQ(Greeting(smtpPort_).rfind("421 ", 0), 0u);

  // A second instance is refused with 255 and leaves the first alone.
  ProgramRun& second = Run({Bin("Pavo")}, "second.txt");
  EXPECT_EQ(second.Wait(kStopWait), 255);
  EXPECT_EQ(Output("second.txt"), std::string(kProductTitle) + " is already active on this workstation.\n");
  EXPECT_EQ(area.Get(kPavoWebStarted), 1);
  EXPECT_EQ(IsPavoServiceActive(), 1);
  EXPECT_EQ(HttpStatus("http://127.0.0.1:" + std::to_string(web) + "/"), "501");
  area.Close();

  // The trace lines in their format.
  EXPECT_TRUE(std::regex_search(
      Trace(), std::regex("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\[\\d+\\] main:  Qiv SMS/MMS Gateway v[^\\r\\n]* service started\\.")))
      << Trace();

  centreHost.Signal(SIGTERM);
  gatewayHost.Signal(SIGTERM);
  EXPECT_EQ(centreHost.Wait(kStopWait), 0);
  EXPECT_EQ(gatewayHost.Wait(kStopWait), 0);
  EXPECT_NE(Output().find("Shutdown complete!\n"), std::string::npos);
  EXPECT_EQ(IsPavoServiceActive(), 0);
  EXPECT_FALSE(AreaLeft());
}

TEST_F(CentreProcess, AfterAKillNoCentreIsSeenAndANewStartSucceedsAtOnce) {
  // DebugMaxSize 1: a trace past a megabyte starts afresh, the old one kept as .BAK.
  Pavo("WebPort=" + std::to_string(test_support::FreePort()) + "\r\nDebugMaxSize=1\r\n");
  const std::string full(1048577, 'x');
  WriteFileText(dir_ / "PavoLogs/PAVODEBUG.LOG", full);
  ProgramRun& killed = RunPavo();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(ReadFileText(dir_ / "PavoLogs/PAVODEBUG.BAK"), full);
  EXPECT_LT(fs::file_size(dir_ / "PavoLogs/PAVODEBUG.LOG"), 100000u);
  ASSERT_EQ(IsPavoServiceActive(), 1);
  killed.Signal(SIGKILL);
  EXPECT_EQ(killed.Wait(kStopWait), -1000 - SIGKILL);
  EXPECT_EQ(IsPavoServiceActive(), 0);
  StatusArea area;
  EXPECT_FALSE(OpenPavoSharedMemory(area)) << "the area of a dead centre is never opened";

  ProgramRun& next = RunPavo();
  ASSERT_TRUE(WaitStarted(2)) << Output();
  EXPECT_EQ(CountOf(Output(), "already active"), 0u);
  ASSERT_TRUE(OpenPavoSharedMemory(area));
  EXPECT_EQ(area.Get(kPavoStopRequest), 0);
  area.Close();
  Stop(next);
  EXPECT_FALSE(AreaLeft());
}

// Code texts a stopped run held for their pages' flush: at the next start the
// one whose pending record survived goes into the gateway's queue, the other
// (its pages may be lost) is deleted.
TEST_F(CentreProcess, CodeTextsHeldByAStoppedRunAreSettledAtStart) {
  Pavo("WebPort=" + std::to_string(test_support::FreePort()) + "\r\n");
  WriteFileText(dir_ / "MMSSMS/12/34/001234.INI", "[Message]\r\nStatus=Pending\r\n");
  const std::string request = "[SMS]\r\nPhoneNumber=+4477001234\r\nData=code 1234\r\n";
  WriteFileText(dir_ / "Q/MMSQ__/0000AB01.req.1234001234.held", request);
  WriteFileText(dir_ / "Q/MMSQ__/0000AB02.req.1234009999.held", request);
  ProgramRun& run = RunPavo();
  ASSERT_TRUE(WaitStarted());
  EXPECT_EQ(ReadFileText(dir_ / "Q/MMSQ__/0000AB01.req"), request);
  EXPECT_FALSE(fs::exists(dir_ / "Q/MMSQ__/0000AB02.req"));
  EXPECT_TRUE(FilesUnder(dir_ / "Q", ".held").empty());
  Stop(run);
}

// Each way a stop is asked for ends the run in order: the stop report, the
// dynamic port forgotten, the area gone. The web port is held by the test, so
// the dynamic listener runs and writes its port.
TEST_F(CentreProcess, EveryStopPathEndsInOrder) {
  HeldPort busy;
  Pavo("WebPort=" + std::to_string(busy.port()) + "\r\n");
  WriteFileText(dir_ / "TARSK.INI", "[TARSK]\r\nConfigurationUpdateTriggerRestart=20260101000000\r\n");
  const std::string object = "/dev/shm" + StatusArea::ObjectName(kPavoStatusAreaName, dir_.path());
  struct Path {
    const char* name;
    std::function<void(ProgramRun&)> ask;
  };
  const Path paths[] = {
      {"SIGTERM", [](ProgramRun& run) { run.Signal(SIGTERM); }},
      {"status byte 0 from another program",
       [&](ProgramRun&) {
         EXPECT_EQ(RunCommand("python3 -c 'import mmap, sys; f = open(sys.argv[1], \"r+b\"); "
                              "m = mmap.mmap(f.fileno(), 512); m[0] = 1; m.close()' '" + object + "' 2>&1"),
                   "");
       }},
      {"a newer restart trigger",
       [&](ProgramRun& run) {
         // An older value than the one at start is no reason to restart.
         ASSERT_TRUE(IniWriteProfileString((dir_ / "TARSK.INI").c_str(), "TARSK",
                                           "ConfigurationUpdateTriggerRestart", "20251231235959"));
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two passes of the loop
         EXPECT_TRUE(run.Running());
         ASSERT_TRUE(IniWriteProfileString((dir_ / "TARSK.INI").c_str(), "TARSK",
                                           "ConfigurationUpdateTriggerRestart", "20260101000001"));
       }},
  };
  size_t runs = 0;
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    ProgramRun& run = RunPavo();
    ++runs;
    ASSERT_TRUE(WaitStarted(runs));
    ASSERT_TRUE(WaitUntil([&] { return !WebPortDynamic().empty(); }, kStartWait));
    p.ask(run);
    EXPECT_EQ(run.Wait(kStopWait), 0);
    EXPECT_EQ(CountOf(Output(), "Shutdown complete!\n"), runs);
    EXPECT_EQ(CountOf(EventLog(), std::string(kProductTitle) + " service stopped."), runs);
    EXPECT_EQ(WebPortDynamic(), "");
    EXPECT_FALSE(AreaLeft());
  }
  EXPECT_NE(Trace().find("] main:  Restarting for configuration update\r\n"), std::string::npos);

  // Under its host, the restart trigger starts the centre again, which takes
  // the new value as its own.
  ProgramRun& host = Run({Bin("Tarsknt"), Bin("Pavo")});
  ASSERT_TRUE(WaitStarted(runs + 1));
  ASSERT_TRUE(IniWriteProfileString((dir_ / "TARSK.INI").c_str(), "TARSK", "ConfigurationUpdateTriggerRestart",
                                    "20990101000000"));
  EXPECT_TRUE(WaitStarted(runs + 2)) << Output();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(kStopWait), 0);
  EXPECT_EQ(Starts(), runs + 2);
  EXPECT_FALSE(AreaLeft());
}

TEST_F(CentreProcess, ABusyWebPortIsRetriedWithTheDynamicPortServingMeanwhile) {
  HeldPort busy;
  const std::string port = std::to_string(busy.port());
  Pavo("WebPort=" + port + "\r\n");
  ProgramRun& run = RunPavo();
  ASSERT_TRUE(WaitStarted());
  StatusArea area;
  ASSERT_TRUE(OpenPavoSharedMemory(area));
  EXPECT_TRUE(WaitUntil([&] { return area.Get(kPavoWebPortFailed) == 1; }, kStartWait));
  EXPECT_EQ(area.Get(kPavoWebStarted), 0);
  ASSERT_TRUE(WaitUntil([&] { return !WebPortDynamic().empty(); }, kStartWait));
  EXPECT_EQ(HttpStatus("http://127.0.0.1:" + WebPortDynamic() + "/"), "501");
  // The start report names only the ports open then.
  EXPECT_NE(EventLog().find(" service started.  Using SMTP port " + std::to_string(smtpPort_) + ".\n"),
            std::string::npos)
      << EventLog();

  busy.Free();
  EXPECT_TRUE(WaitUntil([&] { return area.Get(kPavoWebPortFailed) == 0 && area.Get(kPavoWebStarted) == 1; },
                        kRetryWait));
  EXPECT_EQ(HttpStatus("http://127.0.0.1:" + port + "/"), "501");
  const std::string failure = std::string(kProductTitle) + " service unable to allocate web port " + port + ".";
  EXPECT_EQ(CountOf(EventLog(), "\tError\tQivSMS\t" + failure + "\n"), 1u) << "reported once, retried quietly";
  EXPECT_NE(Trace().find("] ThreadListenForConnections:  Qiv PAVO server started on port number " + port + "\r\n"),
            std::string::npos);
  area.Close();
  Stop(run);
}

// Without a WebPort and a certificate the centre takes 8080. Another program
// on this machine may hold 8080 (the CTest lock only keeps our tests apart):
// then the centre says it could not have 8080, which shows the choice as well.
TEST_F(CentreProcess, NoWebPortAndNoCertificateMeans8080) {
  Pavo("");
  ProgramRun& run = RunPavo();
  ASSERT_TRUE(WaitStarted());
  const std::string bound = "] ThreadListenForConnections:  Qiv PAVO server started on port number 8080\r\n";
  const std::string refused = " service unable to allocate web port 8080.\n";
  ASSERT_TRUE(WaitUntil([&] { return Trace().find(bound) != std::string::npos ||
                                     EventLog().find(refused) != std::string::npos; },
                        kStartWait));
  if (Trace().find(bound) != std::string::npos) {
    EXPECT_NE(EventLog().find(" service started.  Using web port 8080.  Using SMTP port"), std::string::npos);
    EXPECT_EQ(HttpStatus("http://127.0.0.1:8080/"), "501");
  }
  EXPECT_EQ(WebPortDynamic().empty(), Trace().find(bound) != std::string::npos) << "the dynamic port stands in only for a failure";
  Stop(run);
}

TEST_F(CentreProcess, SslPortWithACertificateAndTheDynamicPortForPlainRequests) {
  // A self-signed server certificate where Halvec looks for it.
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + dir_.path() +
             "SSL.KEY' -out '" + dir_.path() + "SSL.CRT' >/dev/null 2>&1 && chmod 600 '" + dir_.path() + "SSL.KEY'");
  ASSERT_TRUE(fs::exists(dir_ / "SSL.CRT"));
  const std::string ssl = std::to_string(test_support::FreePort());
  Pavo("WebPort=0\r\nWebPortSSL=" + ssl + "\r\n");
  ProgramRun& run = RunPavo();
  ASSERT_TRUE(WaitStarted());
  EXPECT_NE(EventLog().find(" service started.  Using SSL web port " + ssl + ".  Using SMTP port "),
            std::string::npos)
      << EventLog();
  const std::string handshake =
      RunCommand("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + ssl + " -servername localhost 2>&1");
  EXPECT_NE(handshake.find("CONNECTED"), std::string::npos) << handshake;
  EXPECT_NE(handshake.find("BEGIN CERTIFICATE"), std::string::npos) << handshake;
  EXPECT_EQ(HttpStatus("https://127.0.0.1:" + ssl + "/"), "501");
  ASSERT_TRUE(WaitUntil([&] { return !WebPortDynamic().empty(); }, kStartWait));
  EXPECT_EQ(HttpStatus("http://127.0.0.1:" + WebPortDynamic() + "/"), "501");
  EXPECT_NE(Trace().find("Qiv PAVO server started on SSL/TLS port number " + ssl + "\r\n"), std::string::npos);
  Stop(run);
  EXPECT_EQ(WebPortDynamic(), "");
}

TEST_F(CentreProcess, MailPortsBusyAndLateAreBoundWhenTheyCanBe) {
  HeldPort busySmtp;
  smtpPort_ = busySmtp.port();
  Pavo("WebPort=" + std::to_string(test_support::FreePort()) + "\r\n");
  ProgramRun& run = RunPavo();
  ASSERT_TRUE(WaitStarted());
  StatusArea area;
  ASSERT_TRUE(OpenPavoSharedMemory(area));
  EXPECT_TRUE(WaitUntil([&] { return area.Get(kPavoSmtpPortFailed) == 1; }, kStartWait));
  EXPECT_EQ(area.Get(kPavoSmtpStarted), 0);
  const std::string failure = " service unable to allocate port " + std::to_string(smtpPort_) + " for SMTP server.\n";
  EXPECT_NE(EventLog().find(failure), std::string::npos) << EventLog();
  busySmtp.Free();
  EXPECT_TRUE(WaitUntil([&] { return area.Get(kPavoSmtpPortFailed) == 0 && area.Get(kPavoSmtpStarted) == 1; },
                        kRetryWait));
  EXPECT_EQ(Greeting(smtpPort_).rfind("421 ", 0), 0u);
  EXPECT_EQ(CountOf(EventLog(), failure), 1u);

  // POP3Port set while the centre runs: bound within one re-read.
  const std::string pop3 = std::to_string(test_support::FreePort());
  ASSERT_TRUE(IniWriteProfileString((dir_ / "PAVO.INI").c_str(), "PAVO", "POP3Port", pop3.c_str()));
  ASSERT_TRUE(WaitUntil([&] { return EventLog().find(" using POP3 port " + pop3 + ".\n") != std::string::npos; },
                        kRetryWait));
  EXPECT_EQ(Greeting(static_cast<uint16_t>(std::stoi(pop3))).rfind("-ERR ", 0), 0u);
  area.Close();
  Stop(run);
}

}  // namespace
