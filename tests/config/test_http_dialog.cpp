// The HTTP connection dialog on a fixture TARSK.INI and a scripted port: the
// presets and the preset list after filling and editing, the template checks,
// the keys returned (ThreadCount, Charset, the inverted encoding boxes), a
// tab in a template refused, and the connection test against a local
// listener, directly and as a proxy without a port (port 80, no handshake).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/http_dialog.h"
#include "platform/net.h"
#include "tests/config/scripted_port.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::ScriptedPort;

constexpr const char* kOk = "HTTP Connection OK.\r\nSend a test message to verify proper configuration.";

class HttpDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramStateForTests();
    data_ = std::make_unique<QueueDataFolder>();
    net::Opened l = net::Listen(*net::Address::Numeric("127.0.0.1", 0), 8);
    ASSERT_TRUE(l);
    listenPort_ = net::LocalAddress(l.fd.get())->Port();
    listener_ = std::move(l.fd);
  }
  int Run(std::string& buffer, std::function<void(FormModel&)> act, bool ssl = false) {
    ConnectionDialogContext c;
    c.service.gatewayRunning = [] { return true; };  // never asked about: HTTP tests keep the service
    c.sslAvailable = ssl;
    port_.ExpectDialog(std::move(act));
    return RunHttpDialog(port_, c, buffer);
  }
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }
  static void Pick(FormModel& d, const char* id, const std::string& item) {
    const auto& items = d.At(id).items;
    const auto it = std::find(items.begin(), items.end(), item);
    ASSERT_NE(it, items.end()) << item;
    d.Perform(id, CommandKind::kSelect, std::to_string(it - items.begin()));
  }
  // The list's selection must change for a pick to fill the templates.
  static void QivPreset(FormModel& d) {
    Pick(d, "serverType", "Custom");
    Pick(d, "serverType", "Qiv SMS");
  }
  void Server(FormModel& d) {
    Type(d, "host", "127.0.0.1");
    Type(d, "port", std::to_string(listenPort_));
  }

  std::unique_ptr<QueueDataFolder> data_;
  ScriptedPort port_;
  UniqueFd listener_;
  unsigned listenPort_ = 0;
};

TEST_F(HttpDialogTest, PresetsChecksAndTheKeysReturned) {
  std::string buffer;
  // "Qiv SMS" preselected but not filled: the empty template is refused.
  port_.Expect(Error("Field is required"), kIdOk);
  port_.Expect(Information(kOk), kIdOk);
  ASSERT_EQ(Run(buffer, [&](FormModel& d) {
    EXPECT_EQ(d.Text("serverType"), "Qiv SMS");
    EXPECT_EQ(d.Text("port"), "80");
    EXPECT_EQ(d.Text("charset"), "utf-8");
    Server(d);
    d.Perform("ok", CommandKind::kClick, "");
    EXPECT_EQ(d.focus(), "templateText");
    Pick(d, "serverType", "BT Ignite");
    EXPECT_FALSE(d.Checked("useAuth"));
    EXPECT_NE(d.Text("templateText").find("wapper.pl"), std::string::npos);
    Type(d, "templateText", d.Text("templateText") + "&x=1");
    EXPECT_EQ(d.Text("serverType"), "Custom");  // the edit kept the text
    EXPECT_NE(d.Text("templateBinary"), "");
    Type(d, "threads", "0");
    d.Perform("longAsText", CommandKind::kClick, "");
    d.Perform("ok", CommandKind::kClick, "");
  }), 1);
  const std::string name = "HTTP - 127.0.0.1:" + std::to_string(listenPort_);
  EXPECT_EQ(buffer, name +
                        "\tTemplateText=/IgniteSolns/sms-bin/wapper.pl?user=@@UserName@@&pass=@@Password@@&number=@@"
                        "PhoneNumber@@&message=@@Text@@&x=1"
                        "\tTemplateBinary=/IgniteSolns/sms-bin/wapper.pl?user=@@UserName@@&pass=@@Password@@&number=@@"
                        "PhoneNumber@@&binary=1&message=@@UDH@@@@Data@@"
                        "\tServerType=Custom\tHTTPUseAuth=No\tSenderAddressOverride=Yes\tUseSSL=No\tThreadCount=1"
                        "\tLongTextAsText=Yes");

  // Stored: the stored preset selected after filling; "Custom" when none.
  data_->Ini(name.c_str(), "TemplateText", "/?phonenumber=@@phonenumber@@&t=@@text@@");
  data_->Ini(name.c_str(), "TemplateBinary", "/?PhoneNumber=@@PhoneNumber@@&b=@@DataBin@@");
  data_->Ini(name.c_str(), "Charset", "koi8-r");
  data_->Ini(name.c_str(), "ThreadCount", "1");
  buffer = name;
  port_.Expect(Information(kOk), kIdOk);
  ASSERT_EQ(Run(buffer, [&](FormModel& d) {
    EXPECT_EQ(d.Text("serverType"), "Custom");
    EXPECT_EQ(d.Text("charset"), "koi8-r");
    Pick(d, "charset", "utf-8");
    d.Perform("ok", CommandKind::kClick, "");  // lower-case variables and @@DataBin@@ pass
  }), 1);
  // Only what differs from the section; utf-8 deletes the stored name.
  EXPECT_EQ(buffer, name + "\tServerType=Custom\tHTTPUseAuth=No\tSenderAddressOverride=Yes\tUseSSL=No\tCharset=");
}

