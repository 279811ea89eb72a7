// The configuration program Tarsk run as a process on the service fixture's
// folders, with Pavodll's sample pages (tests/config/sample_pages.cpp) in
// its program folder and a UI port of the test's own: its printed address
// read back, a session opened with curl, and requests made with curl as a
// browser or as someone else would make them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/config/service_fixture.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/run_command.h"

namespace configtest {

// An HTTP answer as curl printed it.
struct CurlAnswer {
  int status = 0;
  std::string head;
  std::string body;
  bool Has(const std::string& headerLine) const { return head.find(headerLine + "\r\n") != std::string::npos; }
};

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class UiProcess : public ServiceFixture {
 protected:
  void TearDown() override {
    StopTarsk();
    ServiceFixture::TearDown();
  }

  // The programs, with the sample pages in Pavodll's place.
  void MakeUiPrograms(Programs programs) {
    MakePrograms(programs);
    std::error_code ec;
    fs::remove(programs_.path() + "libPavodll.so", ec);
    fs::create_symlink(Env("TARSK_BIN") + "/tests/config-pages/libPavodll.so", programs_.path() + "libPavodll.so", ec);
  }

  // Starts Tarsk (with the arguments) on a free port of its own unless
  // portSetting says otherwise ("" leaves TARSK_UI_PORT unset), and reads
  // the address it prints. False when it printed none.
  bool StartTarsk(std::vector<std::string> arguments = {}, std::string portSetting = "free") {
    if (portSetting == "free") portSetting = std::to_string(test_support::FreePort());
    output_ = data_.path() + "tarsk-out-" + std::to_string(++started_) + ".txt";
    std::vector<std::string> argv = {programs_.path() + "Tarsk"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    tarsk_ = ::fork();
    if (tarsk_ < 0) return false;
    if (tarsk_ == 0) {
      if (portSetting.empty()) {
        ::unsetenv("TARSK_UI_PORT");
      } else {
        ::setenv("TARSK_UI_PORT", portSetting.c_str(), 1);
      }
      const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      test_support::ExecArgv(argv);
    }
    return WaitFor([&] { return !Address().empty() || Exited(); }, std::chrono::seconds(60)) && !Address().empty();
  }

  // The address of the last "Configuration:" line printed.
  std::string Address() const {
    const std::string out = ReadFile(output_);
    const size_t at = out.rfind("Configuration: ");
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) return "";
    return out.substr(at + 15, end - at - 15);
  }
  std::string Output() const { return ReadFile(output_); }
  int Port() const {
    std::smatch m;
    const std::string address = Address();
    return std::regex_search(address, m, std::regex(":([0-9]+)/")) ? std::stoi(m[1]) : 0;
  }
  std::string Base(const std::string& host = "127.0.0.1") const { return "http://" + host + ":" + std::to_string(Port()); }

  bool Exited() {
    if (tarsk_ <= 0) return true;
    int status = 0;
    if (::waitpid(tarsk_, &status, WNOHANG) != tarsk_) return false;
    exitStatus_ = status;
    tarsk_ = -1;
    return true;
  }
  // Waits for the program to end; its exit code, or -1 when it had to be killed.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (!WaitFor([&] { return Exited(); }, limit)) return -1;
    return WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1;
  }
  void StopTarsk() {
    if (tarsk_ > 0) test_support::StopChild(tarsk_, SIGTERM, std::chrono::seconds(30));
    tarsk_ = -1;
  }

  // curl with the extra arguments; the status, head and body.
  CurlAnswer Curl(const std::string& url, const std::string& extra = "", int* exitCode = nullptr) const {
    const std::string head = data_.path() + "curl-head.txt";
    int status = 0;
    CurlAnswer answer;
    answer.body = RunCommand("curl -s -m 20 -D " + Quote(head) + " " + extra + " " + Quote(url), &status);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.head = ReadFile(head);
    std::remove(head.c_str());
    std::smatch m;
    if (std::regex_search(answer.head, m, std::regex("^HTTP/1\\.[01] ([0-9]{3})"))) answer.status = std::stoi(m[1]);
    return answer;
  }
  // Opens a session with the printed address: the cookie and the page's anti-forgery value.
  bool Login() {
    const CurlAnswer login = Curl(Address());
    std::smatch m;
    if (!std::regex_search(login.head, m, std::regex("Set-Cookie: TARSKUI=([0-9a-f]+);"))) return false;
    cookie_ = m[1];
    const CurlAnswer page = Curl(Base() + "/", "-b TARSKUI=" + cookie_);
    if (!std::regex_search(page.body, m, std::regex("name=\"tarsk-csrf\" content=\"([0-9a-f]+)\""))) return false;
    csrf_ = m[1];
    return true;
  }
  std::string WithSession() const { return "-b TARSKUI=" + cookie_; }
  std::string WithForgeryGuard() const { return WithSession() + " -H " + Quote("X-Tarsk-CSRF: " + csrf_); }
  CurlAnswer State() const { return Curl(Base() + "/state", WithSession()); }
  // An act as the page sends it.
  CurlAnswer Act(const std::string& form, const std::string& extra = "") const {
    return Curl(Base() + "/event", WithForgeryGuard() + " --data " + Quote(form) + " " + extra);
  }
  static std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + name + "\":(\"[^\"]*\"|[0-9a-z]+)")) ? std::string(m[1]) : "";
  }

  pid_t tarsk_ = -1;
  int exitStatus_ = 0;
  int started_ = 0;
  std::string output_;
  std::string cookie_;
  std::string csrf_;
};

}  // namespace configtest
