// The fake modem (tests/modem/fake_modem.py) as a test object: started with a
// JSON configuration on a pseudo-terminal or on TCP, asked through its
// control port, stopped (and its files removed) when the object goes. Used
// by the modem device, reception and link tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace modem_test {

// A JSON string literal of text (bytes above 0x7E as \u00XX: the fake reads
// its texts as Latin-1).
inline std::string Json(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class FakeModem {
 public:
  explicit FakeModem(const std::string& config, bool tcp = false) {
    std::ofstream(folder_ / "config.json") << config;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const char* src = std::getenv("TARSK_SOURCE");
    std::vector<std::string> argv = {"python3", std::string(src ? src : ".") + "/tests/modem/fake_modem.py",
                                     "--config", folder_ / "config.json", "--log", folder_ / "commands.log"};
    if (tcp) argv.push_back("--tcp");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      test_support::ExecArgv(argv);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The ready line: {"control": C, "pty": "..."} or {..., "port": P}. The
    // interpreter may take many seconds to start on a loaded machine; a fake
    // that fails ends the line at once (end of file).
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    control_ = Number(line, "\"control\": ");
    port_ = Number(line, "\"port\": ");
    const size_t pty = line.find("\"pty\": \"");
    if (pty != std::string::npos) pty_ = line.substr(pty + 8, line.find('"', pty + 8) - pty - 8);
  }
  ~FakeModem() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) test_support::StopChild(pid_, SIGTERM, std::chrono::seconds(5));
  }
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  bool ready() const { return control_ > 0; }
  const std::string& pty() const { return pty_; }
  int port() const { return port_; }

  // One request to the control port, its answer line.
  std::string Control(const std::string& request, int seconds = 30) const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(control_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string line = request + "\n";
      if (::write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, seconds * 1000) > 0 && ::read(s, &c, 1) == 1 && c != '\n') answer += c;
      }
    }
    ::close(s);
    return answer;
  }
  // Sends text to the gateway now (byte by byte when asked).
  void Inject(std::string_view text, bool bytewise = false) const {
    Control("{\"cmd\": \"inject\", \"text\": " + Json(text) + ", \"bytewise\": " + (bytewise ? "true" : "false") +
            "}");
  }
  // Waits until count received commands begin with match (any case).
  bool WaitFor(std::string_view match, int count = 1, int seconds = 20) const {
    const std::string answer = Control("{\"cmd\": \"wait\", \"match\": " + Json(match) +
                                           ", \"count\": " + std::to_string(count) +
                                           ", \"seconds\": " + std::to_string(seconds) + "}",
                                       seconds + 5);
    return answer.find("\"ok\": true") != std::string::npos;
  }
  void Set(const std::string& key, const std::string& jsonValue) const {
    Control("{\"cmd\": \"set\", \"key\": " + Json(key) + ", \"value\": " + jsonValue + "}");
  }
  // Every command received, in order (escapes as Python's unicode_escape writes them).
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "commands.log");
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  size_t Count(std::string_view prefix) const {
    size_t n = 0;
    for (const std::string& l : Log()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The entries the fake holds in a storage, as its JSON answer.
  std::string Storage(const std::string& name) const {
    return Control("{\"cmd\": \"storage\", \"storage\": " + Json(name) + "}");
  }

 private:
  static int Number(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size());
  }

  test_support::TempFolder folder_{"fake-modem"};
  pid_t pid_ = -1;
  int stdin_ = -1;
  int control_ = 0;
  int port_ = 0;
  std::string pty_;
};

}  // namespace modem_test
