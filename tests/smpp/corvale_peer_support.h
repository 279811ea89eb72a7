// Support for the Corvale tests that run against node-smpp: the library
// loaded by name (as the gateway loads it), a node peer run as a child
// process whose one-line JSON events are read back, and a connected socket.
// Each test program names its TARSK.INI content with CorvaleTestIni().
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smpp/corvale.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace corvale_test {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Defined by each test program: the TARSK.INI its library reads.
std::string CorvaleTestIni();

// A program that wants more files in the data folder before the library
// loads points this at a routine (during static initialisation); it is
// called with the folder.
inline void (*g_prepareDataFolder)(const std::string& data) = nullptr;

struct Loaded {
  std::string data;
  void* handle = nullptr;
  CorvaleApi api{};
};

inline Loaded& Library() {
  // Made before the library and removed at exit, when its sessions are over.
  static test_support::TempFolder folder("corvale-peer");
  static Loaded loaded = [] {
    Loaded l;
    l.data = folder.path();
    ::setenv("TARSK_DATA", l.data.c_str(), 1);
    ::setenv("TARSK_PROGRAM_DIR", Env("TARSK_BIN").c_str(), 1);
    std::ofstream(l.data + "TARSK.INI") << CorvaleTestIni();
    std::filesystem::create_directories(l.data + "Logs");
    if (g_prepareDataFolder != nullptr) g_prepareDataFolder(l.data);
    std::string path = Env("TARSK_BIN") + "/libCorvale.so";
    l.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      ADD_FAILURE() << "dlopen " << path << ": " << ::dlerror();
      return l;
    }
#define CORVALE_TEST_BIND(name, required) l.api.name = reinterpret_cast<name##Fn*>(::dlsym(l.handle, #name));
    CORVALE_EXPORTS(CORVALE_TEST_BIND)
#undef CORVALE_TEST_BIND
    return l;
  }();
  return loaded;
}

inline const CorvaleApi& Api() { return Library().api; }

// The value of "key" in one line of flat JSON: the text of a string (with \"
// and \\ undone), or the number as written.
inline std::optional<std::string> JsonField(const std::string& line, const std::string& key) {
  std::string needle = "\"" + key + "\":";
  size_t at = line.find(needle);
  if (at == std::string::npos) return std::nullopt;
  at += needle.size();
  if (at < line.size() && line[at] == '"') {
    std::string text;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      text.push_back(line[i]);
    }
    return text;
  }
  size_t end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

inline long JsonNumber(const std::string& line, const std::string& key) {
  auto v = JsonField(line, key);
  return v ? std::strtol(v->c_str(), nullptr, 10) : -1;
}

// A node script run as a child; its standard output is read line by line.
class NodePeer {
 public:
  NodePeer(const std::string& script, std::vector<std::string> options, bool waitListening = true) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("NODE_PATH", Env("TARSK_NODE_MODULES").c_str(), 1);
      options.insert(options.begin(), {"node", Env("TARSK_SOURCE") + "/tests/smpp/" + script});
      test_support::ExecArgv(options);
    }
    ::close(out[1]);
    fd_ = out[0];
    if (waitListening) {
      auto listening = Next([](const std::string& l) { return l.find("\"listening\"") != std::string::npos; });
      if (listening) port_ = static_cast<int>(JsonNumber(*listening, "port"));
    }
  }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  ~NodePeer() {
    test_support::StopChild(pid_, SIGTERM, std::chrono::seconds(30));
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

  // The next line (from where the last search stopped) that satisfies pred,
  // waiting up to timeoutMs for it.
  std::optional<std::string> Next(const std::function<bool(const std::string&)>& pred, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (cursor_ < lines_.size()) {
        const std::string& line = lines_[cursor_++];
        if (pred(line)) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return std::nullopt;
    }
  }
  std::optional<std::string> NextEvent(const std::string& event, int timeoutMs = 10000) {
    return Next([&](const std::string& l) { return JsonField(l, "event") == event; }, timeoutMs);
  }
  std::optional<std::string> NextPdu(const std::string& command, int timeoutMs = 10000) {
    return Next([&](const std::string& l) { return JsonField(l, "command") == command; }, timeoutMs);
  }
  // Reads whatever arrives within timeoutMs (to collect events after the fact).
  void Drain(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return;
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }
  void Rewind() { cursor_ = 0; }

 private:
  bool ReadMore(int timeoutMs) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char chunk[8192];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      lines_.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::vector<std::string> lines_;
  size_t cursor_ = 0;
  std::string pending_;
};

// A socket connected with SMPPConnect, closed at the end of the scope.
class Client {
 public:
  explicit Client(int port, const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    connected_ = Api().SMPPConnect(fd_, "", host, port) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }
  int fd() const { return fd_; }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_;
};

}  // namespace corvale_test
