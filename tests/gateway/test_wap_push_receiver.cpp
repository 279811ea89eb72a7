// The WAP push datagram receiver: datagrams sent by Python from port 9200
// become ".in" files of exactly five lines; datagrams too long for the
// receive or for a message file write nothing; the thread ends at a stop
// once main shuts its socket down.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/core/listeners.h"
#include "gateway/wap/wap_push_receiver.h"
#include "platform/unique_fd.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class WAPPushReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStatisticsCounters();
    socket_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
    port_ = ntohs(a.sin_port);
    receiver_ = std::async(std::launch::async, [this] { ReceiveWAPPushDatagrams(socket_.get(), stop_); });
  }
  void TearDown() override {
    Stop();
    CloseStatisticsCounters();
    g_Trace.debug = false;
    SetDebugLogName("SMSDEBUG");
  }
  // Main's order at a stop: the flag, then the shutdown that wakes the thread.
  bool Stop() {
    if (!receiver_.valid()) return true;
    stop_ = 1;
    ShutdownListener(socket_.get());
    const bool ended = receiver_.wait_for(10s) == std::future_status::ready;
    if (ended) receiver_.get();
    return ended;
  }

  // Sends the datagrams, in order, from UDP port 9200 (another port when it is taken).
  void Send(const std::vector<std::string>& hexPayloads) {
    std::string args;
    for (const auto& h : hexPayloads) args += " " + h;
    const std::string script =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)\n"
        "try:\n  s.bind(('127.0.0.1', 9200))\n"
        "except OSError:\n  s.bind(('127.0.0.1', 0))\n"
        "for h in sys.argv[2:]:\n  s.sendto(bytes.fromhex(h), ('127.0.0.1', int(sys.argv[1])))\n";
    int status = 0;
    RunCommand("python3 -c \"" + script + "\" " + std::to_string(port_) + args, &status);
    ASSERT_EQ(status, 0);
  }

  std::vector<std::string> InboundFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(GetSmsInDirectory(), ec))
      if (e.is_regular_file() && e.path().extension() == ".in") files.push_back(e.path().string());
    return files;
  }
  // Waits until count ".in" files exist.
  std::vector<std::string> WaitForFiles(size_t count) {
    for (int i = 0; i < 400 && InboundFiles().size() < count; ++i) std::this_thread::sleep_for(25ms);
    return InboundFiles();
  }

  QueueDataFolder data_;
  UniqueFd socket_;
  uint16_t port_ = 0;
  std::atomic<int> stop_{0};
  std::future<void> receiver_;
};

std::string Hex(size_t octets, char digit) { return std::string(octets * 2, digit); }

TEST_F(WAPPushReceiver, ADatagramBecomesAnInboundFileOfFiveLines) {
  g_Trace.debug = true;
  SetDebugLogName("PUSHTEST", data_.path());
  while (InboundWakeEvents[0].Wait(0)) {
  }
  Send({"010600"});
  const auto files = WaitForFiles(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFileText(files[0]),
            "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=010600\r\n");
  EXPECT_TRUE(fs::path(files[0]).filename().string().ends_with(".in"));
  // The receiver signals just after the file appears.
  EXPECT_TRUE(InboundWakeEvents[0].Wait(5000));
  const std::string log = ReadFileText(data_.path() + "PUSHTEST.LOG");
  EXPECT_NE(log.find("ProcessWAPPushPacket:  Received 3 bytes WAP Push from 127.0.0.1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Packet Length is 3 bytes"), std::string::npos) << log;  // the dump, under Debug
}

TEST_F(WAPPushReceiver, DatagramsTooLongForTheReceiveOrAMessageFileWriteNothing) {
  // In order: 8,193 octets (cut by the receive), 4,096 (Data= would pass 8,191
  // characters), then 4,095, the largest that fits: once its file is there,
  // the two before it were dropped.
  g_Trace.debug = true;
  SetDebugLogName("PUSHTEST", data_.path());
  Send({Hex(8193, 'A'), Hex(4096, 'B'), Hex(4095, 'C'), Hex(0, 'D')});
  const auto files = WaitForFiles(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFileText(files[0]), "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=" +
                                        Hex(4095, 'C') + "\r\n");
  Send({"0106"});  // behind the empty datagram, which wrote nothing either
  EXPECT_EQ(WaitForFiles(2).size(), 2u);
  // The long one was seen whole, not taken as its first 8,192 octets.
  const std::string log = ReadFileText(data_.path() + "PUSHTEST.LOG");
  EXPECT_NE(log.find("WAP Push of 8193 bytes from 127.0.0.1 dropped: longer than 8192 bytes"), std::string::npos);
  EXPECT_EQ(log.find("Received 8192 bytes"), std::string::npos);
  EXPECT_NE(log.find("WAP Push of 4096 bytes dropped: longer than 4095 bytes"), std::string::npos);
}

TEST_F(WAPPushReceiver, AStopEndsTheThreadOnceMainShutsTheSocketDown) {
  Send({"010600"});
  ASSERT_EQ(WaitForFiles(1).size(), 1u);
  EXPECT_TRUE(Stop());  // within its 10 s bound, far below the thread's 60 s wait
}

}  // namespace
