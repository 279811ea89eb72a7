// The "SSL/TLS" page and its certificate dialog with the built Halvec: the
// page's texts before and after a certificate, the dialog's checks and
// SSL.INI as written, the certificate and sign request read back by
// openssl (the typed subject, one attribute per field), and a certificate an
// authority signed taking the third text away.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/ssl_page.h"
#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "shared/encoding/password_scramble.h"
#include "tests/config/scripted_port.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/peers.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::Question;
using configtest::ScriptedPort;
using http_test::DataFolder;

// The question asked when a sign request already exists. The replacing test answers it No, Cancel
// and Yes in turn.
const char* kReplace =
    "A Certificate Sign Request (CSR) has already been generated.  If you continue, a new CSR will be generated, "
    "and any certificates related to your previous CSR will be invalidated.\r\n\r\nAre you sure you wish to "
    "continue?";

class SslPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters here: the program folder and state are set up before the library is
    // loaded, the library's init must succeed before the page is made, and the page is attached to
    // the port before OnInit and OnSetActive run as a sheet would run them.
    TARSK_NEED_PEERS(peers::kOpenssl);
    http_test::UseProgramFolder();
    ResetProgramStateForTests();
    halvec_ = LoadHalvecLibrary();
    ASSERT_NE(halvec_, nullptr) << "libHalvec.so must be in TARSK_BIN";
    ASSERT_NE(halvec_->sslInitLib(), 0);
    page_ = MakeSslPage(halvec_);
    page_->Attach(&port_, nullptr);
    page_->OnInit();
    page_->OnSetActive();
  }
  std::string Path(const char* name) const { return data_.Path(name); }
  std::string SslIni() const { return ReadFileText(Path("SSL.INI")); }
  // openssl's answer (stdout and stderr), empty when it failed.
  static std::string OpenSsl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.timeoutSeconds = 60;
    o.captureStderr = true;
    const RunResult r = RunProgram(argv, o);
    return r.finished && r.exitCode == 0 ? r.output : std::string();
  }
  // The dialog filled and confirmed.
  void Generate(const std::function<void(FormModel&)>& fill) {
    // The dialog's script must be queued before the click that opens it.
    port_.ExpectDialog([&](FormModel& d) {
      fill(d);
      d.Perform("ok", CommandKind::kClick, "");
    });
    page_->Perform("generate", CommandKind::kClick, "");
  }
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }

  DataFolder data_;
  ScriptedPort port_;
  const HalvecApi* halvec_ = nullptr;
  std::unique_ptr<FormModel> page_;
};

TEST_F(SslPageTest, CertificateMadeFromTheDialog) {
  FormModel& p = *page_;
  EXPECT_EQ(p.Text("clientText"), kSslClientText);
  EXPECT_EQ(p.Text("serverText"), kSslNoServerText);
  EXPECT_EQ(p.Text("signedText"), "");
  // The request button stays hidden until a certificate exists.
  EXPECT_FALSE(p.At("request").visible);

  // Required in order, then the passwords; nothing written meanwhile.
  port_.ExpectDialog([&](FormModel& d) {
    struct Step {
      const char* id;
      const char* value;
    };
    // Each OK with a field missing shows the error and moves the focus to that field, in the order
    // host, email, company, country, password. The loop fills each field only after its error has
    // appeared.
    for (const Step& s : {Step{"host", "gw.example.com"}, Step{"email", "ops@example.com"},
                          Step{"company", "A/O=Evil"}, Step{"country", "GB"}, Step{"password", "pa ss"}}) {
      port_.Expect(Error("Field is required"), kIdOk);
      d.Perform("ok", CommandKind::kClick, "");
      EXPECT_EQ(d.focus(), s.id);
      Type(d, s.id, s.value);
    }
    // With both password fields filled but different, the mismatch is refused next.
    port_.Expect(Error("Passwords must match"), kIdOk);
    d.Perform("ok", CommandKind::kClick, "");
    EXPECT_EQ(d.focus(), "password");
    Type(d, "password2", "pa ss");
    // A CR LF in the optional city is refused, and nothing is written. Emptying the city then lets
    // OK through.
    Type(d, "city", "Leeds\r\n[SSL]");
    port_.Expect(Error("This field may not hold a line break or other control character"), kIdOk);
    d.Perform("ok", CommandKind::kClick, "");
    EXPECT_EQ(d.focus(), "city");
    EXPECT_FALSE(std::filesystem::exists(Path("SSL.INI")));
    Type(d, "city", "");
    d.Perform("ok", CommandKind::kClick, "");
    EXPECT_TRUE(d.ended());
  });
  p.Perform("generate", CommandKind::kClick, "");
  // The password is stored scrambled with the host, so reading it back depends on Host. State and
  // Department are written empty.
  EXPECT_EQ(SslIni(), "[SSL]\nHost=gw.example.com\nCountry=GB\nState=\nCity=\nCompany=A/O=Evil\nDepartment=\n"
                      "EMail=ops@example.com\nPassword=" + ScramblePassword("gw.example.com", "pa ss") +
                      // Halvec names the files it made.
                      "\nCertificateFile=SSL.CRT\nPrivateKeyFile=SSL.KEY\n");

  // The page sees the certificate, and the Web page will show its SSL fields.
  EXPECT_EQ(p.Text("serverText"), kSslServerText);
  EXPECT_TRUE(p.At("request").visible);
  EXPECT_NE(p.Text("signedText").find("3. The current server certificate has not been signed"), std::string::npos);
  // A generated certificate sets the program's installed flag to 1.
  EXPECT_EQ(Program().serverCertificateInstalled.load(), 1);

  // openssl reads the typed subject: the company stays one attribute (two would read "O=A,O=Evil").
  const std::string subject = OpenSsl({"x509", "-in", Path("SSL.CRT"), "-noout", "-subject", "-nameopt", "RFC2253"});
  // In RFC 2253 output the company appears as a single O attribute just before C.
  EXPECT_NE(subject.find(",O=A/O=Evil,C=GB"), std::string::npos) << subject;
  EXPECT_NE(subject.find("CN=gw.example.com"), std::string::npos) << subject;
  EXPECT_NE(subject.find("C=GB"), std::string::npos) << subject;
  const std::string request = OpenSsl({"req", "-in", Path("SSL.CSR"), "-verify", "-noout", "-subject", "-nameopt",
                                       "RFC2253"});
  EXPECT_NE(request.find(",O=A/O=Evil,C=GB"), std::string::npos) << request;
  // The sign request's own signature verifies.
  EXPECT_NE(request.find("verify OK"), std::string::npos) << request;

  port_.Expect(Information(
                   "To obtain a signed certificate from a Certificate Authority (CA), you must submit a certificate "
                   "sign request (CSR) to the CA.  The CSR is located in the file named SSL.CSR in the QivSMS "
                   "directory.\r\n\r\nWhen you have received your signed certificate back from the CA, save it to a "
                   "file named SSL.CA in the QivSMS directory."),
               kIdOk);
  // The request button only shows this information box.
  p.Perform("request", CommandKind::kClick, "");

  // An authority signs the request: the third text goes.
  ASSERT_TRUE(http_test::MakeTestCertificate(data_.root(), "ca"));
  ASSERT_FALSE(OpenSsl({"x509", "-req", "-in", Path("SSL.CSR"), "-CA", Path("ca.crt"), "-CAkey", Path("ca.key"),
                        "-CAcreateserial", "-out", Path("SSL.CA"), "-days", "2"})
                   .empty());
  // OnSetActive reads the files again, and a signed SSL.CA clears the third text.
  p.OnSetActive();
  EXPECT_EQ(p.Text("signedText"), "");
}

