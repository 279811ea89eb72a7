// The built gateway on a temporary data folder and a program folder of its
// own (the shipped pages copied, so a test may change them), with its web
// port, and the browser driver (tests/browser/driver.js) run against it with
// a steps file of tests/gateway/browser/. For the tests of the web menu and
// the administration pages, in a browser and with curl.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/browser_run.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace webtest {

namespace fs = std::filesystem;
using linktest::Env;
using linktest::ReadFile;

using test_support::BrowserRun;

// An account with a password and web menu option, through the account file
// of the data folder TARSK_DATA names.
inline void AddWebAccount(const char* name, const char* password, uint8_t menu) {
  SMSUserFileHandle file = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE));
  GatewayUserRecord r{};
  std::strncpy(r.userName, name, sizeof r.userName - 1);
  std::strncpy(r.password, password, sizeof r.password - 1);
  r.webMenuOptions = menu;
  EXPECT_TRUE(SMSAddUser(file, &r));
  SMSCloseUserFile(file);
}

// One request from the local address given, and the answer until the
// gateway closes or the wait ends ("" when nothing came).
inline std::string Ask(int port, const char* from, const std::string& request, std::chrono::milliseconds wait) {
  const Deadline end = Deadline::After(wait);
  const net::Opened socket = net::OpenSocket(AF_INET, from);
  if (!socket.fd) return "(bind: " + std::to_string(socket.error) + ")";
  const int fd = socket.fd.get();
  int error = 0;
  if (net::ConnectSocket(fd, *net::Address::Numeric("127.0.0.1", static_cast<uint16_t>(port)), end, nullptr,
                         &error) != net::Status::kOk)
    return "(connect: " + std::to_string(error) + ")";
  const net::IoResult sent = net::WriteAll(fd, request, {end});
  if (!sent.ok()) return "(send: " + std::to_string(sent.error) + ")";
  std::string got;
  char buffer[4096];
  for (;;) {
    const net::IoResult r = net::ReadSome(fd, buffer, {end});
    got.append(buffer, r.done);
    if (r.status == net::Status::kFailed) got += "(recv: " + std::to_string(r.error) + ")";
    if (!r.ok()) break;
  }
  return got;
}

class WebGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty() || Env("TARSK_SOURCE").empty()) GTEST_SKIP() << "needs TARSK_BIN and TARSK_SOURCE";
    data_ = test_support::MakeTempFolder("web-data");
    program_ = test_support::MakeTempFolder("web-program");
    ASSERT_FALSE(data_.empty());
    ASSERT_FALSE(program_.empty());
    // The pages and settings files are copied, programs and libraries linked to.
    for (const fs::directory_entry& entry : fs::directory_iterator(Env("TARSK_BIN"))) {
      const std::string name = entry.path().filename().string();
      if (name == "tests") continue;
      std::error_code ec;
      if (entry.is_directory()) {
        fs::copy(entry.path(), program_ + name, fs::copy_options::recursive, ec);
      } else if (entry.is_regular_file() && entry.file_size() < 1024 * 1024) {
        fs::copy(entry.path(), program_ + name, ec);
      } else {
        fs::create_symlink(entry.path(), program_ + name, ec);
      }
    }
    port_ = test_support::FreePort();
  }
  void TearDown() override {
    StopGateway();
    for (std::string* dir : {&data_, &program_}) {
      if (dir->empty()) continue;
      if (HasFailure()) {
        std::cerr << "folder kept: " << *dir << "\n";
        continue;
      }
      std::error_code ec;
      fs::remove_all(*dir, ec);
    }
  }

  // TARSK.INI: [TARSK] with the web port and debugging, then extra lines.
  void WriteIni(const std::string& extra) {
    std::ofstream(data_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << port_ << "\r\n" << extra;
  }
  void StartGateway() {
    if (!fs::exists(data_ + "TARSK.INI")) WriteIni("");
    gateway_ = std::make_unique<linktest::Child>();
    ASSERT_TRUE(gateway_->Start({Env("TARSK_BIN") + "/Tarsks"}, {{"TARSK_DATA", data_}, {"TARSK_PROGRAM_DIR", program_}},
                                data_ + "out.txt"));
    ASSERT_TRUE(linktest::WaitUntil([&] { return linktest::CanConnect(port_); }, 30000))
        << ReadFile(data_ + "out.txt");
  }
  void StopGateway() {
    if (!gateway_) return;
    gateway_->Kill(SIGTERM);
    gateway_.reset();
    ::shm_unlink(StatusArea::ObjectName(kGatewayStatusAreaName, data_).c_str());
  }
  std::string BaseUrl(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }

  // Runs the steps file (relative to tests/gateway/browser/) in headless chromium.
  BrowserRun RunBrowser(const std::string& steps, const std::string& jsonArgs = "{}") {
    return test_support::RunBrowserSteps(Env("TARSK_SOURCE") + "/tests/gateway/browser/" + steps, BaseUrl(), jsonArgs);
  }

  int port_ = 0;
  std::string data_;
  std::string program_;
  std::unique_ptr<linktest::Child> gateway_;
};

}  // namespace webtest
