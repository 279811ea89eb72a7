// The "Web" page and the SMPP server's options on a scripted port: the typed
// address patterns (each rewritten form read back by the gateway's mask
// reader), the keys as read with their defaults, the apply's checks in their
// order (TARSK.INI untouched by a refusal) and the file it writes, byte for
// byte; the allowed and blocked lists with host names.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/ip_pattern.h"
#include "config/pages/smpp_server_dialog.h"
#include "config/pages/web_page.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "shared/encoding/password_scramble.h"
#include "shared/http/ip_mask.h"
#include "tests/config/scripted_port.h"

namespace {

using configtest::Error;
using configtest::Question;
using configtest::ScriptedPort;

// Each case runs the typed text through both normalisers, each on its own copy. An accepted text
// must come back in its written form, and a refused one must be left exactly as typed. For
// example, "010.001.*.9" is accepted as a pattern and written "10.1.*.9", but it is refused as an
// address because it holds a star.
TEST(IpPattern, TypedPatternsAndAddresses) {
  struct Case {
    const char* typed;
    bool pattern;          // NormaliseIPPattern accepts it
    const char* written;   // its rewritten form
    bool address;          // NormaliseIPAddress accepts it (same form)
  };
  const Case cases[] = {
      {"10.1", true, "10.1.0.0", true},
      {"010.001.*.9", true, "10.1.*.9", false},
      {"192.168.001.*", true, "192.168.1.*", false},
      {"   ", true, "0.0.0.0", true},
      {"  10.0.0.1 \t", true, "10.0.0.1", true},
      {"1*.2.3.4", true, "*.2.3.4", false},
      {"010.001.002.003", true, "10.1.2.3", true},
      {"255.255.255.255", true, "255.255.255.255", true},
      {"300.1.1.1", false, "", false},
      {"1.2.3.4.5", false, "", false},
      {"1.2.3.4x", false, "", false},
      {"gw.example.com", false, "", false},
      {"99999999999999999999.1", false, "", false},
      {"*1.2.3.4", false, "", false},
  };
  for (const Case& c : cases) {
    std::string text = c.typed;
    EXPECT_EQ(NormaliseIPPattern(text), c.pattern) << c.typed;
    // A refusal is checked against the typed text, so a normaliser that changed its argument
    // before failing would not pass.
    EXPECT_EQ(text, c.pattern ? c.written : c.typed) << c.typed;
    if (c.pattern) {
      // What the page writes is a mask the gateway reads.
      std::array<int, 4> parts{};
      // Only the return value matters here: every accepted pattern's rewritten form must parse as
      // a mask.
      EXPECT_TRUE(ParseIPMask(text, parts)) << text;
    }
    // This is a fresh copy of the typed text, not the pattern's result, so the address normaliser
    // is tested on the same input independently.
    std::string plain = c.typed;
    EXPECT_EQ(NormaliseIPAddress(plain), c.address) << c.typed;
    EXPECT_EQ(plain, c.address ? c.written : c.typed) << c.typed;
  }
}

class WebPageTest : public ::testing::Test {
 protected:
  // The program state is reset before each test because tests set its SSL flags directly.
  void SetUp() override { ResetProgramStateForTests(); }
  // The whole file is read as text, so tests can compare it byte for byte and see that a refused
  // apply left it unchanged.
  std::string Ini() { return ReadFileText(GetProgramDataDirectory() + "TARSK.INI"); }
  // The page made and shown; the resolver knows gw.example only.
  FormModel& Open() {
    // The second lambda lists this host's own addresses. They become the ipAddress choices after
    // kAllAddresses.
    page_ = MakeWebPage(
        [](const std::string& host) {
          return host == "gw.example" ? std::vector<std::string>{"127.0.0.3", "127.0.0.4"} : std::vector<std::string>{};
        },
        [] { return std::vector<std::string>{"127.0.0.1", "192.0.2.7"}; });
    // Every message box the page raises goes to port_, which must have been told to expect it.
    page_->Attach(&port_, nullptr);
    page_->OnInit();
    return *page_;
  }
  static void Type(FormModel& p, const char* id, const std::string& text) { p.Perform(id, CommandKind::kChange, text); }
  static void Click(FormModel& p, const char* id) { p.Perform(id, CommandKind::kClick, ""); }
  // Only the first column of each list row is kept.
  static std::vector<std::string> Rows(FormModel& p, const char* id) {
    std::vector<std::string> out;
    for (const auto& row : p.At(id).rows) out.push_back(row[0]);
    return out;
  }

