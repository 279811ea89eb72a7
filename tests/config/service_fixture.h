// The fixture of the service tests: a data folder and a program folder of
// their own (the built programs and libraries linked in, or stand-ins of the
// service programs), TARSK_DATA and TARSK_PROGRAM_DIR pointed at them, and a
// clean end: every service host of the data folder stopped, the status
// areas removed. The stand-in of a service program is this test program
// running its test StandIn.Service (see StandInService), which holds the
// service's status area like the real one and ends on its stop byte.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "config/frame/program_state.h"
#include "outside/dorvane/dorvane.h"
#include "platform/service_state.h"
#include "platform/status_area.h"
#include "tests/test_support/temp_folder.h"

namespace configtest {

namespace fs = std::filesystem;

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The programs a service runs: the real ones, or this test program standing in.
enum class Programs { kReal, kStandIns };

class ServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ASSERT_FALSE(programs_.path().empty());
    // Readable by others: a test may act as another user on it.
    ::chmod(data_.path().c_str(), 0755);
    ::chmod(programs_.path().c_str(), 0755);
    savedData_ = Env("TARSK_DATA");
    savedPrograms_ = Env("TARSK_PROGRAM_DIR");
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    ::setenv("TARSK_PROGRAM_DIR", programs_.path().c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }

  void TearDown() override {
    for (const service::Definition* d : {&service::kGateway, &service::kCentre}) {
      const service::Status status = service::QueryStatus(data_.path(), d->name);
      if (status.host > 0) ::kill(status.host, SIGKILL);
      (void)WaitFor([&] { return !service::IsRunning(service::QueryStatus(data_.path(), d->name)); },
                    std::chrono::seconds(10));
    }
    // A stand-in whose host was killed ends by itself on its host's death.
    (void)WaitFor([&] { return !AreaActive(service::kGateway) && !AreaActive(service::kCentre); },
                  std::chrono::seconds(10));
    for (const service::Definition* d : {&service::kGateway, &service::kCentre})
      StatusArea::Remove(d->statusArea, data_.path());
    ::setenv("TARSK_DATA", savedData_.c_str(), 1);
    ::setenv("TARSK_PROGRAM_DIR", savedPrograms_.c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }

  // Fills the program folder: links to the built programs and libraries, and
  // with stand-ins, scripts in place of Tarsks and Pavo. deafGateway: the
  // gateway's stand-in does not stop on SIGTERM.
  void MakePrograms(Programs programs, bool deafGateway = false) {
    const std::string bin = Env("TARSK_BIN");
    for (const fs::directory_entry& entry : fs::directory_iterator(bin)) {
      const std::string name = entry.path().filename().string();
      if (name == "tests") continue;
      std::error_code ec;
      fs::create_symlink(entry.path(), programs_.path() + name, ec);
    }
    if (programs == Programs::kStandIns) {
      StandIn("Tarsks", deafGateway ? "gateway-deaf" : "gateway");
      StandIn("Pavo", "centre");
    }
  }

  void StandIn(const std::string& program, const std::string& kind) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string path = programs_.path() + program;
    std::error_code ec;
    fs::remove(path, ec);
    std::ofstream(path) << "#!/bin/sh\nTARSK_STAND_IN=" << kind << " exec '" << std::string(self, static_cast<size_t>(n))
                        << "' --gtest_filter=StandIn.Service\n";
    ::chmod(path.c_str(), 0755);
  }

  bool AreaActive(const service::Definition& d) const { return StatusArea::IsActive(d.statusArea, data_.path()); }
  service::Status Status(const service::Definition& d) const { return service::QueryStatus(data_.path(), d.name); }
  std::string Record(const service::Definition& d) const {
    return ReadFile(service::StateFile(data_.path(), d.name, "INI"));
  }

  test_support::TempFolder data_{"config-service-data"};
  test_support::TempFolder programs_{"config-service-programs"};
  std::string savedData_, savedPrograms_;
};

// The body of a stand-in service program: the test StandIn.Service run with
// TARSK_STAND_IN set to "gateway", "gateway-deaf" or "centre".
inline void StandInService() {
  const std::string kind = Env("TARSK_STAND_IN");
  if (kind.empty()) GTEST_SKIP() << "only as a stand-in of a service program";
  const service::Definition& d = kind == "centre" ? service::kCentre : service::kGateway;
  if (kind == "gateway-deaf") ::signal(SIGTERM, SIG_IGN);
  StatusArea area;
  if (area.Create(d.statusArea, d.statusAreaSize, GetProgramDataDirectory()) != StatusAreaResult::Created) {
    std::fprintf(stderr, "%s is already active on this workstation.\n", d.program);
    std::_Exit(1);
  }
  // Ends as the real program does on its stop byte (or, without it, when its
  // host goes away); the host then decides whether to start it again.
  const pid_t host = ::getppid();
  while (area.Get(0) == 0 && ::getppid() == host) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  area.Close();
  std::_Exit(0);
}

}  // namespace configtest
