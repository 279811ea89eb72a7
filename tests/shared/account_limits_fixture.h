// Fixture of the quota and credit tests: a fresh data folder with TARSK.INI
// and gateway accounts, local times made from dates, the event log, and
// forked workers that are always reaped.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "shared/accounts/quota.h"
#include "shared/queue/counter_file.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/local_time.h"
#include "tests/test_support/temp_folder.h"

// The day counters of a quota file (its size in bytes when asked).
inline std::array<uint32_t, kCounterSlots> ReadQuotaFile(const std::string& path, size_t* size = nullptr) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (size) *size = bytes.size();
  std::array<uint32_t, kCounterSlots> counters{};
  DecodeCounterBlock(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                     counters);
  return counters;
}

class AccountLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("limits");
    ASSERT_FALSE(root_.empty());
    ::setenv("TARSK_DATA", root_.c_str(), 1);
    DorvaneResetForTests();
    SetEventLogSyslog(false);
    ForgetTarskStartSettings();
  }
  void TearDown() override {
    ForgetTarskStartSettings();
    DorvaneResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The configuration the program starts with: its start settings are read again.
  void WriteIni(const std::string& text) {
    std::ofstream(root_ + "TARSK.INI", std::ios::binary) << text;
    ForgetTarskStartSettings();
  }
  static void AddAccount(const char* name, uint32_t day, uint32_t month) {
    SMSUserFileHandle file = nullptr;
    ASSERT_NE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE), 0);
    GatewayUserRecord r{};
    std::strncpy(r.userName, name, sizeof r.userName - 1);
    r.messagesPerDay = day;
    r.messagesPerMonth = month;
    EXPECT_NE(SMSAddUser(file, &r), 0);
    SMSCloseUserFile(file);
  }
  // Noon local time of the date.
  static time_t At(int year, int month, int day, int hour = 12) { return LocalTime(year, month, day, hour); }
  static std::vector<EventRecord> Events() {
    std::vector<EventRecord> out;
    EXPECT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, out));
    return out;
  }
  // Runs body in n child processes at once; their exit codes (-1 when one
  // did not end normally).
  static std::vector<int> RunForked(int n, const std::function<int(int)>& body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(body(i));
      pids.push_back(pid);
    }
    std::vector<int> codes;
    for (pid_t pid : pids) {
      int status = 0;
      if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        codes.push_back(-1);
      } else {
        codes.push_back(WEXITSTATUS(status));
      }
    }
    return codes;
  }

  std::string root_;
};
