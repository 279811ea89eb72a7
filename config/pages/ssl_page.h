// The "SSL/TLS" page, last of the sheet, and its "Generate SSL/TLS
// Certificate" dialog: whether the gateway accepts SSL/TLS connections, the
// server certificate and its sign request made through Halvec from the
// fields the dialog keeps in SSL.INI. Made by the page rows of
// sheet_pages.cpp when SSL is available or a certificate is installed.
#pragma once

#include <memory>
#include <string>

#include "config/frame/config_page.h"
#include "shared/http/halvec_binding.h"

// The page with the bound Halvec (tests bind the built one).
std::unique_ptr<FormModel> MakeSslPage(const HalvecApi* halvec);
std::unique_ptr<FormModel> MakeSslPage();

// The certificate dialog: the eight SSL.INI fields; OK checks them, writes
// them and has Halvec make the key, certificate and sign request.
class CertificateDialog : public FormModel {
 public:
  explicit CertificateDialog(const HalvecApi* halvec);
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;

 private:
  const HalvecApi* halvec_;
};

// The page's texts, as the operator reads them.
inline constexpr const char* kSslClientText = "1. SSL/TLS (HTTPS) support is available for connecting to other servers.";
inline constexpr const char* kSslServerText =
    "2. SSL/TLS (HTTPS) support has been enabled for this server to accept connections.  Please review the SSL/TLS "
    "related port assignments on the \"Web\" and \"PAVO\" pages of this configuration dialog.";
inline constexpr const char* kSslNoServerText =
    "2. SSL/TLS (HTTPS) support has not been enabled for this server to accept connections.  To enable this "
    "support, you must first generate a server certificate.";
