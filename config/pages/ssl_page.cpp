// The SSL/TLS page and the certificate dialog (see ssl_page.h).
#include "config/pages/ssl_page.h"

#include <optional>
#include <vector>

#include "config/frame/program_state.h"
#include "config/pages/settings_write.h"
#include "outside/dorvane/dorvane.h"
#include "shared/encoding/password_scramble.h"
#include "shared/frame/product_title.h"
#include "shared/settings/setting_table.h"
#include "shared/text/text_util.h"

namespace {

// [SSL] of SSL.INI: the certificate dialog's fields, read by nobody else.
// X(when, name, "Key", "default", Rule); see setting_table.h.
#define SSL_CERTIFICATE_SETTINGS(X)                 \
  X(Use, Host, "Host", "", Text<249>)               \
  X(Use, Country, "Country", "", Text<249>)         \
  X(Use, State, "State", "", Text<249>)             \
  X(Use, City, "City", "", Text<249>)               \
  X(Use, Company, "Company", "", Text<249>)         \
  X(Use, Department, "Department", "", Text<249>)   \
  X(Use, EMail, "EMail", "", Text<249>)             \
  X(Use, Password, "Password", "", Text<249>)
namespace ssl_row {
// Expands to one SettingRow constant per entry, for example ssl_row::Host for key "Host" with an
// empty default.
SSL_CERTIFICATE_SETTINGS(SETTING_ROW)
}  // namespace ssl_row

constexpr size_t kFieldChars = 249;

// SSL.INI in the program data directory, section [SSL]; the certificate dialog reads and writes
// only here.
SettingPlace SslPlace() { return SettingPlace{GetProgramDataDirectory() + "SSL.INI", "SSL"}; }

// id names the edit control and row the SSL.INI key it is loaded from and saved to. row refers to
// one of the static ssl_row constants.
struct Field {
  const char* id;
  const char* label;
  const SettingRow& row;
};
// Seven of the eight rows. Password is handled apart because it is stored scrambled and shown in
// two controls.
const Field kFields[] = {
    {"host", "Host Name:", ssl_row::Host},
    {"country", "Country Name (2 letter code):", ssl_row::Country},
    {"state", "State or Province Name:", ssl_row::State},
    {"city", "City Name:", ssl_row::City},
    {"company", "Company or Organization Name:", ssl_row::Company},
    {"department", "Department Name:", ssl_row::Department},
    {"email", "Administrator E-Mail Address:", ssl_row::EMail},
};

constexpr const char* kUnsignedText =
    "3. The current server certificate has not been signed by a certificate authority.  This will not affect SMPP "
    "over SSL connections, however web browsers will display a warning when connecting in HTTPS mode.  To remove "
    "this warning, you must purchase a server certificate from a third party Certificate Authority (CA).  A CA "
    "verifies that the identity claimed on your certificate is valid, which in theory helps prevent another party "
    "from masquerading with your server's identity.  How certificates and their authorities work is explained at "
    "https://en.wikipedia.org/wiki/Public_key_certificate.";
constexpr const char* kRequestText =
    "To obtain a signed certificate from a Certificate Authority (CA), you must submit a certificate sign request "
    "(CSR) to the CA.  The CSR is located in the file named SSL.CSR in the QivSMS directory.\r\n\r\nWhen you have "
    "received your signed certificate back from the CA, save it to a file named SSL.CA in the QivSMS directory.";
constexpr const char* kReplaceQuestion =
    "A Certificate Sign Request (CSR) has already been generated.  If you continue, a new CSR will be generated, "
    "and any certificates related to your previous CSR will be invalidated.\r\n\r\nAre you sure you wish to "
    "continue?";
constexpr const char* kOpensslNotice =
    "This product includes software developed by the OpenSSL Project for use in the OpenSSL Toolkit "
    "(http://www.openssl.org/)";

class SslPage : public ConfigPage {
 public:
  // The three status labels start empty and get their text in Refresh.
  explicit SslPage(const HalvecApi* halvec) : ConfigPage("SSL/TLS"), halvec_(halvec) {
    for (const char* id : {"clientText", "serverText", "signedText"}) Add(LabelControl(id, ""));
    Add(ButtonControl("request", "Request or Install Certificate from CA"));
    Add(ButtonControl("generate", "Generate Server Certificate"));
    Add(LabelControl("notice", kOpensslNotice));
  }

  void OnSetActive() override { Refresh(); }

  void OnCommand(const std::string& id, CommandKind kind) override {
    if (kind != CommandKind::kClick) return;
    if (id == "request") {
      (void)port().Box(BoxRequest{kRequestText, kProductTitle, BoxButtons::kOk, BoxIcon::kInformation, 0});
    } else if (id == "generate") {
      // With a certificate already in place, only Yes goes on; No and Cancel return without
      // opening the dialog or refreshing.
      if (ServerCertificate() &&
          port().Box(BoxRequest{kReplaceQuestion, kProductTitle, BoxButtons::kYesNoCancel, BoxIcon::kQuestion, 0}) !=
              kIdYes)
        return;
      CertificateDialog dialog(halvec_);
      (void)port().Modal(dialog);
    } else {
      return;
    }
    // Reached after either button, so the texts follow whatever the dialog produced.
    Refresh();
  }

