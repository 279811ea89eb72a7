// Pieces shared by the sources of Halvec: the installed server certificate,
// OpenSSL error texts and bounded diagnostics. Not part of Halvec's exports.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "outside/halvec/halvec_settings.h"

namespace halvec {

struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct PKeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// The certificate the server presents: SSL.CA when it belongs to the key,
// else CertificateFile. chainFile is the file it was read from.
struct InstalledCertificate {
  X509Ptr certificate;
  PKeyPtr key;
  std::string chainFile;
};
// False with a reason when no usable certificate and key are installed.
bool FindInstalledCertificate(const Settings& settings, InstalledCertificate& out, std::string& reason);

// Reads a PEM private key that is not protected by a password (never prompts).
PKeyPtr ReadPrivateKey(const std::string& path);
X509Ptr ReadCertificate(const std::string& path);

// Takes OpenSSL's queued errors of this thread as one text (and clears them).
std::string TakeOpenSslErrors();

// Copies text into a caller's diagnostic buffer of kHalvecDiagnosticSize bytes
// (cut, NUL-terminated); nothing when out is null.
void WriteDiagnostic(char* out, const std::string& text);

}  // namespace halvec
