// The inbound sink behind the real SMPP library, with node-smpp as the SMSC:
// what the SMSC delivers becomes inbound files, and when none can be written
// or synced the SMSC is answered with a temporary error so that it delivers
// again. A bare SMSC on a loopback socket shows that no delivery is answered
// before the sync covering its file.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../smpp/corvale_peer_support.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_receive_callback.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/gateway/raw_smpp_peer.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/loopback.h"

namespace fs = std::filesystem;
using namespace corvale_test;

std::string corvale_test::CorvaleTestIni() {
  return "[TARSK]\r\nTrackSMPPReceipts=Yes\r\n[Plain]\r\nCommandTimeout=5\r\n";
}

namespace {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SinkBehindSMPP : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Api().SMPPSetReceiveMessageCallback, nullptr);  // loads the library and makes the data folder
    data_ = Library().data;
    DorvaneResetForTests();
    SMSIniSetFilename((data_ + "TARSK.INI").c_str());
    ResetUniqueIDForTests();
    TarskStartSettingsForTests() = TarskSettings{};
    InitStatisticsCounters();
    fs::remove_all(data_ + "SMS-IN");
    // As the gateway binds it: the library's read loop waits for the flush of
    // what the callbacks stored before it answers.
    ASSERT_TRUE(BindSmppLibrary(0));
    ASSERT_TRUE(SmppReadLoopAwaitsFlush());
    Api().SMPPSetReceiveMessageCallback(&inbound::SMPPReceiveMessageCallback);
  }
  void TearDown() override {
    Api().SMPPSetReceiveMessageCallback(nullptr);
    CloseSMSInLog();
    CloseStatisticsCounters();
  }
  // Serves the session until the SMSC has seen `count` answers to its deliveries.
  static std::vector<std::string> Answers(NodePeer& smsc, int fd, size_t count) {
    std::vector<std::string> answers;
    for (int i = 0; i < 100 && answers.size() < count; ++i) {
      Api().SMPPYield(fd, nullptr, "Plain", 0x34, 0, nullptr);
      smsc.Drain(50);
      answers.clear();
      for (const std::string& l : smsc.lines()) {
        auto command = JsonField(l, "command");
        if (command == "deliver_sm_resp" || command == "data_sm_resp") answers.push_back(l);
      }
    }
    return answers;
  }
  // Binds to a node-smpp SMSC that delivers three messages on the bind; the
  // command_status of each answer it got.
  static std::vector<long> StatusesOfDeliveriesOnBind() {
    NodePeer smsc("smsc_peer.js", {"--deliver-on-bind"});
    Client client(smsc.port());
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(Api().SMPPBind(client.fd(), nullptr, "Plain", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
    std::vector<long> statuses;
    for (const std::string& a : Answers(smsc, client.fd(), 3)) statuses.push_back(JsonNumber(a, "command_status"));
    return statuses;
  }
  static size_t InboundFiles(const std::string& data) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(data + "SMS-IN", ec)) n += e.is_regular_file();
    return n;
  }
  std::string data_;
};

// An SMSC written out by hand on a loopback socket (raw_smpp_peer.h).
class BareSMSC : public raw_smpp::Peer {
 public:
  BareSMSC() { listener_ = test_support::ListenLoopback(port_); }
  ~BareSMSC() { ::close(listener_); }
  int port() const { return port_; }
  bool Accept() { return (fd_ = test_support::AcceptWithin(listener_, 10)) >= 0; }

 private:
  int listener_ = -1, port_ = 0;
};

// A text deliver_sm body from 447700900123 to 1234.
std::string DeliverSmBody(const std::string& text) {
  std::string b;
  b += '\0';                                   // service_type
  b += std::string("\x01\x01") + "447700900123" + '\0';
  b += std::string("\x00\x00", 2) + "1234" + '\0';
  b += std::string(3, '\0');                   // esm_class, protocol_id, priority_flag
  b += std::string(2, '\0');                   // schedule_delivery_time, validity_period
  b += std::string(4, '\0');                   // registered_delivery .. sm_default_msg_id
  b += static_cast<char>(text.size());
  return b + text;
}

TEST_F(SinkBehindSMPP, DeliveriesBecomeInboundFiles) {
  ASSERT_EQ(StatusesOfDeliveriesOnBind(), (std::vector<long>{0, 0, 0}));

  std::multiset<std::string> extensions;
  std::string text;
  for (const auto& e : fs::recursive_directory_iterator(data_ + "SMS-IN")) {
    if (!e.is_regular_file()) continue;
    extensions.insert(e.path().extension().string());
    if (e.path().extension() == ".in") text = ReadFileText(e.path().string());
  }
  // The two receipts name ids the message-id store does not know: still to be resolved.
  EXPECT_EQ(extensions, (std::multiset<std::string>{".in", ".rct", ".rct"}));
  EXPECT_EQ(text,
            "[SMS-IN]\r\nModemName=Plain\r\nSender=+447700900123\r\nPhoneNumber=1234\r\nData=Hello from node\r\n"
            "ServiceType=CMT\r\n");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), 2u);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), 1u);
}

TEST_F(SinkBehindSMPP, SMSCDeliversAgainWhenNothingCouldBeStored) {
  std::ofstream(data_ + "SMS-IN") << "a file where the inbound directory should be";
  EXPECT_EQ(StatusesOfDeliveriesOnBind(), (std::vector<long>{0x64, 0x64, 0x64}));
  fs::remove(data_ + "SMS-IN");
}

