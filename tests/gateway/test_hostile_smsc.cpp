// The built gateway Tarsks against an SMSC that breaks the rules: answers
// with sequence number 0 before its real refusal, deliveries over 4096
// octets and over 64 KB, a NUL inside source_addr, a parameter cut short,
// and an enquire_link just before it half-closes. The SMSC is written here
// octet by octet; each case is checked in the gateway's files and logs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/net.h"
#include "tests/gateway/link_process_util.h"

using namespace linktest;

namespace {

constexpr uint32_t kResp = 0x80000000u;
constexpr uint32_t kGenericNack = 0x80000000u, kSubmitSm = 4, kDeliverSm = 5, kUnbind = 6, kEnquireLink = 0x15;

// A PDU written field by field, with nothing checked.
struct Raw {
  std::string body;
  Raw& U8(int v) {
    body.push_back(static_cast<char>(v));
    return *this;
  }
  Raw& U16(unsigned v) { return U8(v >> 8).U8(v & 0xFF); }
  Raw& Text(std::string_view t) {
    body.append(t);
    return U8(0);
  }
  Raw& Octets(std::string_view t) {
    body.append(t);
    return *this;
  }
  std::string Pdu(uint32_t id, uint32_t status, uint32_t sequence) const {
    std::string out;
    for (uint32_t v : {static_cast<uint32_t>(16 + body.size()), id, status, sequence}) {
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    }
    return out + body;
  }
};

// deliver_sm from 447700900123 to 1234: the fields up to data_coding 0, then `rest`.
std::string Deliver(uint32_t sequence, std::string_view source, const Raw& rest) {
  Raw r;
  r.Text("").U8(1).U8(1).Octets(source).U8(0).U8(0).U8(1).Text("1234");
  r.U8(0).U8(0).U8(0).Text("").Text("").U8(0).U8(0).U8(0).U8(0);
  r.Octets(rest.body);
  return r.Pdu(kDeliverSm, 0, sequence);
}
std::string TextDeliver(uint32_t sequence, std::string_view text) {
  return Deliver(sequence, "447700900123", Raw().U8(static_cast<int>(text.size())).Octets(text));
}

uint32_t Word(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

struct Pdu {
  uint32_t id = 0, status = 0, sequence = 0;
  std::string octets;
};

// One accepted connection of the SMSC.
class Session {
 public:
  Session(UniqueFd fd, int index) : fd_(std::move(fd)), index_(index) {}
  int index() const { return index_; }
  // A gateway that has hung up shows in what comes back, not here.
  void Send(const std::string& pdu) {
    (void)net::WriteAll(fd_.get(), pdu, net::IoLimits{Deadline::After(std::chrono::seconds(10))});
  }
  void ShutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }
  // The next PDU, or nothing after `wait`, at the end of the stream (ended()
  // tells) or on a failure.
  std::optional<Pdu> Read(std::chrono::milliseconds wait) {
    std::string head(16, '\0');
    net::IoLimits limits{Deadline::After(wait)};
    net::IoResult r = net::ReadExact(fd_.get(), std::span<char>(head.data(), 16), limits);
    if (r.status == net::Status::kTimedOut && r.done == 0) return std::nullopt;
    if (r.ok()) {
      // A PDU begun is read whole.
      std::string body(Word(head, 0) - 16, '\0');
      r = net::ReadExact(fd_.get(), std::span<char>(body.data(), body.size()),
                         net::IoLimits{Deadline::After(std::chrono::seconds(10))});
      if (r.ok()) return Pdu{Word(head, 4), Word(head, 8), Word(head, 12), head + body};
    }
    ended_ = true;
    return std::nullopt;
  }
  bool ended() const { return ended_; }

 private:
  UniqueFd fd_;
  int index_;
  bool ended_ = false;
};

// The SMSC: every connection is served on its own thread. Binds, enquire_link
// and unbind are answered as SMPP says; the scenario decides the rest.
class HostileSmsc {
 public:
  std::function<void(Session&)> onBound = [](Session&) {};
  std::function<void(Session&, const Pdu&)> onSubmit = [](Session&, const Pdu&) {};

