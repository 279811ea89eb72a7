// The services' control over the real service host Tarsknt on a data folder
// of the test's own: the gateway's operations of the configuration program
// (install with its record byte for byte, again, stop, start, restart with
// the trigger first, remove twice), a program deaf to SIGTERM stopped by its
// stop byte, a killed host read as not running, a state folder that cannot
// be written, `make run`'s host; the centre's through Pavodll bound by name;
// and the real gateway Tarsks under its host.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "config/frame/program_state.h"
#include "config/service/gateway_service.h"
#include "config/service/libraries.h"
#include "platform/run_program.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/config/scripted_port.h"
#include "tests/config/service_fixture.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"

namespace {

using configtest::Error;
using configtest::Plain;
using configtest::Programs;
using configtest::ScriptedPort;
using configtest::WaitFor;

constexpr auto kLong = std::chrono::seconds(60);
constexpr const char* kRightsControl = "Administrator rights are required for service installation or modification.";

TEST(StandIn, Service) { configtest::StandInService(); }

class ServiceControl : public configtest::ServiceFixture {
 protected:
  std::string Trigger() { return RawSetting(tarsk::Place(), tarsk::row::ConfigurationUpdateTriggerRestart); }
  RealUiClock clock_;
};

TEST_F(ServiceControl, GatewayFromInstallToRemoval) {
  MakePrograms(Programs::kStandIns);
  ScriptedPort port(clock_);
  ASSERT_EQ(IsGatewayServiceInstalled(), 0);
  ASSERT_EQ(InstallGatewayService(port, 1), 1);
  EXPECT_EQ(Record(service::kGateway),
            "[Service]\nServiceName=QivSMS\nDisplayName=Qiv SMS/MMS Gateway\nType=SERVICE_WIN32_OWN_PROCESS\n"
            "StartType=SERVICE_AUTO_START\nErrorControl=SERVICE_ERROR_NORMAL\nExecutable=" +
                programs_.path() + "Tarsknt\nProgram=" + programs_.path() +
                "Tarsks\nLoadOrderGroup=\nDependencies=\nAccount=LocalSystem\n");
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, kLong));
  EXPECT_EQ(IsGatewayServiceInstalled(), 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 1);
  const pid_t first = Status(service::kGateway).host;
  ASSERT_GT(first, 0);

  // Installed again: the record kept, the one host running on.
  EXPECT_EQ(InstallGatewayService(port, 1), 1);
  EXPECT_EQ(Status(service::kGateway).host, first);
  EXPECT_EQ(Status(service::kGateway).state, service::State::kRunning);

  StopGatewayService(port, 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 0);
  EXPECT_TRUE(WaitFor([&] { return !AreaActive(service::kGateway); }, kLong));
  EXPECT_EQ(IsGatewayServiceInstalled(), 1);

  StartGatewayService(port, 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 1);
  const pid_t second = Status(service::kGateway).host;
  EXPECT_NE(second, first);
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, kLong));

  // The trigger first, remembered as this program's own; then a new host.
  ASSERT_EQ(Trigger(), "");
  RestartGatewayService(port, 1);
  EXPECT_EQ(Trigger().size(), 14u);
  EXPECT_EQ(Program().RestartTriggerValue(), Trigger());
  EXPECT_EQ(IsGatewayServiceRunning(), 1);
  EXPECT_NE(Status(service::kGateway).host, second);

  EXPECT_EQ(RemoveGatewayService(port, 1), 1);
  EXPECT_EQ(IsGatewayServiceInstalled(), 0);
  EXPECT_EQ(IsGatewayServiceRunning(), 0);
  EXPECT_TRUE(WaitFor([&] { return !AreaActive(service::kGateway); }, kLong));
  EXPECT_EQ(RemoveGatewayService(port, 1), 1);  // not installed: done at once
  EXPECT_TRUE(port.Done());
}

