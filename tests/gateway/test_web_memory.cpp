// The web port's memory under large posts held open: however many clients
// post at once, the gateway's request buffers stay within one budget, and a
// normal request is answered meanwhile. On the running gateway, its resident
// memory read from /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/unique_fd.h"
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

// Sends what the gateway takes until all is sent, the stop, or the gateway closes.
void SendWhileTaken(int fd, const std::string& head, size_t bodyBytes, const std::atomic<int>& stop) {
  if (!net::WriteAll(fd, head, {Deadline::After(10s), {}, &stop}).ok()) return;
  const std::string chunk(1 << 20, 'x');
  size_t sent = 0;
  while (sent < bodyBytes && stop.load() == 0) {
    const std::string_view piece = std::string_view(chunk).substr(0, std::min(chunk.size(), bodyBytes - sent));
    const net::IoResult r = net::WriteSome(fd, piece, {Deadline::After(100ms), {}, &stop});
    if (r.status == net::Status::kFailed || r.status == net::Status::kClosed) return;
    sent += r.done;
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
  std::atomic<int> stop{0};
  std::vector<UniqueFd> sockets;
  std::vector<std::thread> posters;
  for (int i = 0; i < 16; ++i) {
    net::Opened post = net::Connect(*net::Address::Numeric("127.0.0.1", static_cast<uint16_t>(port_)),
                                    Deadline::After(5s));
    ASSERT_TRUE(post.fd) << post.error;
    const int fd = post.fd.get();
    sockets.push_back(std::move(post.fd));
    posters.emplace_back([&, fd] { SendWhileTaken(fd, head, kBody - 1, stop); });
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
  stop.store(1);
  for (std::thread& t : posters) t.join();
  sockets.clear();

  EXPECT_TRUE(answered.starts_with("HTTP/1.0 400")) << answered.substr(0, 200);
  EXPECT_LT(peak - idle, 100 * 1024) << "idle " << idle << " KB, peak " << peak << " KB";
  EXPECT_TRUE(gateway_->Running());
}

}  // namespace
