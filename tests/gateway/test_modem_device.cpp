// Tests of the modem device layer's reader on a pseudo-terminal the test
// plays the modem on: the completion rules of a reply, a full buffer, NUL
// bytes, the indications taken out of a reply (and where they end), the
// time-out granted once for an indication still arriving, and the telnet
// negotiation of a terminal server on a socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/links/modem_device.h"
#include "gateway/links/modem_io.h"
#include "gateway/routing/inbound_routing.h"
#include "shared/frame/system_time.h"
#include "shared/queue/queue_directory.h"

namespace fs = std::filesystem;

namespace {

// A deliver PDU ("hello world" from +447700900456) and its TPDU length.
constexpr const char* kPdu = "0791447700091032040C914477000940650000901012315400400BE8329BFD06DDDF723619";
// The hex text has two digits per octet, less the 8 octets that precede the TPDU in kPdu. This is
// the length the +CMT header must announce.
const size_t kTpduLength = std::string_view(kPdu).size() / 2 - 8;

// A complete PDU-mode indication: the header line with an empty first field and the length, then
// the hex PDU, each line ended by CR LF.
std::string Cmt() { return "+CMT: ," + std::to_string(kTpduLength) + "\r\n" + kPdu + "\r\n"; }

class ModemDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    // The section's PhoneNumber is what stored messages carry as PhoneNumber, as the text-mode
    // check below expects.
    WriteFileText(data_.path() + "TARSK.INI", "[Modem - COM7:]\r\nPhoneNumber=+15550009999\r\n");
    // Clearing the routing cache keeps settings read by an earlier test from carrying over into
    // this one.
    ForgetInboundRoutingCache();
    int master = -1, slave = -1;
    // The master end plays the modem, and the slave end becomes the gateway's port.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(slave, F_SETFL, O_NONBLOCK);
    modem_.reset(master);
    port_ = ModemPort(UniqueFd(slave), false);
    port_.timeouts = ModemTimeouts{10, 250, 10000};
    LoadModemSet(1, "COM7:", set_);
    reader_.linkName = "COM7:";
    reader_.set = &set_;
    // The tests match trace lines captured from stderr, so the detailed trace is switched on.
    TarskStartSettingsForTests().debug2 = true;
  }
  void TearDown() override {
    CloseSMSInLog();
    ForgetInboundRoutingCache();
  }

  void Modem(const std::string& bytes) {
    ASSERT_EQ(::write(modem_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the gateway wrote to the modem so far.
  std::string Written() {
    // Drains the master until 50 ms pass with nothing to read, so each call also clears what it
    // returned before the next check.
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{modem_.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) return out;
      const ssize_t n = ::read(modem_.get(), buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  std::vector<std::string> InboundFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    // A missing directory yields an empty list, because ec absorbs the error instead of throwing.
    for (const auto& e : fs::recursive_directory_iterator(GetSmsInDirectory(), ec))
      if (e.is_regular_file()) files.push_back(ReadFileText(e.path()));
    return files;
  }

  QueueDataFolder data_;
  UniqueFd modem_;
  ModemPort port_;
  ModemSet set_;
  ModemReader reader_;
};

TEST_F(ModemDeviceTest, ReplyCompletionRules) {
  struct Case {
    const char* name;
    std::string modem;
    bool prompt;
    const char* pattern;
    size_t size;
    std::string reply;  // what comes back
    bool complete;      // returned before the time-out
  };
  // size includes one terminating octet, so a limit of 8 returns 7 octets, for example 0123456
  // from 0123456789ABCDEF. A reply completes on OK or an error line ended by CR LF, on the prompt
  // when prompt is set, and on OK after the pattern when one is given. A full buffer goes on
  // reading and dropping until one of these or the time-out.
  const std::vector<Case> cases = {
      {"ERROR without a line end", "\r\nERROR", false, nullptr, 8192, "\r\nERROR", false},
      {"+CMS ERROR with CR LF", "\r\n+CMS ERROR: 500\r\n", false, nullptr, 8192, "\r\n+CMS ERROR: 500\r\n", true},
      {"OK before the pattern", "\r\nOK\r\n\r\n+CMGS: 5\r\n", false, "+CMGS:", 8192, "\r\nOK\r\n\r\n+CMGS: 5\r\n",
       false},
      {"OK after the pattern", "\r\n+CMGS: 5\r\n\r\nOK\r\n", false, "+CMGS:", 8192, "\r\n+CMGS: 5\r\n\r\nOK\r\n",
       true},
      {"pattern never seen", "\r\nOK\r\n", false, "+CSCA:", 8192, "\r\nOK\r\n", false},
      {"prompt", "\r\n> ", true, nullptr, 8192, "\r\n> ", true},
      {"no prompt: OK does not do", "\r\nOK\r\n", true, nullptr, 8192, "\r\nOK\r\n", false},
      {"partial reply at the time-out", "\r\n+CPMS: 1,", false, nullptr, 8192, "\r\n+CPMS: 1,", false},
      {"NUL bytes become blanks", std::string("\r\n+X:\0A\r\nOK\r\n", 13), false, nullptr, 8192,
       "\r\n+X: A\r\nOK\r\n", true},
      {"a full buffer returns what fits", "0123456789ABCDEF", false, nullptr, 8, "0123456", false},
      {"a full buffer still waits for its OK", "0123456789\r\nOK\r\n", false, nullptr, 8, "0123456", true},
      {"an OK cut by the buffer's end", "\r\nAB\r\nOK\r\n", false, nullptr, 8, "\r\nAB\r\nO", true},
      {"ERROR past a full buffer", "\r\n+CMGL: 1\r\n\r\nERROR\r\n", false, nullptr, 8, "\r\n+CMGL", true},
      {"the pattern past a full buffer", "\r\nOK\r\n\r\n+CMGS: 5\r\n\r\nOK\r\n", false, "+CMGS:", 4, "\r\nO",
       true},
      {"OK before a pattern that never comes", "0123456789\r\nOK\r\n", false, "+CMGS:", 4, "012", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modem(c.modem);
    std::string reply;
    testing::internal::CaptureStderr();
    // A timed-out call also returns the bytes it got, so completion is told apart only by the
    // trace text.
    const size_t n = ReceiveModemCommand(port_, reply, c.size, c.prompt, nullptr, c.pattern, 1, reader_, false);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(n, c.reply.size());
    EXPECT_NE(trace.find(c.complete ? "ReceiveModemCommand: Returning" : "ReceiveModemCommand: Timeout Returning"),
              std::string::npos)
        << trace;
    // What did not fit was read and dropped: nothing is left to be taken for the next reply.
    char rest[64];
    // The slave is non-blocking, so an empty port gives -1 or 0 here rather than blocking.
    EXPECT_LE(::read(port_.fd(), rest, sizeof rest), 0);
  }
}

TEST_F(ModemDeviceTest, WhereAnIndicationEnds) {
  const std::string pdu = kPdu;
  struct Case {
    const char* name;
    std::string text;
    size_t end;  // npos: incomplete or none
  };
  const size_t npos = std::string::npos;
  const std::string head = "+CMT: ," + std::to_string(kTpduLength) + "\r\n";
  // For example, the text-mode case ends at 46: a 39-octet header line with its CR LF, then hello
  // and its CR LF. A text-mode +CDS is a single line, which gives 24. A zero PDU length falls back
  // to the text rule, ending at the next CR LF, which gives 16.
  const std::vector<Case> cases = {
      {"PDU complete", head + pdu + "\r\nOK", head.size() + pdu.size()},
      {"PDU still arriving", head + pdu.substr(0, pdu.size() - 2), npos},
      {"PDU header only", head.substr(0, 8), npos},
      {"PDU length 0 takes the text rule", "+CMT: ,0\r\nABCD\r\nOK", 16},
      {"text mode", "+CMT: \"+4477\",,\"09/01/21,13:45:00+04\"\r\nhello\r\nOK", 46},
      {"text mode, body not ended", "+CMT: \"+4477\",,\"09/01/21,13:45:00+04\"\r\nhel", npos},
      {"+CDS PDU", "+CDS: 25\r\n" + pdu + "\r\nOK", 10 + pdu.size() + 2},
      {"+CDS PDU without its body", "+CDS: 25\r\n", npos},
      {"+CDS text", "+CDS: 6,17,\"+1555\",145\r\nOK", 24},
      {"+CDS garbage", "+CDS: x\r\n", npos},
      {"any case", "+cmt: ,0\r\nAB\r\n", 14},
      {"not an indication", "+CMGS: 5\r\n", npos},
  };
  for (const Case& c : cases) EXPECT_EQ(FindUnsolicitedMessageEnd(c.text), c.end) << c.name;

  // Returns the offset of the first +CMT or +CDS in any letter case, for example 4 after "OK\r\n".
  // It returns npos when there is none.
  EXPECT_EQ(FindUnsolicitedIndication("OK\r\n+cds: 1\r\n+CMT: x"), 4u);
  EXPECT_EQ(FindUnsolicitedIndication("\r\n+CMT: ,1\r\n+CDS: 1"), 2u);
  EXPECT_EQ(FindUnsolicitedIndication("\r\nOK\r\n"), npos);
}

TEST_F(ModemDeviceTest, IndicationsAreCutFromAReplyStoredAndThenAcknowledged) {
  reader_.ackEnabled = true;
  struct Case {
    const char* name;
    std::string buffer;
    int* deferred;
    std::string after;
    const char* sent;
  };
  int deferred = 0;
  // after is the buffer with the indication cut out. In PDU mode the CR LF that ended the PDU
  // stays, so \r\n+CPMS: 1,\r\n then the +CMT then 255 leaves \r\n+CPMS: 1,\r\n\r\n255. In text
  // mode the indication goes whole, so A...B leaves AB.
  const std::vector<Case> cases = {
      {"PDU, acknowledged at once", "\r\n+CPMS: 1,\r\n" + Cmt() + "255\r\nOK\r\n", nullptr,
       "\r\n+CPMS: 1,\r\n\r\n255\r\nOK\r\n", "AT+CNMA\r"},
      {"PDU, deferred", "\r\n+CPMS: " + Cmt() + "1\r\n", &deferred, "\r\n+CPMS: \r\n1\r\n", ""},
      {"text mode", "A+CMT: \"+4477\",,\"09/01/21,13:45:00+04\"\r\nhello there\r\nB", nullptr, "AB", "AT+CNMA\r"},
      {"text-mode report: acknowledged and dropped", "A+CDS: 6,17,\"+1555\",145\r\nB", nullptr, "AB", "AT+CNMA\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deferred = 0;
    std::string buffer = c.buffer;
    const size_t before = InboundFiles().size();
    EXPECT_EQ(FilterCMT(port_, buffer, c.deferred, reader_), 1);
    EXPECT_EQ(buffer, c.after);
    // Written also drains the port, so each case sees only its own acknowledgement.
    EXPECT_EQ(Written(), c.sent);
    if (c.deferred != nullptr) {
      EXPECT_EQ(*c.deferred, 1);
    }
    // A status report is acknowledged but not stored, so it adds no inbound file.
    const bool report = std::string(c.name).find("report") != std::string::npos;
    EXPECT_EQ(InboundFiles().size(), before + (report ? 0 : 1));
  }
  // The stored text-mode message carries its sender, this link's PhoneNumber from the ini, and its
  // text.
  const auto files = InboundFiles();
  EXPECT_NE(std::find_if(files.begin(), files.end(),
                         [](const std::string& f) {
                           return f.find("Sender=+4477\r\nPhoneNumber=+15550009999\r\nData=hello there\r\n") !=
                                  std::string::npos;
                         }),
            files.end());

  // Nowhere to store it: no acknowledgement, so that the network sends it again.
  fs::remove_all(GetSmsInDirectory());
  // A plain file where the SMS-IN directory belongs makes storing fail.
  WriteFileText(data_.path() + "SMS-IN", "a file where the directory should be");
  std::string buffer = "\r\n" + Cmt() + "OK\r\n";
  EXPECT_EQ(FilterCMT(port_, buffer, nullptr, reader_), 1);
  // The indication is cut out even though storing failed.
  EXPECT_EQ(buffer, "\r\n\r\nOK\r\n");
  EXPECT_EQ(Written(), "");
  buffer = "\r\n+CMT: \"+4477\",,\"09/01/21,13:45:00+04\"\r\nhello\r\nOK\r\n";
  EXPECT_EQ(FilterCMT(port_, buffer, &deferred, reader_), 1);
  deferred = 0;
  EXPECT_EQ(FilterCMT(port_, buffer, &deferred, reader_), 1);
  // After the failed store, the deferred counter stays 0.
  EXPECT_EQ(deferred, 0);

  // Incomplete: left in the buffer; a PDU body that is no hex stays too.
  buffer = "\r\n" + Cmt().substr(0, 20);
  // An indication still arriving gives 0 and leaves the buffer as it was, for a later read to
  // complete.
  EXPECT_EQ(FilterCMT(port_, buffer, nullptr, reader_), 0);
  EXPECT_EQ(buffer, "\r\n" + Cmt().substr(0, 20));
  buffer = "+CMT: ,0\r\nxyz\r\n";
  // A PDU body that is not hex stays in the buffer, although the call gives 1.
  EXPECT_EQ(FilterCMT(port_, buffer, nullptr, reader_), 1);
  EXPECT_EQ(buffer, "+CMT: ,0\r\nxyz\r\n");
}

TEST_F(ModemDeviceTest, AnIndicationStillArrivingGetsMoreTimeOncePerCall) {
  reader_.ackEnabled = true;
  const std::string cmt = Cmt();
  const size_t line = cmt.find("\r\n") + 2;  // the +CMT line; its PDU comes later
  // The test clock moves 10 ms a read. Once the reader has taken the first
  // part and waits for more, the clock jumps 1.5 s, past the one-second
  // limit of the call, and the rest comes.
  std::atomic<int64_t> now{1000000};
  // Each clock read adds 10 ms, so the reader's own clock reads, not wall time, decide the
  // time-out.
  ClockForTests clock([&now] { return now.fetch_add(10); });
  Modem("\r\n+CPMS: 1," + cmt.substr(0, line));
  pollfd arrived{port_.fd(), POLLIN, 0};
  // The test waits until the first part is readable, so the reader's first read takes it.
  ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
  const std::string rest = cmt.substr(line) + "255\r\nOK\r\n";
  bool taken = false;
  bool sent = false;
  // The reader calls stop between reads; this hook never stops it. Once the first part has been
  // read and nothing is waiting, the hook jumps the clock 1.5 s past the limit and writes the
  // rest, exactly once.
  reader_.stop = [&] {
    int waiting = 0;
    (void)::ioctl(port_.fd(), FIONREAD, &waiting);
    if (waiting == 0 && taken && !sent) {
      sent = true;
      now += 1500;
      EXPECT_EQ(::write(modem_.get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    }
    taken = taken || waiting > 0;
    return false;
  };
  std::string reply;
  testing::internal::CaptureStderr();
  const size_t n = ReceiveModemCommand(port_, reply, 8192, false, nullptr, nullptr, 1, reader_, false);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sent);
  // The +CMT is taken out and stored; only the CR LF that ended its PDU stays in the reply.
  EXPECT_EQ(reply, "\r\n+CPMS: 1,\r\n255\r\nOK\r\n");
  EXPECT_EQ(n, reply.size());
  // The extra time is granted exactly once, even though the jumped clock is already past the
  // limit.
  EXPECT_EQ(CountOf(trace, "Adjusting timeout to wait for +CMT to complete"), 1u) << trace;
  EXPECT_EQ(Written(), "AT+CNMA\r");
  EXPECT_EQ(InboundFiles().size(), 1u);
}

// A listing longer than its buffer, coming in pieces: the next command's
// reply is read whole, and an indication past the buffer's end, or cut by
// it, is still stored and acknowledged.
TEST_F(ModemDeviceTest, WhatComesPastAFullBufferIsReadToItsEnd) {
  reader_.ackEnabled = true;
  const std::string cmt = Cmt();
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // written one after the other
    size_t size;
    std::string reply;
    size_t stored;
  };
  // A size of 16 keeps 15 octets of the listing, and the rest is read and dropped up to its OK. An
  // indication past or across the end is still cut out, stored and acknowledged.
  const std::vector<Case> cases = {
      {"listing in pieces", {"\r\n+CMGL: 1,0,,21\r\n0791", "4477000910\r\n+CMGL: 2", ",0,,21\r\n07\r\n\r\nO", "K\r\n"},
       16, "\r\n+CMGL: 1,0,,2", 0},
      {"an indication past the end", {"0123456789\r\n", cmt.substr(0, 20), cmt.substr(20) + "\r\nOK\r\n"}, 8, "0123456", 1},
      {"an indication cut by the end", {"AB" + cmt.substr(0, 20), cmt.substr(20) + "\r\nOK\r\n"}, 16, "AB", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = InboundFiles().size();
    // The pieces are written 30 ms apart, so the reader mostly meets each one in its own read and
    // must wait across the gaps.
    std::thread modem([&] {
      for (const std::string& piece : c.pieces) {
        Modem(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // mostly a read of its own
      }
    });
    std::string reply;
    EXPECT_EQ(ReceiveModemCommand(port_, reply, c.size, false, nullptr, nullptr, 5, reader_, false), c.reply.size());
    EXPECT_EQ(reply, c.reply);
    modem.join();
    // The next reply is the modem's next answer, not the tail of this one.
    Modem("\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    // The next reply must be exactly the 21 octets of \r\n+CSQ: 20,99\r\n\r\nOK\r\n, with no
    // leftover of the previous reply in front.
    EXPECT_EQ(ReceiveModemCommand(port_, reply, 8192, false, nullptr, nullptr, 5, reader_, false), 21u);
    EXPECT_EQ(reply, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_EQ(InboundFiles().size(), before + c.stored);
    // Only the cases that stored an indication sent an acknowledgement.
    EXPECT_EQ(Written(), c.stored != 0 ? "AT+CNMA\r" : "");
  }
}

TEST_F(ModemDeviceTest, SendingInPiecesAndTheExtraCarriageReturn) {
  // With at most 3 octets per send, the command goes out in four writes, and the modem still
  // receives it whole and in order.
  TarskStartSettingsForTests().modemMaxBytesPerSend = 3;
  EXPECT_EQ(SendModemCommand(port_, "AT+CMGL=4\r"), 1);
  EXPECT_EQ(Written(), "AT+CMGL=4\r");

  // While waiting with sendExtraCR, a CR goes out every pass until the reply is complete.
  std::string reply;
  // The command was already drained above, so this thread answers only after the reader sends a CR
  // while waiting. The master is blocking, so without that CR this thread would not answer.
  std::thread answer([&] {
    std::string got;
    while (got.find('\r') == std::string::npos) {
      char c;
      if (::read(modem_.get(), &c, 1) == 1) got += c;
    }
    Modem("\r\nOK\r\n");
  });
  ReceiveModemCommand(port_, reply, 8192, false, nullptr, nullptr, 5, reader_, true);
  answer.join();
  EXPECT_EQ(reply, "\r\nOK\r\n");
  EXPECT_TRUE(HasOKResponse(reply));
  // OK counts only when a CR LF follows it.
  EXPECT_FALSE(HasOKResponse("\r\nOK"));
}

TEST_F(ModemDeviceTest, TheOlderReaderTakesOneReadAsItComes) {
  TarskStartSettingsForTests().oldModemHandler = true;
  std::string reply;
  // Nothing: three reads, then an empty reply.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadModemReply(port_, reply, 8192, nullptr, nullptr, 1, reader_, false), 0u);
  EXPECT_EQ(CountOf(testing::internal::GetCapturedStderr(), "ReadModemResponse: trying again..."), 2u);
  // One read, no completion rules and no indications taken out.
  Modem("\r\n+CPMS: " + Cmt());
  const size_t n = ReadModemReply(port_, reply, 8192, nullptr, "+CMGS:", 1, reader_, false);
  EXPECT_EQ(reply, "\r\n+CPMS: " + Cmt());
  EXPECT_EQ(n, reply.size());
  // This reader takes out no indications, so nothing is stored.
  EXPECT_TRUE(InboundFiles().empty());
}

TEST_F(ModemDeviceTest, TelnetNegotiationOfATerminalServer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd server(pair[1]);
  // The port is built on the socket end like the pty port in SetUp, but with the second argument
  // true.
  ModemPort socket(UniqueFd(pair[0]), true);
  // A terminal server's opening: WILL 3, DO 3, WILL 1, DONT 1, DO 0, WILL 0, then text.
  const std::string opening("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00\xFF\xFB\x00", 18);
  ASSERT_EQ(::write(server.get(), opening.data(), opening.size()), static_cast<ssize_t>(opening.size()));
  ASSERT_EQ(::write(server.get(), "\r\nOK\r\n", 6), 6);
  std::string reply;
  testing::internal::CaptureStderr();
  // The telnet commands are answered and removed, so the reply holds only the six text octets.
  EXPECT_EQ(ReceiveModemCommandWaitForPrompt(socket, reply, 8192, "READY+++OK", 5, reader_), 6u);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply, "\r\nOK\r\n");
  char buf[64];
  const ssize_t n = ::read(server.get(), buf, sizeof buf);
  // All replies to the opening arrive together on the server end, in the order the commands came.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))),
            std::string("\xFF\xFD\x03\xFF\xFB\x03"  // first DO: we offer DO 3 and WILL 3
                        "\xFF\xFB\x03"              // DO 3 -> WILL 3
                        "\xFF\xFC\x01"              // DONT 1 -> WONT 1
                        "\xFF\xFC\x00",             // DO 0 -> WONT 0
                        15));
  // Each step is traced with its direction and the option name, and the trace is matched with the
  // spellings it actually uses.
  for (const char* line : {"Telnet IN:  WILL Suppress Go Ahead", "Telnet IN:  DO Suppress Go Ahead",
                           "Telnet OUT:  DO Supress Go Ahead", "Telnet OUT:  WILL Supress Go Ahead",
                           "Telnet OUT:  WILL Suppress Go Ahead", "Telnet IN:  DONT Echo", "Telnet OUT:  WONT Echo",
                           "Telnet IN:  DO Binary Transmission", "Telnet OUT:  WONT Binary Transmission"}) {
    EXPECT_NE(trace.find(std::string("ReceiveModemCommandWaitForPrompt: ") + line), std::string::npos) << line;
  }

  // A command split between reads waits for its last byte; a time-out gives 0.
  ASSERT_EQ(::write(server.get(), "\xFF\xFD", 2), 2);
  // IAC DO arrives without its option byte, so the call waits for that byte and gives 0 at the
  // time-out.
  EXPECT_EQ(ReceiveModemCommandWaitForPrompt(socket, reply, 8192, "OK", 1, reader_), 0u);
}

TEST(ModemTelnet, OptionNames) {
  // Options without a name are shown in decimal and hex, for example 200 as 0xC8. Neighbours of
  // named options, such as 38, fall into this case too.
  const std::pair<unsigned, const char*> cases[] = {{0, "Binary Transmission"},
                                                    {3, "Suppress Go Ahead"},
                                                    {37, "Telnet Authentication Option"},
                                                    {38, "Unknown Option 38 (0x26)"},
                                                    {39, "Telnet Environment Option"},
                                                    {200, "Unknown Option 200 (0xC8)"}};
  for (auto [option, name] : cases) EXPECT_EQ(TelnetOptionName(option), name);
}

}  // namespace
