// The centre's SMTP and POP3 readers against aiosmtpd and a scripted POP3
// peer on the other end of a socket pair, the masking of secrets in the
// command trace, the typed address patterns and the three address checks.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "centre/core/address_checks.h"
#include "centre/core/centre_settings.h"
#include "centre/core/mail_replies.h"
#include "platform/net.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shared/http/ip_mask.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/peers.h"

namespace {

using namespace std::chrono_literals;

// Each wait gets a 60-second overall deadline and an idle limit between bytes, 5 seconds unless
// the test passes a shorter one.
net::IoLimits Limits(std::chrono::milliseconds idle = 5000ms) {
  return net::IoLimits{Deadline::After(60s), idle, nullptr};
}

TEST(MailReplies, AgainstAiosmtpd) {
  TARSK_NEED_PEERS(peers::kAiosmtpd);
  const int port = test_support::FreePort();
  // The child process becomes the aiosmtpd server on a free loopback port; the parent goes on as
  // the SMTP client.
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0)
    test_support::ExecArgv({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port)});
  net::Opened connection;
  // Up to 100 attempts, each with a 2-second connect deadline and a 100 ms pause after a failure,
  // give the server time to start listening.
  for (int i = 0; i < 100 && !connection.fd.valid(); ++i) {
    connection = net::Connect("127.0.0.1", static_cast<uint16_t>(port), Deadline::After(2s));
    if (!connection.fd.valid()) std::this_thread::sleep_for(100ms);  // the server is starting
  }
  ASSERT_TRUE(connection.fd.valid());
  net::SocketStream stream(connection.fd.get());
  std::string reply;
  // WaitForResponseSMTP returns 1 for a positive reply such as 220 or 250 and 0 for a 5xx refusal.
  EXPECT_EQ(WaitForResponseSMTP(stream, reply, Limits()), 1) << reply;  // 220 greeting
  ASSERT_TRUE(SendCommand(stream, "EHLO centre.test", Limits()));
  EXPECT_EQ(WaitForResponseSMTP(stream, reply, Limits()), 1) << reply;
  // The whole multi-line EHLO reply ends up in reply, so its "250-" continuation lines can be
  // found.
  EXPECT_NE(reply.find("250-"), std::string::npos) << "a multi-line reply: " << reply;
  ASSERT_TRUE(SendCommand(stream, "RCPT TO:<x@y>", Limits()));  // no MAIL first: a 5xx reply
  EXPECT_EQ(WaitForResponseSMTP(stream, reply, Limits()), 0) << reply;
  EXPECT_EQ(reply[0], '5');
  ASSERT_TRUE(SendCommand(stream, "QUIT", Limits()));
  EXPECT_EQ(WaitForResponseSMTP(stream, reply, Limits()), 1) << reply;
  // SIGTERM, with up to 5 seconds allowed, ends the server.
  test_support::StopChild(server, SIGTERM, 5000ms);
}

// The peer end of a socket pair, written by the test.
struct ScriptedPeer {
  // Say writes to theirs and the code under test reads ours through stream; stream is declared
  // last so it is destroyed before either descriptor closes.
  UniqueFd ours, theirs;
  std::unique_ptr<net::SocketStream> stream;
  ScriptedPeer() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours.reset(fds[0]);
    theirs.reset(fds[1]);
    stream = std::make_unique<net::SocketStream>(ours.get());
  }
  // A failed ASSERT here returns only from Say, not from the calling test.
  void Say(std::string_view text) { ASSERT_TRUE(WriteAll(theirs.get(), text)); }
};

TEST(MailReplies, ScriptedPOP3) {
  ScriptedPeer peer;
  std::string text;
  // Two replies arrive in one write; each wait takes a single line and leaves the rest buffered
  // for the next.
  peer.Say("+OK ready\r\n-ERR no such message\r\n");
  EXPECT_EQ(WaitForResponsePOP3(*peer.stream, text, Limits()), 1);
  EXPECT_EQ(text, "+OK ready");
  EXPECT_EQ(WaitForResponsePOP3(*peer.stream, text, Limits()), 1);
  EXPECT_EQ(text, "-ERR no such message");

  // The explicit length of 35 keeps the zero byte inside the string.
  peer.Say(std::string("Subject: a\r\n\r\n..dotted\r\nbody\0x\r\n.\r\n", 35));
  EXPECT_EQ(WaitForResponseMultiLinePOP3(*peer.stream, text, Limits()), MultiLineEnd::kComplete);
  // The ".\r\n" terminator and the last line break are dropped.
  EXPECT_EQ(text, "Subject: a\r\n\r\n..dotted\r\nbody x");  // dot-stuffing kept, zero byte as a blank
  // Bare LF line ends come back joined with CRLF.
  peer.Say(std::string("one\nt\0o\n.\n", 10));
  EXPECT_EQ(WaitForResponseMultiLinePOP3(*peer.stream, text, Limits()), MultiLineEnd::kComplete);
  EXPECT_EQ(text, "one\r\nt o");
  // A line starting with "-" inside a body is data; only a first line of "-ERR" gives kRefused.
  peer.Say("--boundary line is data\r\n.\r\n");
  EXPECT_EQ(WaitForResponseMultiLinePOP3(*peer.stream, text, Limits()), MultiLineEnd::kComplete);
  peer.Say("-ERR locked\r\n");
  EXPECT_EQ(WaitForResponseMultiLinePOP3(*peer.stream, text, Limits()), MultiLineEnd::kRefused);
  EXPECT_EQ(text, "-ERR locked");

  // Silence ends a wait at the idle limit; a close inside a line fails it.
  EXPECT_EQ(WaitForResponsePOP3(*peer.stream, text, Limits(200ms)), 0);
  peer.Say("+OK cut");
  peer.theirs.reset();
  // "+OK cut" has no line end before the peer closes, so the read fails.
  EXPECT_EQ(WaitForResponseMultiLinePOP3(*peer.stream, text, Limits()), MultiLineEnd::kFailed);
}

