// The built gateway's SMPP server with a second, independent client: the
// bearerbox and smsbox of Debian's kannel package, bound to the gateway's
// SMPP port with a gateway account. A message handed to smsbox's sendsms
// interface becomes a queue file of the account; a message queued for the
// account reaches bearerbox as a received (MO) message.
#include <gtest/gtest.h>

#include <cstring>

#include "outside/dorvane/dorvane.h"
#include "tests/gateway/link_process_util.h"
#include "tests/gateway/smpp_account.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

class KannelInterop : public GatewayProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/sbin/bearerbox")) << "scripts/setup.sh test installs kannel";
    NewDataFolder("smpp-interop");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    smpp_account::PutAccount({.name = "kannel", .password = "secret"});
  }
  void TearDown() override {
    smsbox_.Kill(SIGTERM);
    bearerbox_.Kill(SIGTERM);
    RemoveDataFolder();
  }
  Child bearerbox_, smsbox_;
};

TEST_F(KannelInterop, SubmitsThroughTheServerAndReceivesTheAccountsQueue) {
  const int smpp = FreePort(), admin = FreePort(), box = FreePort(), sendsms = FreePort();
  WriteIni("SMPPPort=" + std::to_string(smpp) + "\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(smpp); }, 30000)) << ReadFile(dir_ + "out.txt");
  // Queued for the account before it binds: delivered once bearerbox is bound.
  WriteWhole(dir_ + "USERS/kannel/Q/QK000001.req",
             "[SMS]\r\nSender=447700900777\r\nPhoneNumber=5555\r\nData=mo from the gateway\r\n");

  std::ofstream(dir_ + "kannel.conf")
      << "group = core\nadmin-port = " << admin << "\nadmin-password = x\nsmsbox-port = " << box
      << "\nbox-allow-ip = 127.0.0.1\nlog-file = \"" << dir_ << "bearerbox.log\"\nlog-level = 0\naccess-log = \""
      << dir_ << "access.log\"\n\n"
      << "group = smsc\nsmsc = smpp\nsmsc-id = gw\nhost = 127.0.0.1\nport = " << smpp
      << "\ntransceiver-mode = true\nsmsc-username = kannel\nsmsc-password = secret\nsystem-type = \"\"\n"
      << "reconnect-delay = 1\n\n"
      << "group = smsbox\nbearerbox-host = 127.0.0.1\nbearerbox-port = " << box << "\nsendsms-port = " << sendsms
      << "\nlog-file = \"" << dir_ << "smsbox.log\"\nlog-level = 0\n\n"
      << "group = sendsms-user\nusername = u\npassword = p\n\n"
      << "group = sms-service\nkeyword = default\ntext = \"\"\nmax-messages = 0\n";
  ASSERT_TRUE(bearerbox_.Start({"/usr/sbin/bearerbox", dir_ + "kannel.conf"}, {}, dir_ + "bearerbox.out"));
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(box); }, 30000)) << ReadFile(dir_ + "bearerbox.log");
  ASSERT_TRUE(smsbox_.Start({"/usr/sbin/smsbox", dir_ + "kannel.conf"}, {}, dir_ + "smsbox.out"));

  // The MO: bearerbox logs each message it receives from its SMSC.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ + "access.log").find("Receive SMS") != std::string::npos; },
                        60000))
      << ReadFile(dir_ + "bearerbox.log");
  const std::string access = ReadFile(dir_ + "access.log");
  EXPECT_NE(access.find("[SMSC:gw]"), std::string::npos) << access;
  EXPECT_NE(access.find("[from:447700900777] [to:5555]"), std::string::npos) << access;
  EXPECT_NE(access.find("[msg:19:mo from the gateway]"), std::string::npos) << access;
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(dir_ + "USERS/kannel/Q/QK000001.req"); }, 10000));

  // The MT: sendsms -> bearerbox -> submit_sm -> a queue file of the account.
  std::string answer;
  ASSERT_TRUE(WaitUntil(
      [&] {
        answer = RunCommand("curl -s 'http://127.0.0.1:" + std::to_string(sendsms) +
                            "/cgi-bin/sendsms?username=u&password=p&from=4412&to=447700900888&text=via%20kannel'");
        return answer.find("Accepted") != std::string::npos || answer.find("Sent") != std::string::npos;
      },
      30000))
      << answer;
  std::string queued;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir_ + "Q/kannel", ec)) {
          if (e.path().extension() == ".req") queued = ReadFile(e.path().string());
        }
        return !queued.empty();
      },
      30000))
      << ReadFile(dir_ + "bearerbox.log");
  EXPECT_NE(queued.find("\r\nSubmitUser=kannel\r\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("\r\nSender=4412\r\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("\r\nPhoneNumber=447700900888\r\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("\r\nData=via kannel\r\n"), std::string::npos) << queued;
}

}  // namespace