  QueueDataFolder data_;
  ScriptedPort port_;
  std::unique_ptr<FormModel> page_;
};

// With no keys in the file, the SSL fields stay hidden and the SMPP and administration fields stay
// disabled.
TEST_F(WebPageTest, DefaultsAndTheirWrite) {
  FormModel& p = Open();
  EXPECT_EQ(p.Text("webPort"), "8800");
  EXPECT_FALSE(p.At("webPortSSL").visible);
  EXPECT_FALSE(p.At("smppPortSSL").visible);
  EXPECT_TRUE(p.Checked("webMenu"));
  EXPECT_FALSE(p.Checked("webAuth"));
  EXPECT_FALSE(p.Checked("smppServer"));
  EXPECT_FALSE(p.At("smppPort").enabled);
  EXPECT_FALSE(p.At("adminUser").enabled);
  EXPECT_EQ(p.At("ipAddress").items, (std::vector<std::string>{kAllAddresses, "127.0.0.1", "192.0.2.7"}));
  EXPECT_EQ(p.At("ipAddress").selected, 0);
  EXPECT_EQ(p.OnApply(), kApplyNoError);
  // Only these three keys are written. No empty [IPRestrictions] section appears.
  EXPECT_EQ(Ini(), "[TARSK]\nWebAuth=No\nWebMenu=Yes\nWebPort=8800\n");
}

TEST_F(WebPageTest, EveryKeyWrittenInOrder) {
  // Both flags are set because the SSL fields are shown only when both are.
  Program().sslAvailable = 1;
  Program().serverCertificateInstalled = 1;
  data_.Ini("TARSK", "WebPortSSL", "443");
  data_.Ini("TARSK", "IPAddress", "10.9.9.9");  // no longer an address of this host
  // The password is stored scrambled and is shown unscrambled on the page.
  data_.Ini("TARSK", "AdminPassword", ScramblePassword(kPasswordScrambleKey, "s3cret").c_str());
  data_.Ini("TARSK", "AdminIPAddressList", "10.*.*.*");
  data_.Ini("IPRestrictions", "Allowed1", "10.0.0.1");
  data_.Ini("IPRestrictions", "Allowed3", "10.0.0.3");  // a gap the gateway would stop at
  data_.Ini("IPRestrictions", "Blocked40", "10.0.0.40");
  FormModel& p = Open();
  // The SSL port alone: no default web port.
  EXPECT_EQ(p.Text("webPort"), "");
  EXPECT_EQ(p.Text("webPortSSL"), "443");
  EXPECT_FALSE(p.Checked("sslRedirect"));
  EXPECT_EQ(p.At("ipAddress").selected, 0);
  // Allowed3 is still read past the missing Allowed2.
  EXPECT_EQ(Rows(p, "allowed"), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(Rows(p, "blocked"), (std::vector<std::string>{"10.0.0.40"}));
  EXPECT_FALSE(p.Checked("admin"));  // a password without a user: administration off
  EXPECT_EQ(p.Text("adminPassword"), "s3cret");

  Type(p, "webPort", "8080");
  Click(p, "sslRedirect");
  Click(p, "webAuth");
  Click(p, "webMenu");
  Click(p, "smppServer");
  Type(p, "smppPort", "2775");
  Type(p, "smppPortSSL", "2776");
  p.Perform("ipAddress", CommandKind::kSelect, "2");
  Click(p, "admin");
  Type(p, "adminUser", "root");
  Type(p, "adminPassword", "pw");
  // An emptied list removes the AdminIPAddressList key from the file.
  Type(p, "adminIPAddressList", "");
  // Authentication needs an account.
  port_.Expect(Error("No SMS Users are defined.  To enable authentication for the web interface, please define a "
                     "user account on the SMS Users dialog."),
               kIdOk);
  const std::string before = Ini();
  // The refusal puts focus on webAuth and leaves TARSK.INI as it was.
  EXPECT_EQ(p.OnApply(), kApplyInvalidNoChangePage);
  EXPECT_EQ(p.focus(), "webAuth");
  EXPECT_EQ(Ini(), before);
  // Adding a user through the gateway's user file gives the second apply an account. A nonzero
  // return means success.
  SMSUserFileHandle file = nullptr;
  ASSERT_NE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE), 0);
  GatewayUserRecord record{};
  std::snprintf(record.userName, sizeof record.userName, "alice");
  ASSERT_NE(SMSAddUser(file, &record), 0);
  SMSCloseUserFile(file);

