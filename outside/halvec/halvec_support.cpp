// Small helpers of Halvec: reading PEM files without ever prompting, OpenSSL
// error texts, bounded diagnostics and the choice of the installed server
// certificate. Used by the session and certificate sources of Halvec.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "outside/halvec/halvec.h"
#include "outside/halvec/halvec_internal.h"

namespace halvec {
namespace {

// A password callback that refuses: an encrypted key must fail, not wait on a terminal.
int NoPassword(char*, int, int, void*) { return -1; }

struct FileClose { void operator()(FILE* f) const { std::fclose(f); } };

}  // namespace

PKeyPtr ReadPrivateKey(const std::string& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  if (!f) return nullptr;
  return PKeyPtr(PEM_read_PrivateKey(f.get(), nullptr, NoPassword, nullptr));
}

X509Ptr ReadCertificate(const std::string& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  if (!f) return nullptr;
  return X509Ptr(PEM_read_X509(f.get(), nullptr, NoPassword, nullptr));
}

std::string TakeOpenSslErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

void WriteDiagnostic(char* out, const std::string& text) {
  if (!out) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(kHalvecDiagnosticSize - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool FindInstalledCertificate(const Settings& settings, InstalledCertificate& out, std::string& reason) {
  std::error_code ec;
  if (!std::filesystem::exists(settings.privateKeyFile, ec)) {
    reason = "no private key " + settings.privateKeyFile;
    return false;
  }
  PKeyPtr key = ReadPrivateKey(settings.privateKeyFile);
  if (!key) {
    reason = "private key " + settings.privateKeyFile + " could not be read: " + TakeOpenSslErrors();
    return false;
  }
  reason = "no certificate " + settings.certificateFile;
  for (const std::string& file : {settings.signedCertificateFile, settings.certificateFile}) {
    X509Ptr cert = ReadCertificate(file);
    ERR_clear_error();
    if (!cert) continue;
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
      ERR_clear_error();
      reason = "certificate " + file + " does not belong to the private key";
      continue;  // e.g. an SSL.CA left from an earlier key
    }
    out.certificate = std::move(cert);
    out.key = std::move(key);
    out.chainFile = file;
    reason.clear();
    return true;
  }
  return false;
}

}  // namespace halvec