TEST_F(HttpDialogTest, RefusedFields) {
  struct Case {
    const char* field;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"templateText", "/?PhoneNumber=@@PhoneNumber@@\t&Text=@@Text@@", "Invalid character in field"},
      {"host", "h\r\nx", "Invalid character in field"},
      {"templateText", "/?Text=@@Text@@", "Template must contain @@PhoneNumber@@ parameter!"},
      {"templateText", "/?p=@@PhoneNumber@@", "Template must contain @@Text@@ or @@Data@@ or @@DataBin@@ parameter!"},
      {"templateBinary", "/?p=@@PhoneNumber@@&d=@@Data@@", "Template must contain @@UDH@@ or @@UDHBin@@ parameter!"},
  };
  for (const Case& c : cases) {
    std::string buffer;
    port_.Expect(Error(c.message), kIdOk);
    EXPECT_EQ(Run(buffer, [&](FormModel& d) {
      Server(d);
      QivPreset(d);
      Type(d, c.field, c.text);
      d.Perform("ok", CommandKind::kClick, "");
      EXPECT_EQ(d.focus(), c.field);
      d.Perform("cancel", CommandKind::kClick, "");
    }), 0) << c.text;
  }
}

TEST_F(HttpDialogTest, ConnectionTest) {
  // A closed port: refused with the server named.
  const unsigned closed = listenPort_;
  listener_.reset();
  std::string buffer;
  port_.Expect(Error("Unable to connect to server 127.0.0.1:" + std::to_string(closed)), kIdOk);
  EXPECT_EQ(Run(buffer, [&](FormModel& d) {
    Type(d, "host", "127.0.0.1");
    Type(d, "port", std::to_string(closed));
    QivPreset(d);
    d.Perform("ok", CommandKind::kClick, "");
    d.Perform("cancel", CommandKind::kClick, "");
  }), 0);
  // A proxy without a port is tried on port 80, and never with a handshake.
  net::Opened proxy = net::Listen(*net::Address::Numeric("127.0.0.1", 80), 8);
  ASSERT_TRUE(proxy) << "port 80 of the loopback is taken";
  port_.Expect(Information(kOk), kIdOk);
  EXPECT_EQ(Run(buffer, [&](FormModel& d) {
    Type(d, "host", "unreachable.invalid");
    QivPreset(d);
    d.Perform("useProxy", CommandKind::kClick, "");
    Type(d, "proxy", "127.0.0.1");
    d.Perform("useSSL", CommandKind::kClick, "");
    d.Perform("ok", CommandKind::kClick, "");
  }, true), 1);
  EXPECT_NE(buffer.find("\tHTTPProxy=127.0.0.1"), std::string::npos);
  EXPECT_NE(buffer.find("\tUseSSL=Yes"), std::string::npos);
}

}  // namespace