// An 11 MB DATA body is read to its end marker and reported too large; the
// conversation stays in step (the next reply is read whole).
TEST(MailReplies, DataBodyTooLarge) {
  ScriptedPeer peer;
  // 11 × 1024 lines of 1000 bytes are far more than a socket buffer holds, so a separate thread
  // writes them while the reader drains.
  std::thread writer([&] {
    const std::string line = std::string(998, 'x') + "\r\n";
    for (int i = 0; i < 11 * 1024; ++i) peer.Say(line);
    peer.Say(".\r\n250 next\r\n");
  });
  std::string text;
  // The body is read through to its end marker but not kept, leaving the stream at "250 next".
  EXPECT_EQ(WaitForResponseMultiLinePOP3(*peer.stream, text, Limits()), MultiLineEnd::kTooLarge);
  EXPECT_TRUE(text.empty());
  writer.join();
  EXPECT_EQ(WaitForResponseSMTP(*peer.stream, text, Limits()), 1);
  // The SMTP reply text keeps its CRLF, unlike the POP3 text above.
  EXPECT_EQ(text, "250 next\r\n");

  // A reply line longer than the bound is an error, never cut.
  std::thread longLine([&] { peer.Say(std::string(kMostReplyBytes + 10, '2') + "\r\n"); });
  EXPECT_EQ(WaitForResponseSMTP(*peer.stream, text, Limits(1000ms)), 0);
  longLine.join();
}

TEST(MailReplies, SecretsMaskedInTheTrace) {
  struct Case {
    const char* line;
    bool secret;
    const char* traced;
  } cases[] = {
      {"PASS hunter2", false, "PASS ****"},       {"pass hunter2", false, "pass ****"},
      {"AUTH PLAIN AGpvZQBzZWNyZXQ=", false, "AUTH PLAIN ****"},
      {"AUTH LOGIN", false, "AUTH LOGIN"},       {"am9l", true, "****"},
      {"USER joe", false, "USER joe"},           {"MAIL FROM:<a@b>", false, "MAIL FROM:<a@b>"},
  };
  // With secret set, the whole line is masked; otherwise only the argument after PASS or AUTH
  // PLAIN, in either letter case, is masked.
  for (const Case& c : cases) EXPECT_EQ(MaskedCommand(c.line, c.secret), c.traced) << c.line;
}

TEST(AddressPatterns, NormalizeAndCheck) {
  struct Case {
    const char* text;
    bool valid;
    const char* rewritten;
  } cases[] = {
      {"010.1.*.2:8080", true, "10.1.*.2:8080"}, {" 10.1.2.3 ", true, "10.1.2.3"}, {"10.1", true, "10.1.0.0"},
      {"*.1.2.3", true, "*.1.2.3"},              {"1.2.3.4.5", false, nullptr},   {"300.1.1.1", false, nullptr},
      {"0.1.2.3", false, nullptr},               {"10.0.0.256", false, nullptr},  {"10.0.0.1x", false, nullptr},
      {"10.0.0.1:0", true, "10.0.0.1"},          {"", false, nullptr},
  };
  // A valid pattern is rewritten in place: leading zeros and spaces dropped, a short form padded
  // with ".0", and port 0 removed. A rejected pattern is left unchanged.
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(NormalizeIPAddressPattern(text), c.valid) << c.text;
    EXPECT_EQ(text, c.valid ? c.rewritten : c.text) << c.text;
  }

  auto settings = std::make_unique<CentreSettings>();
  // With an empty admin list, every address passes.
  EXPECT_EQ(CheckAdminIPAddressList(*settings, "11.1.2.3"), 1);  // empty: everyone
  settings->pavo.adminIPAddressList = {"10.*.*.*"};
  settings->pavo.smtpIPAddressList = {"192.168.1.*", "127.0.0.1"};
  settings->pavo.pavoIPRestrict = {"172.16.0.5"};
  EXPECT_EQ(CheckAdminIPAddressList(*settings, "10.1.2.3"), 1);
  EXPECT_EQ(CheckAdminIPAddressList(*settings, "11.1.2.3"), 0);
  EXPECT_EQ(CheckSMTPIPAddressList(*settings, "192.168.1.77"), 1);
  EXPECT_EQ(CheckSMTPIPAddressList(*settings, "127.0.0.1"), 1);
  EXPECT_EQ(CheckSMTPIPAddressList(*settings, "192.168.2.1"), 0);
  EXPECT_EQ(CheckPavoIPRestrict(*settings, "172.16.0.5"), 1);
  EXPECT_EQ(CheckPavoIPRestrict(*settings, "172.16.0.6"), 0);
}

}  // namespace
