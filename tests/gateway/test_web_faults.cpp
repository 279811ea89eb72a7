// The web port under a hostile client, on the running gateway: refused
// logins from many connections at once hold neither threads nor other
// clients' answers; a URL a client gives is never fetched from the gateway's
// own web port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway/web_gateway_process.h"

namespace {

using namespace std::chrono_literals;

using webtest::Ask;

class WebFaults : public webtest::WebGatewayTest {};

TEST_F(WebFaults, AGoodClientIsAnsweredWhileHundredsGuessPasswords) {
  WriteIni("WebAuth=Yes\r\nWebMenu=No\r\n");
  ::setenv("TARSK_DATA", data_.c_str(), 1);
  DorvaneResetForTests();
  webtest::AddWebAccount("alice", "secret", 0);
  StartGateway();

  // 300 guessers from an address of their own, each asking again 200 ms
  // after an answer or after giving up waiting for one.
  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 300; ++i) {
    guessers.emplace_back([&, i] {
      for (int n = 0; !stop.load(); ++n) {
        attempts.fetch_add(1);
        (void)Ask(port_, "127.0.0.2",
                                    "GET /?User=alice&Password=guess" + std::to_string(i) + "-" + std::to_string(n) +
                                        " HTTP/1.0\r\n\r\n",
                                    300ms);
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  // Every guesser has asked a few times: the failure count, and with it the
  // delay, has grown.
  ASSERT_TRUE(linktest::WaitUntil([&] { return attempts.load() >= 900; }, 30000)) << attempts.load();

  // Every request answered; within 1 s but for a rare one on a busy
  // sanitizer build, and none near the old waits (resets, or 11 s).
  int slow = 0;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string got = Ask(port_, "127.0.0.1", "GET /?User=alice&Password=secret HTTP/1.0\r\n\r\n", 3s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(got.starts_with("HTTP/1.0 400")) << i << ": " << got.substr(0, 80);  // the menu's place, off
    EXPECT_LT(took, 5s) << i;  // the old waits were 11 s
    if (took >= 1s) ++slow;
  }
  EXPECT_LE(slow, 1);
  stop.store(true);
  for (std::thread& t : guessers) t.join();
}

TEST_F(WebFaults, AClientsUrlIsNeverFetchedFromTheGatewaysOwnPort) {
  WriteIni("WebAuth=Yes\r\nWebMenu=No\r\n");
  ::setenv("TARSK_DATA", data_.c_str(), 1);
  DorvaneResetForTests();
  webtest::AddWebAccount("alice", "pw", 0);
  StartGateway();
  std::string key = linktest::ReadFile(data_ + "Private/LOCALSYSTEM.KEY");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  ASSERT_FALSE(key.empty());
  const std::string port = std::to_string(port_);
  // The inner request would run as the local system account, past quota and credit.
  const std::string inner = "%3FPhoneNumber%3D447700900302%26Text%3Dx%26User%3Dlocalsystem%26Password%3D" + key;
  for (const std::string host : {"127.0.0.1", "localhost", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    for (const char* kind : {"RingToneDataURL", "PictureMessageDataURL"}) {
      const std::string got = Ask(port_, "127.0.0.1",
                                  "GET /?User=alice&Password=pw&PhoneNumber=447700900301&" + std::string(kind) +
                                      "=http://" + host + ":" + port + "/" + inner + " HTTP/1.0\r\n\r\n",
                                  10s);
      EXPECT_FALSE(got.empty()) << kind;
    }
  }
  const std::string trace = linktest::ReadFile(data_ + "Logs/SMSDEBUG.LOG");
  EXPECT_EQ(trace.find("Processing request /?PhoneNumber=447700900302"), std::string::npos);
  EXPECT_NE(trace.find("is this gateway's own port"), std::string::npos) << trace.substr(0, 2000);
}

}  // namespace