TEST_F(ServiceControl, InstallStartsTheFirewallProgramWhenOneIsShipped) {
  MakePrograms(Programs::kStandIns);
  const std::string seen = data_.path() + "fenwarth-arguments.txt";
  std::ofstream(programs_.path() + "Fenwarth") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << seen << "'\n";
  ASSERT_EQ(::chmod((programs_.path() + "Fenwarth").c_str(), 0755), 0);
  ScriptedPort port(clock_);
  ASSERT_EQ(InstallGatewayService(port, 1), 1);
  // Started, never waited for: its arguments as a vector, blanks and all.
  const std::string expected = programs_.path() + "Tarsks\nQiv SMS/MMS Gateway\n";
  EXPECT_TRUE(WaitFor([&] { return configtest::ReadFile(seen) == expected; }, kLong)) << configtest::ReadFile(seen);
  // Removed right after the install: the host was up by then, so nothing
  // comes back later (a late host would write the record again and run on).
  EXPECT_EQ(RemoveGatewayService(port, 1), 1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(IsGatewayServiceInstalled(), 0);
  EXPECT_EQ(IsGatewayServiceRunning(), 0);
}

TEST_F(ServiceControl, AProgramDeafToSigtermStopsOnItsStopByte) {
  MakePrograms(Programs::kStandIns, /*deafGateway=*/true);
  ScriptedPort port(clock_);
  ASSERT_EQ(InstallGatewayService(port, 1), 1);
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, kLong));
  StopGatewayService(port, 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 0);
  EXPECT_TRUE(WaitFor([&] { return !AreaActive(service::kGateway); }, kLong));
}

TEST_F(ServiceControl, AKilledHostReadsNotRunning) {
  MakePrograms(Programs::kStandIns);
  ScriptedPort port(clock_);
  ASSERT_EQ(InstallGatewayService(port, 1), 1);
  // Its state file written: the lock alone reads "running" with no pid, and
  // kill(0) would end this test's whole process group.
  ASSERT_TRUE(WaitFor(
      [&] {
        const service::Status status = Status(service::kGateway);
        return status.state == service::State::kRunning && status.host > 0;
      },
      kLong));
  const pid_t host = Status(service::kGateway).host;
  ASSERT_GT(host, 0);
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  // Its state file still says running; the lock it held went with it.
  EXPECT_TRUE(WaitFor([&] { return IsGatewayServiceRunning() == 0; }, std::chrono::seconds(5)));
  EXPECT_NE(configtest::ReadFile(service::StateFile(data_.path(), "QivSMS", "PID")), "");
  EXPECT_EQ(IsGatewayServiceInstalled(), 1);
}

TEST_F(ServiceControl, RestartWritesTheTriggerEvenWhenNothingIsInstalled) {
  MakePrograms(Programs::kStandIns);
  ScriptedPort port(clock_);
  port.Expect(Error(kRightsControl), kIdOk);
  RestartGatewayService(port, 1);
  EXPECT_EQ(Trigger().size(), 14u);
  EXPECT_EQ(Program().RestartTriggerValue(), Trigger());
  port.Expect(Error(kRightsControl), kIdOk);
  StopGatewayService(port, 1);
  port.Expect(Error(kRightsControl), kIdOk);
  StartGatewayService(port, 1);
}

// The checks of a state folder this process may not write, run where that
// holds: as root, in a child that became the unprivileged user.
int CheckRightsMessages(const std::string& data) {
  RealUiClock clock;
  ScriptedPort port(clock);
  port.Expect(Plain("Administrator rights are required for service installation."), kIdOk);
  port.Expect(Error(kRightsControl), kIdOk);
  port.Expect(Plain("Administrator rights are required for service modification."), kIdOk);
  int failures = 0;
  failures += InstallGatewayService(port, 1) != 0;
  StartGatewayService(port, 1);
  failures += RemoveGatewayService(port, 1) != 0;
  failures += service::RecordExists(data, "QivSMS") ? 0 : 1;
  failures += port.Done() ? 0 : 1;
  failures += ::testing::Test::HasFailure() ? 1 : 0;
  return failures;
}

TEST_F(ServiceControl, AStateFolderThatCannotBeWrittenGivesTheRightsMessages) {
  MakePrograms(Programs::kStandIns);
  // Installed by someone with the rights; now the folder is theirs only.
  ASSERT_EQ(service::WriteRecord(data_.path(), service::RecordFor(service::kGateway, programs_.path())), 0);
  ASSERT_EQ(::chmod(service::StateFolder(data_.path()).c_str(), 0555), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(CheckRightsMessages(data_.path()), 0);
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(CheckRightsMessages(data_.path()));
    }
    const int status = test_support::WaitChild(child, std::chrono::seconds(120));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::chmod(service::StateFolder(data_.path()).c_str(), 0755);
  EXPECT_EQ(IsGatewayServiceRunning(), 0);
}