  EXPECT_EQ(p.OnApply(), kApplyNoError);
  // Keys already in the file keep their places at the top, and new keys follow in the page's
  // order. The lists are renumbered from 1, so Allowed3 becomes Allowed2 and Blocked40 becomes
  // Blocked1.
  EXPECT_EQ(Ini(),
            "[TARSK]\nWebPortSSL=443\nIPAddress=192.0.2.7\nAdminPassword=" +
                ScramblePassword(kPasswordScrambleKey, "pw") +
                "\nWebAuth=Yes\nWebMenu=No\nWebPort=8080\nSSLRedirect=Yes\n"
                "SMPPPort=2775\nSMPPPortSSL=2776\nAdminUser=root\n\n"
                "[IPRestrictions]\nAllowed1=10.0.0.1\nAllowed2=10.0.0.3\nBlocked1=10.0.0.40\n");
}

TEST_F(WebPageTest, ApplyChecksPortsInOrder) {
  Program().sslAvailable = 1;
  Program().serverCertificateInstalled = 1;
  struct Case {
    const char* web;
    const char* ssl;
    bool server;
    const char* smpp;
    const char* smppSsl;
    const char* error;  // "" accepted
    const char* focus;
  };
  const char* kUnique = "Port numbers must be unique";
  // 0 counts as no port, so 0 with SSL 443 passes, but 0/0 fails like two empty fields. In a
  // clashing pair, focus goes to the later field. 65536 and above, and -1, are out of range.
  const Case cases[] = {
      {"0", "443", false, "", "", "", ""},
      {"0", "0", false, "", "", "A port number is required to enable the web interface", "webPort"},
      {"", "", false, "", "", "A port number is required to enable the web interface", "webPort"},
      {"443", "443", false, "", "", kUnique, "webPortSSL"},
      // The SMPP port is compared even with the server off.
      {"8800", "", false, "8800", "", kUnique, "smppPort"},
      {"8800", "443", true, "443", "", kUnique, "smppPort"},
      {"8800", "443", true, "2775", "2775", kUnique, "smppPortSSL"},
      {"8800", "443", true, "2775", "8800", kUnique, "smppPortSSL"},
      {"70000", "", false, "", "", "Invalid Port Number", "webPort"},
      {"8800", "65536", false, "", "", "Invalid Port Number", "webPortSSL"},
      {"8800", "", true, "99999", "", "Invalid Port Number", "smppPort"},
      {"8800", "", true, "2775", "-1", "Invalid Port Number", "smppPortSSL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.web) + "/" + c.ssl + "/" + c.smpp + "/" + c.smppSsl);
    // Each case opens a new page, which replaces page_ and re-reads whatever the last accepted
    // case wrote.
    FormModel& p = Open();
    Type(p, "webPort", c.web);
    Type(p, "webPortSSL", c.ssl);
    if (c.server) Click(p, "smppServer");
    if (!c.server) Click(p, "smppServer");  // enabled to type, then off again
    Type(p, "smppPort", c.smpp);
    Type(p, "smppPortSSL", c.smppSsl);
    if (!c.server) Click(p, "smppServer");
    const std::string before = Ini();
    // The expected error is queued before the apply, because an unannounced message box fails the
    // test.
    if (*c.error != '\0') port_.Expect(Error(c.error), kIdOk);
    EXPECT_EQ(p.OnApply(), *c.error != '\0' ? kApplyInvalidNoChangePage : kApplyNoError);
    if (*c.error != '\0') {
      EXPECT_EQ(p.focus(), c.focus);
      EXPECT_EQ(Ini(), before);
    }
  }
  // The accepted case: web port 0 with SSL 443 writes an empty WebPort.
  EXPECT_NE(Ini().find("\nWebPort=\n"), std::string::npos) << Ini();
}

TEST_F(WebPageTest, ControlCharactersRefusedAndNothingWritten) {
  // AdminUser alone turns administration on.
  data_.Ini("TARSK", "AdminUser", "root");
  FormModel& p = Open();
  EXPECT_TRUE(p.Checked("admin"));
  const std::string before = Ini();
  for (const char* id : {"adminIPAddressList", "adminUser"}) {
    // Without the refusal, the CR LF would let the field's value write a section and key of its
    // own.
    Type(p, id, std::string("10.0.0.1\r\n[TARSK]\r\nWebAuth=No"));
    port_.Expect(Error("This field may not hold a line break or other control character"), kIdOk);
    EXPECT_EQ(p.OnApply(), kApplyInvalidNoChangePage);
    EXPECT_EQ(p.focus(), id);
    EXPECT_EQ(Ini(), before);
    // A plain value is restored, so the next field's control characters are the only fault on the
    // following apply.
    Type(p, id, "root");
  }
  // With administration off its list is left as it stands.
  data_.Ini("TARSK", "AdminIPAddressList", "10.*.*.*");
  // This turns administration off after the list key was written straight to the file.
  Click(p, "admin");
  EXPECT_EQ(p.OnApply(), kApplyNoError);
  EXPECT_NE(Ini().find("AdminIPAddressList=10.*.*.*"), std::string::npos);
  EXPECT_EQ(Ini().find("AdminUser"), std::string::npos);
}

TEST_F(WebPageTest, AddressListsTakePatternsAndHostNames) {
  FormModel& p = Open();
  Type(p, "allowedText", "192.168.001.*");
  // The entry is stored in its rewritten form, "192.168.1.*".
  Click(p, "allowedAdd");
  Type(p, "allowedText", "192.168.1.*");  // already listed: the field is cleared
  Click(p, "allowedAdd");
  EXPECT_EQ(p.Text("allowedText"), "");
  Type(p, "allowedText", "300.1.1.1");  // no address: looked up as a name
  port_.Expect(Error("Host name 300.1.1.1 not resolved"), kIdOk);
  Click(p, "allowedAdd");
  EXPECT_EQ(p.Text("allowedText"), "300.1.1.1");
  Type(p, "blockedText", "gw.example");
  port_.Expect(Question("Host name gw.example resolves to IP address 127.0.0.3.\r\nAdd to blocked list?",
                        BoxButtons::kYesNo),
               kIdNo);
  // Answering No adds nothing.
  Click(p, "blockedAdd");
  EXPECT_TRUE(Rows(p, "blocked").empty());
  port_.Expect(Question("Host name gw.example resolves to IP address 127.0.0.3.\r\nAdd to blocked list?",
                        BoxButtons::kYesNo),
               kIdYes);
  Click(p, "blockedAdd");
  Type(p, "blockedText", "10.0.0.9");
  // A plain address is added without a question.
  Click(p, "blockedAdd");
  EXPECT_EQ(Rows(p, "allowed"), (std::vector<std::string>{"192.168.1.*"}));
  EXPECT_EQ(Rows(p, "blocked"), (std::vector<std::string>{"127.0.0.3", "10.0.0.9"}));
  // Remove selects the entry before the removed one.
  p.Perform("blocked", CommandKind::kSelect, "1");
  Click(p, "blockedRemove");
  EXPECT_EQ(Rows(p, "blocked"), (std::vector<std::string>{"127.0.0.3"}));
  // Removing row 1 leaves row 0 selected.
  EXPECT_EQ(p.At("blocked").selected, 0);
  EXPECT_EQ(p.OnApply(), kApplyNoError);
  EXPECT_EQ(Ini(),
            "[TARSK]\nWebAuth=No\nWebMenu=Yes\nWebPort=8800\n\n"
            "[IPRestrictions]\nAllowed1=192.168.1.*\nBlocked1=127.0.0.3\n");
}

TEST_F(WebPageTest, AFileThatCannotBeWrittenIsReported) {
  // A folder where TARSK.INI should be: nothing can be written there.
  const std::string ini = GetProgramDataDirectory() + "TARSK.INI";
  // A folder where TARSK.INI should be means the write must fail.
  std::filesystem::create_directories(ini);
  FormModel& p = Open();
  // The message names the full path of the file.
  port_.Expect(Error("The changes could not be written to " + ini + "."), kIdOk);
  EXPECT_EQ(p.OnApply(), kApplyInvalidNoChangePage);
  EXPECT_TRUE(std::filesystem::is_directory(ini));
}

TEST_F(WebPageTest, SslControlsAppearOnceACertificateIsMade) {
  Program().sslAvailable = 1;
  FormModel& p = Open();
  EXPECT_FALSE(p.At("webPortSSL").visible);
  Program().serverCertificateInstalled = 1;
  // With the certificate now installed, activating the page again shows the SSL fields without a
  // new OnInit.
  p.OnSetActive();
  EXPECT_TRUE(p.At("webPortSSL").visible);
  EXPECT_TRUE(p.At("sslRedirect").visible);
}

TEST_F(WebPageTest, SmppServerOptions) {
  // show registers act to run once the dialog is shown, then shows a fresh dialog modally and
  // ignores its result.
  const auto show = [&](const std::function<void(FormModel&)>& act) {
    port_.ExpectDialog(act);
    SmppServerDialog dialog;
    (void)port_.Modal(dialog);
  };
  show([](FormModel& d) {
    EXPECT_FALSE(d.Checked("useTLV"));
    EXPECT_EQ(d.At("charset").selected, 0);
    EXPECT_EQ(d.Text("enquireLink"), "120");
    EXPECT_EQ(d.Text("maxConnections"), "4");
    d.Perform("useTLV", CommandKind::kClick, "");
    // Index 2 is written as SMSCCharset=iso-8859-1.
    d.Perform("charset", CommandKind::kSelect, "2");
    d.Perform("enquireLink", CommandKind::kChange, "60");
    // An emptied maxConnections writes no key, and the next showing shows 4 again.
    d.Perform("maxConnections", CommandKind::kChange, "");
    d.Perform("ok", CommandKind::kClick, "");
  });
  // The options go to two sections: [SMPP] for TLV and charset, [TARSK] for the enquire link.
  EXPECT_EQ(Ini(), "[SMPP]\nUseTLV=Yes\nSMSCCharset=iso-8859-1\n\n[TARSK]\nSMPPServerEnquireLink=60\n");
  // "ia5" is written directly, and the next showing reads it as index 1.
  data_.Ini("SMPP", "SMSCCharset", "ia5");
  show([&](FormModel& d) {
    EXPECT_TRUE(d.Checked("useTLV"));
    EXPECT_EQ(d.At("charset").selected, 1);
    EXPECT_EQ(d.Text("maxConnections"), "4");
    d.Perform("enquireLink", CommandKind::kChange, "60\r\nWebAuth=No");
    port_.Expect(Error("This field may not hold a line break or other control character"), kIdOk);
    d.Perform("ok", CommandKind::kClick, "");
    // The refusal keeps the dialog open, and Cancel then writes nothing.
    EXPECT_FALSE(d.ended());
    d.Perform("cancel", CommandKind::kClick, "");
  });
  EXPECT_EQ(Ini(), "[SMPP]\nUseTLV=Yes\nSMSCCharset=ia5\n\n[TARSK]\nSMPPServerEnquireLink=60\n");
}

}  // namespace
