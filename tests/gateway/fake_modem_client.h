// The fake GSM modem (tests/modem/fake_modem.py) as the modem link tests
// drive it: started on a pseudo-terminal with a JSON configuration, asked
// through its control port for the commands it received, told to change its
// rules or to send indications, and ended with the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_support/child_process.h"

namespace fakemodem {

// The strings of a JSON array of strings that follows "key": in line.
inline std::vector<std::string> JsonStrings(const std::string& line, const std::string& key) {
  std::vector<std::string> out;
  size_t p = line.find("\"" + key + "\"");
  if (p == std::string::npos) return out;
  p = line.find('[', p);
  if (p == std::string::npos) return out;
  for (++p; p < line.size() && line[p] != ']';) {
    if (line[p] != '"') {
      ++p;
      continue;
    }
    std::string s;
    for (++p; p < line.size() && line[p] != '"'; ++p) {
      if (line[p] != '\\' || p + 1 >= line.size()) {
        s += line[p];
        continue;
      }
      char e = line[++p];
      switch (e) {
        case 'r': s += '\r'; break;
        case 'n': s += '\n'; break;
        case 't': s += '\t'; break;
        case 'u': {
          unsigned v = static_cast<unsigned>(std::stoul(line.substr(p + 1, 4), nullptr, 16));
          p += 4;
          if (v < 0x80) {
            s += static_cast<char>(v);
          } else {
            s += static_cast<char>(0xC0 | (v >> 6));  // Latin-1 range only, as the fake sends
            s += static_cast<char>(0x80 | (v & 0x3F));
          }
          break;
        }
        default: s += e;
      }
    }
    out.push_back(s);
    ++p;
  }
  return out;
}

// A JSON string literal of text (the fake reads its texts as Latin-1).
inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class FakeModem {
 public:
  FakeModem() = default;
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;
  ~FakeModem() { Stop(); }

  // Starts the fake with the configuration (a JSON object) written in folder.
  bool Start(const std::string& folder, const std::string& config) {
    const std::string path = folder + "fake_modem.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << config;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      const char* source = std::getenv("TARSK_SOURCE");
      test_support::ExecArgv({"python3", std::string(source ? source : ".") + "/tests/modem/fake_modem.py", "--config",
                              path});
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string ready;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') ready += c;
    ::close(out[0]);
    size_t p = ready.find("\"pty\": \"");
    if (p == std::string::npos) return false;
    pty_ = ready.substr(p + 8, ready.find('"', p + 8) - p - 8);
    p = ready.find("\"control\": ");
    if (p == std::string::npos) return false;
    controlPort_ = std::atoi(ready.c_str() + p + 11);
    return Connect();
  }

  void Stop() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    if (stdin_ >= 0) ::close(stdin_);  // the fake ends when its input closes
    stdin_ = -1;
    if (pid_ > 0) test_support::StopChild(pid_, SIGTERM, std::chrono::seconds(10));
    pid_ = -1;
  }

  const std::string& pty() const { return pty_; }

  // One request line, one answer line.
  std::string Request(const std::string& json) {
    std::string line = json + "\n";
    if (::send(control_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    char c;
    while (::recv(control_, &c, 1, 0) == 1 && c != '\n') answer += c;
    return answer;
  }
  std::vector<std::string> Log() { return JsonStrings(Request("{\"cmd\": \"log\"}"), "log"); }
  // Waits (at most seconds) until count received commands begin with match.
  bool WaitFor(const std::string& match, int count = 1, int seconds = 60) {
    std::string answer = Request("{\"cmd\": \"wait\", \"match\": " + JsonText(match) +
                                 ", \"count\": " + std::to_string(count) +
                                 ", \"seconds\": " + std::to_string(seconds) + "}");
    return answer.find("\"ok\": true") != std::string::npos;
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : Log()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void Set(const std::string& key, const std::string& jsonValue) {
    Request("{\"cmd\": \"set\", \"key\": " + JsonText(key) + ", \"value\": " + jsonValue + "}");
  }
  void Inject(const std::string& text) { Request("{\"cmd\": \"inject\", \"text\": " + JsonText(text) + "}"); }

 private:
  bool Connect() {
    control_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(controlPort_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int control_ = -1;
  int controlPort_ = 0;
  std::string pty_;
};

}  // namespace fakemodem
