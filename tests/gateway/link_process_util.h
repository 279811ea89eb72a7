// Helpers for the tests that run the built gateway Tarsks against SMSCs
// (node-smpp, or one the test writes): child processes, the SMSC peer with its
// JSON event lines, a fixture with the gateway's data folder (INI, queue
// files, logs, inbound files), and bounded waits.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/frame/status_area.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/temp_folder.h"

namespace linktest {

namespace fs = std::filesystem;

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file written whole under its final name (a queue reader never sees part of it).
inline void WriteWhole(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::string temp = path + ".~wr";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(temp, path);
}

inline bool WaitUntil(const std::function<bool()>& condition, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

using test_support::FreePort;

// The message logs of a data folder whose names start with prefix ("SMSOUT-"), together.
inline std::string MessageLogs(const std::string& dataDir, const std::string& prefix) {
  std::string all;
  if (!fs::exists(dataDir + "Logs")) return all;
  for (auto& e : fs::directory_iterator(dataDir + "Logs")) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) all += ReadFile(e.path().string());
  }
  return all;
}

// The texts of the inbound files with this extension (".in", ".rec") in SMS-IN and its buckets.
inline std::vector<std::string> InboundFiles(const std::string& dataDir, const std::string& extension) {
  std::vector<std::string> out;
  if (!fs::exists(dataDir + "SMS-IN")) return out;
  for (auto& e : fs::recursive_directory_iterator(dataDir + "SMS-IN")) {
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(ReadFile(e.path().string()));
  }
  return out;
}

// The text of "key":"value" or "key":number in one JSON line.
inline std::string JsonField(const std::string& line, const std::string& key) {
  std::string k = "\"" + key + "\":";
  size_t p = line.find(k);
  if (p == std::string::npos) return "";
  p += k.size();
  if (p < line.size() && line[p] == '"') {
    std::string out;
    for (size_t i = p + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      out += line[i];
    }
    return out;
  }
  size_t e = line.find_first_of(",}", p);
  return line.substr(p, e - p);
}

// True when a TCP connection to the loopback port succeeds now.
inline bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = test_support::Ipv4(INADDR_LOOPBACK, port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A child process; killed when the object goes.
class Child {
 public:
  ~Child() { Kill(SIGKILL); }
  bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& output, int* stdoutPipe = nullptr) {
    int fds[2] = {-1, -1};
    if (stdoutPipe && ::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (stdoutPipe) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
      } else if (fd >= 0) {
        ::dup2(fd, 1);
      }
      if (fd >= 0) ::dup2(fd, 2);
      test_support::ExecArgv(argv);
    }
    if (stdoutPipe) {
      ::close(fds[1]);
      *stdoutPipe = fds[0];
    }
    return true;
  }
  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // Signals and waits up to 30 s (then SIGKILL).
  void Kill(int sig) {
    if (pid_ <= 0) return;
    test_support::StopChild(pid_, sig, std::chrono::seconds(30));
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// An SMSC program that writes one JSON event line per event on its standard
// output, the first {"event":"listening","port":P}.
class EventPeer {
 public:
  ~EventPeer() { Stop(); }
  bool StartProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                    const std::string& logPath) {
    int fd = -1;
    if (!child_.Start(argv, env, logPath, &fd)) return false;
    reader_ = std::thread([this, fd] {
      std::string pending;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          {
            std::lock_guard<std::mutex> l(lock_);
            lines_.push_back(pending.substr(0, nl));
          }
          added_.notify_all();
          pending.erase(0, nl + 1);
        }
      }
      ::close(fd);
    });
    bool ok = WaitUntil([this] { return !Lines("listening").empty(); }, 20000);
    if (ok) port_ = std::atoi(JsonField(Lines("listening")[0], "port").c_str());
    return ok;
  }
  void Stop() {
    child_.Kill(SIGTERM);
    if (reader_.joinable()) reader_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> Lines(const std::string& event) {
    std::lock_guard<std::mutex> l(lock_);
    std::vector<std::string> out;
    for (auto& line : lines_) {
      if (JsonField(line, "event") == event) out.push_back(line);
    }
    return out;
  }
  // Waits for the count-th line of the event (woken as each line is read); false when within passed first.
  bool AwaitLines(const std::string& event, size_t count, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> l(lock_);
    return added_.wait_for(l, within, [&] {
      return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
               return JsonField(line, "event") == event;
             })) >= count;
    });
  }

 private:
  Child child_;
  std::thread reader_;
  std::mutex lock_;  // guards lines_
  std::condition_variable added_;
  std::vector<std::string> lines_;
  int port_ = 0;
};

