// A server frame on a loopback listener of the system's choice, serving the
// options' route table until it goes: for the tests of the HTTP server frame
// and of the route tables built on it (the gateway's web port).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/net.h"
#include "shared/http/http_server.h"
#include "shared/http/listener_runner.h"

namespace http_test {

class Server {
 public:
  Server(HttpServerOptions options, ListenerLimits limits = {}) : runner_("HttpServerTest", limits) {
    net::Opened opened = net::Listen(*net::Address::Numeric("127.0.0.1", 0), 4096);
    port = opened.peer.Port();
    listener_ = std::move(opened.fd);
    thread_ = std::thread([this, options] {
      runner_.Run(
          listener_.get(), [options](ListenerConnection& c) { (void)ServeHttpConnection(c, options); },
          [](UniqueFd) {});
    });
  }
  ~Server() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    for (int i = 0; i < 1000 && runner_.ThreadsAlive() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ListenerRunner& runner() { return runner_; }
  int port = 0;

 private:
  UniqueFd listener_;
  ListenerRunner runner_;
  std::thread thread_;
};

// What the peer sends until it closes, each read within wait.
inline std::string ReadUntilClosed(int fd, std::chrono::milliseconds wait) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const net::IoResult r = net::ReadSome(fd, buffer, {Deadline::After(wait)});
    if (!r.ok()) break;
    all.append(buffer, r.done);
  }
  return all;
}

}  // namespace http_test