 private:
  // A null Halvec counts as no certificate; Refresh dereferences halvec_ only after this returned
  // true.
  bool ServerCertificate() const { return halvec_ != nullptr && halvec_->sslServerCertExists() != 0; }

  void Refresh() {
    SetText("clientText", kSslClientText);
    const bool certificate = ServerCertificate();
    // The request button appears only once a server certificate exists.
    Show("request", certificate);
    if (certificate) {
      // Set to 1 here and never cleared by this page.
      Program().serverCertificateInstalled = 1;
      SetText("serverText", kSslServerText);
      // The unsigned-certificate warning shows only while no signed certificate exists.
      SetText("signedText", halvec_->sslSignedCertExists() != 0 ? "" : kUnsignedText);
    } else {
      SetText("serverText", kSslNoServerText);
      SetText("signedText", "");
    }
  }

  const HalvecApi* halvec_;
};

}  // namespace

CertificateDialog::CertificateDialog(const HalvecApi* halvec)
    : FormModel("Generate SSL/TLS Certificate"), halvec_(halvec) {
  auto add = [&](Control c) {
    c.marksChange = false;
    Add(std::move(c));
  };
  // One edit per kFields row, each up to 249 characters.
  for (const Field& f : kFields) add(EditControl(f.id, f.label, "", kFieldChars));
  for (const auto& [id, label] : {std::pair{"password", "Challenge Password:"}, std::pair{"password2", "Re-enter Password:"}}) {
    Control c = EditControl(id, label, "", kFieldChars);
    // Both password fields are masked.
    c.kind = ControlKind::kPassword;
    add(std::move(c));
  }
  Control ok = ButtonControl("ok", "Generate Server Certificate");
  ok.defaultButton = true;
  add(std::move(ok));
  add(ButtonControl("cancel", "Cancel"));
}

void CertificateDialog::OnInit() {
  const SettingPlace place = SslPlace();
  // Stored values longer than the field are cut to 249 characters.
  for (const Field& f : kFields) SetText(f.id, RawSetting(place, f.row).substr(0, kFieldChars));
  // Scrambled with the host as key: a host changed by hand shows another password.
  const std::string stored = RawSetting(place, ssl_row::Password);
  if (!stored.empty()) {
    // The key is the stored Host value, not the truncated text put in the host field.
    const std::string password = UnscramblePassword(RawSetting(place, ssl_row::Host), stored).substr(0, kFieldChars);
    SetText("password", password);
    SetText("password2", password);
  }
}

void CertificateDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (kind != CommandKind::kClick) return;
  if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  }
}

void CertificateDialog::OnOk() {
  // Checked in this order; the first empty one is rejected and the rest are not examined. State,
  // city and department may stay empty.
  for (const char* id : {"host", "email", "company", "country", "password"}) {
    if (Text(id).empty()) {
      RejectField(id, "Field is required", kProductTitle);
      return;
    }
  }
  // Compared only after every required field is filled.
  if (Text("password") != Text("password2")) {
    RejectField("password", "Passwords must match", kProductTitle);
    return;
  }
  // A line break would start another line of SSL.INI.
  for (const Field& f : kFields) {
    if (HoldsControlCharacter(Text(f.id))) {
      RejectField(f.id, kControlCharacterText, kProductTitle);
      return;
    }
  }
  const SettingPlace place = SslPlace();
  std::vector<IniChange> changes;
  // Every field is written, empty ones included.
  for (const Field& f : kFields) changes.push_back(SettingChange(place, f.row, Text(f.id)));
  // Keyed by the host as typed now, which is the Host value OnInit will read back as the key.
  changes.push_back(SettingChange(place, ssl_row::Password, ScramblePassword(Text("host"), Text("password"))));
  // If the write fails, no certificate is generated and the dialog stays open.
  if (!WriteSettingChanges(*this, place.file, changes)) return;
  // Its outcome shows on the page: the refresh asks whether a certificate exists.
  if (halvec_ != nullptr) {
    (void)halvec_->sslGenerateCertificate(Text("country").c_str(), Text("state").c_str(), Text("city").c_str(),
                                          Text("company").c_str(), Text("department").c_str(),
                                          Text("host").c_str(), Text("email").c_str(), Text("password").c_str());
  }
  // The dialog ends with OK whether or not Halvec was bound and whatever the generation returned.
  EndDialog(kIdOk);
}

std::unique_ptr<FormModel> MakeSslPage(const HalvecApi* halvec) { return std::make_unique<SslPage>(halvec); }
// If the load gives nullptr, the page reports no certificate and the dialog saves its fields
// without generating.
std::unique_ptr<FormModel> MakeSslPage() { return MakeSslPage(LoadHalvecLibrary()); }