TEST_F(ServiceControl, MakeRunsHostIsTheInstalledServiceRunning) {
  MakePrograms(Programs::kStandIns);
  // As `make run` starts it: in the foreground, as the service's host.
  const std::string host = programs_.path() + "Tarsknt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) test_support::ExecArgv({host, "--service", "QivSMS", programs_.path() + "Tarsks"});
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, kLong));
  EXPECT_EQ(IsGatewayServiceInstalled(), 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 1);
  EXPECT_EQ(Status(service::kGateway).host, child);
  EXPECT_NE(Record(service::kGateway).find("\nProgram=" + programs_.path() + "Tarsks\n"), std::string::npos);
  // A second host of the same service gives up at once.
  RunOptions options;
  options.captureStderr = true;
  options.timeoutSeconds = 30;
  const RunResult second = RunProgram({host, "--service", "qivsms", programs_.path() + "Tarsks"}, options);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.output.find("has a host already"), std::string::npos) << second.output;
  // The program's Stop ends that host.
  ScriptedPort port(clock_);
  StopGatewayService(port, 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 0);
  int status = 0;
  EXPECT_TRUE(test_support::ReapedWithin(child, std::chrono::seconds(30), status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(IsGatewayServiceInstalled(), 1);  // the record stays
}

TEST_F(ServiceControl, CentreThroughPavodll) {
  MakePrograms(Programs::kStandIns);
  const PavodllApi* pavodll = BindPavodll();
  ASSERT_NE(pavodll, nullptr);
  ASSERT_NE(pavodll->IsPavoServiceInstalled, nullptr);
  EXPECT_EQ(pavodll->IsPavoServiceInstalled(), 0);
  ASSERT_EQ(pavodll->InstallPavoService(1), 1);
  EXPECT_EQ(Record(service::kCentre),
            "[Service]\nServiceName=QivPAVO\nDisplayName=Qiv MMS Centre\nType=SERVICE_WIN32_OWN_PROCESS\n"
            "StartType=SERVICE_AUTO_START\nErrorControl=SERVICE_ERROR_NORMAL\nExecutable=" +
                programs_.path() + "Tarsknt\nProgram=" + programs_.path() +
                "Pavo\nLoadOrderGroup=\nDependencies=\nAccount=LocalSystem\n");
  ASSERT_TRUE(WaitFor([&] { return pavodll->IsPavoServiceActive() == 1; }, kLong));
  EXPECT_EQ(pavodll->IsPavoServiceInstalled(), 1);
  const pid_t first = Status(service::kCentre).host;
  pavodll->StopPavoService(1);
  EXPECT_FALSE(service::IsRunning(Status(service::kCentre)));
  EXPECT_TRUE(WaitFor([&] { return pavodll->IsPavoServiceActive() == 0; }, kLong));
  pavodll->StartPavoService(1);
  EXPECT_TRUE(service::IsRunning(Status(service::kCentre)));
  EXPECT_TRUE(WaitFor([&] { return pavodll->IsPavoServiceActive() == 1; }, kLong));
  pavodll->RestartPavoService(1);
  EXPECT_TRUE(service::IsRunning(Status(service::kCentre)));
  EXPECT_NE(Status(service::kCentre).host, first);
  EXPECT_EQ(pavodll->RemovePavoService(1), 1);
  EXPECT_EQ(pavodll->IsPavoServiceInstalled(), 0);
  EXPECT_FALSE(service::IsRunning(Status(service::kCentre)));
  EXPECT_EQ(pavodll->RemovePavoService(1), 1);
  // The gateway's service was never touched.
  EXPECT_EQ(IsGatewayServiceInstalled(), 0);
}

TEST_F(ServiceControl, TheRealGatewayUnderItsHost) {
  MakePrograms(Programs::kReal);
  std::ofstream(data_.path() + "TARSK.INI") << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << test_support::FreePort() << "\r\n";
  ScriptedPort port(clock_);
  ASSERT_EQ(InstallGatewayService(port, 1), 1);
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, kLong))
      << configtest::ReadFile(service::StateFile(data_.path(), "QivSMS", "LOG"));
  const pid_t host = Status(service::kGateway).host;
  RestartGatewayService(port, 1);
  EXPECT_EQ(IsGatewayServiceRunning(), 1);
  EXPECT_NE(Status(service::kGateway).host, host);
  EXPECT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, kLong));
  EXPECT_EQ(RemoveGatewayService(port, 1), 1);
  EXPECT_TRUE(WaitFor([&] { return !AreaActive(service::kGateway); }, kLong));
  const std::string log = configtest::ReadFile(service::StateFile(data_.path(), "QivSMS", "LOG"));
  EXPECT_NE(log.find("Tarsknt: "), std::string::npos) << log;
}

}  // namespace