// The node-smpp SMSC of tests/gateway/smsc_link_peer.js.
class NodeSmsc : public EventPeer {
 public:
  bool Start(const std::vector<std::string>& options, const std::string& logPath) {
    std::vector<std::string> argv{"node", Env("TARSK_SOURCE") + "/tests/gateway/smsc_link_peer.js"};
    argv.insert(argv.end(), options.begin(), options.end());
    return StartProgram(argv, {{"NODE_PATH", Env("TARSK_NODE_MODULES")}}, logPath);
  }
};

// A data folder for runs of the built gateway: its TARSK.INI, queue files,
// the gateway process, its logs and inbound files. The folder (and the
// status area of the gateway, which is killed) goes at the end unless the
// test failed.
class GatewayProcessTest : public ::testing::Test {
 protected:
  // A fresh temporary data folder; the previous one goes first.
  void NewDataFolder(const std::string& name) {
    RemoveDataFolder();
    dir_ = test_support::MakeTempFolder(name);
    ASSERT_FALSE(dir_.empty());
  }
  void RemoveDataFolder() {
    gateway_.reset();
    if (dir_.empty()) return;
    ::shm_unlink(StatusArea::ObjectName(kGatewayStatusAreaName, dir_).c_str());
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    } else {
      std::cerr << "data folder kept: " << dir_ << "\n";
    }
    dir_.clear();
  }
  // [TARSK] with debugging on, a free web port and short first retries, then `text`.
  void WriteIni(const std::string& text) {
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << FreePort()
        << "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nSMPPThrottleErrorDelay=0\r\n"
        << "RetryDelay=60\r\nRetryDelayAfterAttempts=1\r\n" << text;
  }
  void StartGateway() {
    gateway_ = std::make_unique<Child>();
    ASSERT_TRUE(gateway_->Start({Env("TARSK_BIN") + "/Tarsks"}, {{"TARSK_DATA", dir_}}, dir_ + "out.txt"));
  }
  // The gateway on a free web port (web_) with one SMPP link to the SMSC's
  // port and `more` in [TARSK]; returns once the web port answers.
  void StartWithSMPPLink(int smscPort, const std::string& more = "") {
    web_ = FreePort();
    const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smscPort);
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << web_ << "\r\nModem1=" << link << "\r\n" << more << "[" << link
        << "]\r\n";
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(web_); }, 30000)) << ReadFile(dir_ + "out.txt");
  }
  std::string Queue(const std::string& name, const std::string& body) {
    std::string path = dir_ + "Q/" + name;
    WriteWhole(path, "[SMS]\r\n" + body);
    return path;
  }
  std::string Logs(const std::string& prefix) { return MessageLogs(dir_, prefix); }
  std::vector<std::string> Inbound(const std::string& ext) { return InboundFiles(dir_, ext); }
  // Inbound files of the first extension that has any, in one look: a file may
  // move from one extension to the next between two looks.
  std::vector<std::string> InboundOfFirst(std::initializer_list<const char*> exts) {
    for (const char* e : exts) {
      std::vector<std::string> files = InboundFiles(dir_, e);
      if (!files.empty()) return files;
    }
    return {};
  }
  // The first inbound file with that extension holding text, or empty.
  std::string InboundWith(const std::string& ext, const std::string& text) {
    for (const std::string& f : InboundFiles(dir_, ext))
      if (f.find(text) != std::string::npos) return f;
    return {};
  }

  std::string dir_;
  std::unique_ptr<Child> gateway_;
  int web_ = 0;  // the web port of StartWithSMPPLink
};

}  // namespace linktest