  bool Start() {
    net::Opened l = net::Listen(net::Address::Ipv4(htonl(INADDR_LOOPBACK), 0), 16);
    if (!l) return false;
    port_ = l.peer.Port();
    listener_ = std::move(l.fd);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
  }
  ~HostileSmsc() {
    stop_ = 1;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : sessions_) t.join();
  }
  int port() const { return port_; }
  int binds() const { return binds_.load(); }
  // Every PDU the gateway sent, with the connection it came on.
  std::vector<std::pair<int, Pdu>> Received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }
  std::optional<Pdu> AnswerTo(uint32_t request, uint32_t sequence) {
    for (auto& [index, p] : Received()) {
      if (p.id == (request | kResp) && p.sequence == sequence) return p;
    }
    return std::nullopt;
  }
  bool SawClose(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    return closed_.count(index) != 0;
  }

 private:
  void Accept() {
    int index = 0;
    while (!stop_) {
      net::Opened c = net::Accept(listener_.get(), Deadline::After(std::chrono::milliseconds(200)), &stop_);
      if (c) sessions_.emplace_back([this, fd = std::make_shared<UniqueFd>(std::move(c.fd)), i = index++]() mutable {
        Serve(Session(std::move(*fd), i));
      });
    }
  }
  void Serve(Session s) {
    while (!stop_) {
      std::optional<Pdu> p = s.Read(std::chrono::milliseconds(200));
      if (s.ended()) break;
      if (!p) continue;
      {
        std::lock_guard<std::mutex> guard(lock_);
        received_.emplace_back(s.index(), *p);
      }
      if (p->id == 1 || p->id == 2 || p->id == 9) {
        s.Send(Raw().Text("HOSTILE").Pdu(p->id | kResp, 0, p->sequence));
        ++binds_;
        onBound(s);
      } else if (p->id == kEnquireLink || p->id == kUnbind) {
        s.Send(Raw().Pdu(p->id | kResp, 0, p->sequence));
      } else if (p->id == kSubmitSm) {
        onSubmit(s, *p);
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    closed_.insert(s.index());
  }
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<int> stop_{0};
  std::atomic<int> binds_{0};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::mutex lock_;  // guards received_ and closed_
  std::vector<std::pair<int, Pdu>> received_;
  std::set<int> closed_;
};

class HostileSmscTest : public GatewayProcessTest {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    Begin();
  }
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  // A new case: a fresh data folder and SMSC (the last case's go first).
  void Begin() {
    TearDown();
    NewDataFolder("hostile");
    smsc_ = std::make_unique<HostileSmsc>();
    ASSERT_TRUE(smsc_->Start());
    link_ = "SMPP - 127.0.0.1:" + std::to_string(smsc_->port());
  }
  void Start(const std::string& linkLines) {
    WriteIni("SMPPRejectErrorCodes=0x45\r\nModem1=" + link_ + "\r\n[" + link_ + "]\r\n" + linkLines);
    StartGateway();
  }
  // Stored deliveries, as the inbound threads keep them when nothing takes them.
  std::vector<std::string> Inbound() { return GatewayProcessTest::Inbound(".SMS"); }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::string link_;
  std::unique_ptr<HostileSmsc> smsc_;
};

// ---- Answers with sequence number 0 before the real refusal --------------------------------

// The refusal must reach the message: before, the first answer numbered 0
// ended the wait as "accepting anyway" and the message was logged OK and
// deleted although the SMSC never took it.
TEST_F(HostileSmscTest, SequenceZeroAnswersNeverAcceptAMessage) {
  struct Case {
    const char* name;
    const char* linkLines;
    std::string first;  // sent before the real answer, numbered 0
    bool finalRefusal;  // the 0x45 reaches the message; else it waits for a retry
  };
  const Case cases[] = {
      {"enquire_link_resp 0, synchronous", "", Raw().Pdu(kEnquireLink | kResp, 0, 0), true},
      {"enquire_link_resp 0, windowed", "WindowSize=5\r\n", Raw().Pdu(kEnquireLink | kResp, 0, 0), true},
      {"submit_sm_resp 0 with status 0, synchronous", "", Raw().Text("fake").Pdu(kSubmitSm | kResp, 0, 0), true},
      // The SMSC could not tell which request it refuses: a temporary failure.
      {"generic_nack 0 with status 0, synchronous", "", Raw().Pdu(kGenericNack, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    smsc_->onSubmit = [&](Session& s, const Pdu& submit) {
      s.Send(c.first);
      s.Send(Raw().Pdu(kSubmitSm | kResp, 0x45, submit.sequence));
    };
    std::string q = Queue("QH000001.req", "PhoneNumber=447700900001\r\nData=refused by the SMSC\r\n");
    Start(c.linkLines);
    const std::string refused = "ERROR: submit_sm or submit_multi failed - ESME_RSUBMITFAIL (0x45) -- " + link_;
    const std::string retry =
        "Retry Pending - ERROR: Timeout waiting for response from server or lost connection -- " + link_;
    ASSERT_TRUE(WaitUntil([&] { return Has(Logs("SMSOUT-"), c.finalRefusal ? refused : retry); }, 30000))
        << Logs("SMSOUT-");
    EXPECT_FALSE(Has(Logs("SMSOUT-"), "OK -- "));
    if (c.finalRefusal) {
      // The line is logged first; then the copy is kept and the file goes.
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(q); }, 10000));
      EXPECT_TRUE(Has(ReadFile(dir_ + "Q/QH000001.ERR"), "Data=refused by the SMSC"));
    } else {
      EXPECT_TRUE(Has(ReadFile(q), "RetryCount="));
      EXPECT_FALSE(fs::exists(dir_ + "Q/QH000001.ERR"));
      EXPECT_TRUE(Has(Logs("SMPPDEBUG"), "received generic NACK with sequence number 0"));
    }
  }
}

