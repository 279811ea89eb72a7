// Test helpers of the HTTP and TLS tests: a fresh data folder, free loopback
// ports, outside peer programs (python3, openssl, curl) that are always
// stopped, and a throw-away certificate made with openssl req.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <string>
#include <thread>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/temp_folder.h"

namespace http_test {

// The folder with our libraries: libHalvec.so is loaded from there.
inline void UseProgramFolder() {
  if (const char* bin = std::getenv("TARSK_BIN")) ::setenv("TARSK_PROGRAM_DIR", bin, 1);
}

inline std::string SourcePath(const std::string& relative) {
  const char* src = std::getenv("TARSK_SOURCE");
  return std::string(src ? src : ".") + "/" + relative;
}

// A temporary TARSK_DATA folder, removed at the end.
class DataFolder {
 public:
  DataFolder() {
    root_ = test_support::MakeTempFolder("http");
    ::setenv("TARSK_DATA", root_.c_str(), 1);
    DorvaneResetForTests();
  }
  ~DataFolder() {
    DorvaneResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + name; }

 private:
  std::string root_;
};

using test_support::FreePort;

// A connected loopback socket, or -1.
inline int ConnectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

inline bool WaitForPort(int port, int seconds = 15) {
  for (int i = 0; i < seconds * 20; ++i) {
    const int s = ConnectLoopback(port);
    if (s >= 0) {
      ::close(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

using test_support::AcceptWithin;
using test_support::ListenLoopback;

// An outside program with its standard input and output on pipes; killed
// (its whole process group) and reaped when the object goes.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      test_support::ExecArgv(argv);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Peer() {
    CloseInput();
    test_support::StopChild(pid_, SIGTERM, std::chrono::seconds(2), /*group=*/true);
    if (stdout_ >= 0) ::close(stdout_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return pid_ > 0; }
  void Write(const std::string& text) {
    if (stdin_ >= 0) (void)!::write(stdin_, text.data(), text.size());
  }
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // One line of its output (without the LF), waiting at most seconds.
  std::string ReadLine(int seconds = 15) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Everything it writes until it ends or seconds pass.
  std::string ReadAll(int seconds = 15) {
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

// A self-signed certificate for "localhost" (name only, no address) in dir:
// dir/test.crt and dir/test.key. True when openssl made them.
inline bool MakeTestCertificate(const std::string& dir, const std::string& name = "test",
                                const std::string& subjectAltName = "DNS:localhost") {
  RunOptions o;
  o.timeoutSeconds = 60;
  o.captureStderr = true;
  const RunResult r = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  dir + name + ".key", "-out", dir + name + ".crt", "-days", "2", "-subj",
                                  "/CN=localhost", "-addext", "subjectAltName=" + subjectAltName},
                                 o);
  return r.finished && r.exitCode == 0;
}

// openssl s_server answering HTTP with its status page (-www) on a free port.
struct TlsServer {
  int port = FreePort();
  Peer peer;
  TlsServer(const std::string& cert, const std::string& key)
      : peer({"openssl", "s_server", "-accept", std::to_string(port), "-cert", cert, "-key", key, "-www"}) {}
  bool Ready() { return peer.started() && WaitForPort(port); }
};

// A Python HTTP server that prints its port, then the path of every GET it
// answers (200, empty): the receive callbacks' URL peer.
inline const std::vector<std::string> kPrintPathsServer = {
    "python3", "-c",
    "import http.server\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "  def log_message(self, *a): pass\n"
    "  def do_GET(self):\n"
    "    print(self.path, flush=True)\n"
    "    self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
    "print(s.server_port, flush=True)\n"
    "s.serve_forever()\n"};

}  // namespace http_test