TEST_F(SslPageTest, ReplacingAsksAndTheStoredPasswordFollowsTheHost) {
  Generate([&](FormModel& d) {
    for (const auto& [id, v] : {std::pair{"host", "a.example"}, std::pair{"email", "a@a.example"},
                                std::pair{"company", "Co"}, std::pair{"country", "GB"}, std::pair{"password", "pw1"},
                                std::pair{"password2", "pw1"}})
      Type(d, id, v);
  });
  const std::string key = ReadFileText(Path("SSL.KEY"));
  ASSERT_FALSE(key.empty());
  // Declined (No, Cancel): no dialog, nothing changes.
  for (int answer : {kIdNo, kIdCancel}) {
    port_.Expect(Question(kReplace), answer);
    page_->Perform("generate", CommandKind::kClick, "");
  }
  EXPECT_EQ(ReadFileText(Path("SSL.KEY")), key);
  // Yes opens the dialog with the stored fields; Cancel writes nothing.
  const std::string ini = SslIni();
  port_.Expect(Question(kReplace), kIdYes);
  // Yes fills the dialog from SSL.INI, with the stored password unscrambled into both password
  // fields.
  port_.ExpectDialog([&](FormModel& d) {
    EXPECT_EQ(d.Text("host"), "a.example");
    EXPECT_EQ(d.Text("password"), "pw1");
    EXPECT_EQ(d.Text("password2"), "pw1");
    Type(d, "host", "b.example");
    d.Perform("cancel", CommandKind::kClick, "");
  });
  page_->Perform("generate", CommandKind::kClick, "");
  // Cancel leaves SSL.INI and the key byte for byte as they were, even after the host was retyped.
  EXPECT_EQ(SslIni(), ini);
  EXPECT_EQ(ReadFileText(Path("SSL.KEY")), key);

  // A host changed by hand unscrambles into another password.
  ASSERT_NE(IniWriteProfileString(Path("SSL.INI").c_str(), "SSL", "Host", "c.example"), 0);
  port_.Expect(Question(kReplace), kIdYes);
  port_.ExpectDialog([&](FormModel& d) {
    EXPECT_NE(d.Text("password"), "pw1");
    // The page unscrambles with the host now in SSL.INI, which gives a different string. The field
    // holds at most its first 249 characters.
    EXPECT_EQ(d.Text("password"), UnscramblePassword("c.example", ScramblePassword("a.example", "pw1")).substr(0, 249));
    d.Perform("cancel", CommandKind::kClick, "");
  });
  page_->Perform("generate", CommandKind::kClick, "");
}

}  // namespace