// ---- Deliveries the gateway cannot take ---------------------------------------------------

// Each bad delivery is answered with an error status and stored nowhere;
// the good one the SMSC sends next on the same link is stored, which also
// tells the test the bad one is behind it.
TEST_F(HostileSmscTest, BadDeliveriesAreRefusedAndTheLinkGoesOn) {
  // A message_payload claiming 200 octets with 10 present.
  Raw cutTlv;
  cutTlv.U8(0).U16(0x0424).U16(200).Octets("only a bit");
  struct Case {
    const char* name;
    std::string bad;
    uint32_t status;
    const char* trace;
  };
  const Case cases[] = {
      {"a 60 KB deliver_sm", TextDeliver(1, std::string(61440, 'x')), 0x01, "exceeds max length, read and dropped"},
      {"a NUL inside source_addr", Deliver(1, std::string("4477\0" "00900123", 13), Raw().U8(9).Octets("lost text")),
       0xC0, "deliver message does not decode, refused"},
      {"a parameter cut short", Deliver(1, "447700900123", cutTlv), 0xC0, "deliver message does not decode, refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    smsc_->onBound = [&](Session& s) {
      s.Send(c.bad);
      s.Send(TextDeliver(2, "after the bad one"));
    };
    Start("Receive=Yes\r\nReceiveSingleConnection=Yes\r\n");
    ASSERT_TRUE(WaitUntil([&] { return smsc_->AnswerTo(kDeliverSm, 2).has_value(); }, 30000)) << ReadFile(dir_ + "out.txt");
    std::optional<Pdu> refusal = smsc_->AnswerTo(kDeliverSm, 1);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(smsc_->AnswerTo(kDeliverSm, 2)->status, 0u);
    EXPECT_EQ(smsc_->binds(), 1);  // the same link took both
    std::vector<std::string> stored;
    ASSERT_TRUE(WaitUntil([&] { return !(stored = Inbound()).empty(); }, 10000));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(Has(stored[0], "Data=after the bad one"));
    EXPECT_FALSE(Has(Logs("SMSIN-"), "lost text"));
    EXPECT_TRUE(Has(Logs("SMPPDEBUG"), c.trace));
  }
}

// Over 64 KB the link is out of step: the gateway drops it unanswered and
// binds again; the SMSC's next delivery on the new link is stored.
TEST_F(HostileSmscTest, DeliveryOver64KBDropsTheLink) {
  smsc_->onBound = [&](Session& s) {
    s.Send(s.index() == 0 ? TextDeliver(1, std::string(66560, 'x')) : TextDeliver(2, "on the new link"));
  };
  Start("Receive=Yes\r\nReceiveSingleConnection=Yes\r\n");
  std::vector<std::string> stored;
  ASSERT_TRUE(WaitUntil([&] { return !(stored = Inbound()).empty(); }, 40000)) << ReadFile(dir_ + "out.txt");
  EXPECT_TRUE(Has(stored[0], "Data=on the new link"));
  // The gateway closed the first link before it bound again; the SMSC's
  // thread of that link sees it in its own time.
  EXPECT_TRUE(WaitUntil([&] { return smsc_->SawClose(0); }, 10000));
  EXPECT_FALSE(smsc_->AnswerTo(kDeliverSm, 1).has_value());
  EXPECT_TRUE(Has(Logs("SMPPDEBUG"), "SMPP packet size exceeds max length"));
}

// An enquire_link read just before the SMSC half-closes is answered before
// the gateway acts on the close; then it binds again.
TEST_F(HostileSmscTest, EnquireLinkBeforeAHalfCloseIsAnswered) {
  smsc_->onBound = [&](Session& s) {
    if (s.index() != 0) return;
    s.Send(Raw().Pdu(kEnquireLink, 0, 77));
    s.ShutdownWrite();
  };
  Start("Receive=Yes\r\nReceiveSingleConnection=Yes\r\n");
  ASSERT_TRUE(WaitUntil([&] { return smsc_->binds() >= 2; }, 40000)) << ReadFile(dir_ + "out.txt");
  std::optional<Pdu> answer = smsc_->AnswerTo(kEnquireLink, 77);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 0u);
  for (auto& [index, p] : smsc_->Received()) {
    if (p.id == (kEnquireLink | kResp) && p.sequence == 77) {
      EXPECT_EQ(index, 0);
    }
  }
}

}  // namespace
