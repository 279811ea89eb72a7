// The web port's memory under large posts held open: however many clients
// post at once, the gateway's request buffers stay within one budget, and a
// normal request is answered meanwhile. On the running gateway, its resident
// memory read from /proc.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway/web_gateway_process.h"

namespace {

using namespace std::chrono_literals;

// VmRSS of the process in KB (0 when unreadable).
long ResidentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int Connect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

// Sends what the gateway takes until all is sent, the stop, or the gateway closes.
void SendWhileTaken(int s, const std::string& head, size_t bodyBytes, const std::atomic<bool>& stop) {
  if (::send(s, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
  const std::string chunk(1 << 20, 'x');
  size_t sent = 0;
  while (sent < bodyBytes && !stop.load()) {
    pollfd p{s, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return;
    const ssize_t n = ::send(s, chunk.data(), std::min(chunk.size(), bodyBytes - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (n > 0) sent += static_cast<size_t>(n);
  }
}

class WebMemory : public webtest::WebGatewayTest {};

TEST_F(WebMemory, LargePostsHeldOpenStayWithinTheBudgetAndOthersAreAnswered) {
  WriteIni("WebMenu=No\r\n");
  StartGateway();
  const pid_t pid = gateway_->pid();
  // Idle, once a request has been answered.
  const std::string first = webtest::Ask(port_, "127.0.0.1", "GET /?Text=x HTTP/1.0\r\n\r\n", 10s);
  ASSERT_FALSE(first.empty());
  const long idle = ResidentKB(pid);
  ASSERT_GT(idle, 0);

  // 16 posts of 60 MB, each left one byte short of its end.
  constexpr size_t kBody = 60u << 20;
  const std::string head = "POST /?PhoneNumber=447700900301 HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(kBody) + "\r\n\r\n";
  std::atomic<bool> stop{false};
  std::vector<int> sockets;
  std::vector<std::thread> posters;
  for (int i = 0; i < 16; ++i) {
    const int s = Connect(port_);
    ASSERT_GE(s, 0);
    sockets.push_back(s);
    posters.emplace_back([&, s] { SendWhileTaken(s, head, kBody - 1, stop); });
  }
  // While they are held: the peak, and a normal request answered.
  long peak = 0;
  std::string answered;
  std::thread normal([&] {
    std::this_thread::sleep_for(2s);  // the posts have begun
    answered = webtest::Ask(port_, "127.0.0.1", "GET /?Text=x HTTP/1.0\r\n\r\n", 5s);
  });
  const auto end = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, ResidentKB(pid));
    std::this_thread::sleep_for(50ms);
  }
  normal.join();
  stop.store(true);
  for (std::thread& t : posters) t.join();
  for (int s : sockets) ::close(s);

  EXPECT_TRUE(answered.starts_with("HTTP/1.0 400")) << answered.substr(0, 200);
  EXPECT_LT(peak - idle, 100 * 1024) << "idle " << idle << " KB, peak " << peak << " KB";
  EXPECT_TRUE(gateway_->Running());
}

}  // namespace