// A bound session with a bare SMSC, served by a thread of its own.
class BareSession {
 public:
  BareSession() : client_(smsc_.port()) {}
  ~BareSession() { Stop(); }
  bool Bind() {
    if (!client_.connected() || !smsc_.Accept()) return false;
    int bound = -1;
    std::thread bind([&] {
      bound = Api().SMPPBind(client_.fd(), nullptr, "Plain", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", "");
    });
    std::optional<raw_smpp::Pdu> request = smsc_.Read();
    if (request) (void)smsc_.Send(0x80000009u, request->sequence, std::string("BARE") + '\0');
    bind.join();
    return bound == 0;
  }
  void Serve() {
    session_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{client_.fd(), POLLIN, 0};
        // Also when nothing came: answers held for their flush go out on a later call.
        (void)::poll(&p, 1, 100);
        Api().SMPPYield(client_.fd(), nullptr, "Plain", 0x34, 0, nullptr);
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (session_.joinable()) session_.join();
  }
  BareSMSC& smsc() { return smsc_; }
  Client& client() { return client_; }

 private:
  BareSMSC smsc_;
  Client client_;
  std::atomic<bool> stop_{false};
  std::thread session_;
};

TEST_F(SinkBehindSMPP, NoDeliveryIsAnsweredBeforeTheSyncOfItsFile) {
  BareSession s;
  ASSERT_TRUE(s.Bind());
  test_support::FlushSeam seam(1);
  const FlushCounts before = GetFlushCounts();
  ASSERT_TRUE(s.smsc().Send(0x00000005u, 7, DeliverSmBody("held back")));
  s.Serve();
  EXPECT_TRUE(seam.WaitEntered(1));
  EXPECT_TRUE(s.smsc().NothingSent()) << "the delivery was answered before the sync of its file";
  EXPECT_EQ(InboundFiles(data_), 1u);
  seam.Release();
  std::optional<raw_smpp::Pdu> answer = s.smsc().Read();
  s.Stop();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 0x80000005u);
  EXPECT_EQ(answer->status, 0u);
  EXPECT_EQ(answer->sequence, 7u);
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 1u);
}

TEST_F(SinkBehindSMPP, DeliveriesReadTogetherShareOneSync) {
  BareSession s;
  ASSERT_TRUE(s.Bind());
  test_support::FlushSeam seam(1);
  const FlushCounts before = GetFlushCounts();
  // All three are waiting before the session reads any of them.
  for (uint32_t seq = 20; seq < 23; ++seq) ASSERT_TRUE(s.smsc().Send(0x00000005u, seq, DeliverSmBody("together")));
  s.Serve();
  EXPECT_TRUE(seam.WaitEntered(1));
  EXPECT_TRUE(s.smsc().NothingSent());
  seam.Release();
  std::set<uint32_t> answered;
  for (int i = 0; i < 3; ++i) {
    std::optional<raw_smpp::Pdu> answer = s.smsc().Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0u);
    answered.insert(answer->sequence);
  }
  s.Stop();
  EXPECT_EQ(answered, (std::set<uint32_t>{20, 21, 22}));
  EXPECT_EQ(InboundFiles(data_), 3u);
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 1u);
}

// While a delivery waits for its sync the session reads on: the answers to
// its submissions complete their window, and the delivery is answered once
// its sync is over, as a temporary error when the sync failed.
TEST_F(SinkBehindSMPP, SubmissionsCompleteWhileADeliveryWaitsForItsSync) {
  struct Case {
    const char* name;
    int syncError;
    uint32_t answer;
    size_t files;
  };
  const Case cases[] = {{"synced: accepted", 0, 0, 1}, {"sync failed: to be delivered again", EIO, 0x64, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_ + "SMS-IN");
    BareSession s;
    ASSERT_TRUE(s.Bind());
    SMPPSubmitAsyncJob jobs[2]{};
    std::vector<uint32_t> sequences;
    for (SMPPSubmitAsyncJob& job : jobs) {
      job.timeout = 600;
      ASSERT_EQ(Api().SMPPSubmitMessageAsync(s.client().fd(), nullptr, "Plain", 0x34, "Info", "4477", 0, 0, "", "x",
                                             0, 0, "", nullptr, "", &job),
                0);
      std::optional<raw_smpp::Pdu> submit = s.smsc().Read();
      ASSERT_TRUE(submit);
      sequences.push_back(submit->sequence);
    }
    test_support::FlushSeam seam(1, c.syncError);
    ASSERT_TRUE(s.smsc().Send(0x00000005u, 7, DeliverSmBody("receipt")));
    s.Serve();
    ASSERT_TRUE(seam.WaitEntered(1));
    for (uint32_t seq : sequences) ASSERT_TRUE(s.smsc().Send(0x80000004u, seq, std::string("smsc-id") + '\0'));
    auto done = [&] {
      return std::atomic_ref<int32_t>(jobs[0].done).load() == 1 && std::atomic_ref<int32_t>(jobs[1].done).load() == 1;
    };
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done()) << "the submissions waited for the delivery's sync";
    EXPECT_EQ(jobs[0].status, 0);
    EXPECT_EQ(jobs[1].status, 0);
    EXPECT_TRUE(s.smsc().NothingSent()) << "the delivery was answered before its sync";
    seam.Release();
    std::optional<raw_smpp::Pdu> answer = s.smsc().Read();
    s.Stop();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 0x80000005u);
    EXPECT_EQ(answer->sequence, 7u);
    EXPECT_EQ(answer->status, c.answer);
    EXPECT_EQ(InboundFiles(data_), c.files);
  }
}

TEST_F(SinkBehindSMPP, SMSCDeliversAgainWhenTheFilesCannotBeSynced) {
  test_support::FlushSeam seam(0, EIO);
  EXPECT_EQ(StatusesOfDeliveriesOnBind(), (std::vector<long>{0x64, 0x64, 0x64}));
  EXPECT_EQ(InboundFiles(data_), 0u) << "files that were not synced are withdrawn";
}

}  // namespace
