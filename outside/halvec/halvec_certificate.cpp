// Halvec's server certificate: whether one is installed, whether an
// authority signed it, and making a self-signed one with its key and sign
// request. Called by the gateway at start and by the configuration program.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cctype>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/halvec/halvec.h"
#include "outside/halvec/halvec_internal.h"
#include "platform/net.h"

namespace halvec {
namespace {

// RSA key size in bits passed to EVP_RSA_gen for the generated key.
constexpr int kKeyBits = 2048;
// Certificate lifetime in days; multiplied by 86400 it gives the notAfter offset in seconds from
// now.
constexpr long kValidDays = 3650;

struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct ReqFree { void operator()(X509_REQ* r) const { X509_REQ_free(r); } };
struct NameFree { void operator()(X509_NAME* n) const { X509_NAME_free(n); } };

// A null C string from the C interface becomes empty, so an absent field is skipped just like a
// blank one.
std::string Text(const char* s) { return s ? s : ""; }

// Writes the file under a temporary name and renames it into place, so a
// reader never sees half a key or certificate.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  // The process id keeps two processes that write the same file from sharing a temporary; for
  // example SSL.KEY is first written as SSL.KEY.tmp followed by the pid.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  // The mode is given when the file is created, so a new key file is not readable by others even
  // before it is filled.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so it loops; zero or an error stops the loop, and the
  // size check below then fails.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync comes before the rename so that the name only ever points at data that is on disk.
  const bool ok = done == data.size() && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary is removed and whatever file already sat at path stays as it was.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Runs write against a memory BIO and returns what it produced; an empty string means failure, and
// callers test for that.
template <typename Writer>
std::string Pem(Writer write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return "";
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The memory data is not NUL-terminated, so the length n is used.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
}

// An empty value leaves the field out instead of adding an empty entry; -1, -1, 0 take the length
// from the terminator and append a new entry at the end.
bool AddName(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return true;
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                    -1, -1, 0) == 1;
}

// "DNS:host" or "IP:address"; empty when the host holds characters a name cannot.
std::string AltName(const std::string& host) {
  if (net::Address::Numeric(host, 0)) return "IP:" + host;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*')) return "";
  return "DNS:" + host;
}

bool AddExtension(X509* cert, X509_REQ* req, STACK_OF(X509_EXTENSION)* reqExtensions, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both the certificate itself, since it is self-signed; the "hash" key
  // identifier reads the key from that subject.
  X509V3_set_ctx(&ctx, cert, cert, req, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = true;
  if (cert) ok = X509_add_ext(cert, ext, -1) == 1;
  // A duplicate is pushed so the stack owns its own copy, and ext can be freed below in every
  // case.
  if (reqExtensions) ok = ok && sk_X509_EXTENSION_push(reqExtensions, X509_EXTENSION_dup(ext)) > 0;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace
}  // namespace halvec

using namespace halvec;

extern "C" {

// The reason text is dropped; clearing the error queue keeps failed file reads from showing up in
// later OpenSSL calls on this thread.
int sslServerCertExists(void) {
  InstalledCertificate installed;
  std::string reason;
  const bool found = FindInstalledCertificate(ReadSettings(), installed, reason);
  ERR_clear_error();
  return found ? 1 : 0;
}

int sslSignedCertExists(void) {
  InstalledCertificate installed;
  std::string reason;
  if (!FindInstalledCertificate(ReadSettings(), installed, reason)) return 0;
  // X509_self_signed checks names and the signature against the certificate's own key.
  const int self = X509_self_signed(installed.certificate.get(), 1);
  ERR_clear_error();
  // Only a result of 0 means another party signed it; 1 (self-signed) and a negative result
  // (error) both give 0.
  return self == 0 ? 1 : 0;
}

int sslGenerateCertificate(const char* country, const char* state, const char* city, const char* company,
                           const char* department, const char* host, const char* email, const char* password) {
  const std::string hostName = Text(host);
  if (hostName.empty()) return 0;
  // One key serves the certificate and the request, so a certificate an authority issues from the
  // request matches SSL.KEY.
  PKeyPtr key(EVP_RSA_gen(kKeyBits));
  std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
  X509Ptr cert(X509_new());
  std::unique_ptr<X509_REQ, ReqFree> req(X509_REQ_new());
  if (!key || !name || !cert || !req) { ERR_clear_error(); return 0; }

  if (!AddName(name.get(), "C", Text(country)) || !AddName(name.get(), "ST", Text(state)) ||
      !AddName(name.get(), "L", Text(city)) || !AddName(name.get(), "O", Text(company)) ||
      !AddName(name.get(), "OU", Text(department)) || !AddName(name.get(), "CN", hostName) ||
      !AddName(name.get(), "emailAddress", Text(email))) {
    ERR_clear_error();
    return 0;  // e.g. a country that is not two letters
  }

  // A 64-bit random serial; clearing the top bit keeps the ASN.1 integer positive.
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // Version value 2 is X.509 v3, which extensions need; notBefore is set an hour back so that
  // peers whose clocks run slow still accept the certificate.
  ok = ok && X509_set_version(cert.get(), 2) == 1 && X509_set_subject_name(cert.get(), name.get()) == 1 &&
       X509_set_issuer_name(cert.get(), name.get()) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 86400L);

  STACK_OF(X509_EXTENSION)* reqExtensions = sk_X509_EXTENSION_new_null();
  const std::string alt = AltName(hostName);
  // The key identifier goes on the certificate only, because its request stack is null; when alt
  // is empty, the certificate carries only the common name.
  ok = ok && reqExtensions && AddExtension(cert.get(), nullptr, nullptr, NID_subject_key_identifier, "hash") &&
       AddExtension(cert.get(), nullptr, reqExtensions, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
       AddExtension(cert.get(), nullptr, reqExtensions, NID_ext_key_usage, "serverAuth") &&
       (alt.empty() || AddExtension(cert.get(), nullptr, reqExtensions, NID_subject_alt_name, alt));
  // Signing comes after every extension is added, because the signature covers them.
  ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;

  // The sign request for an authority carries the same name, key and the challenge password.
  ok = ok && X509_REQ_set_version(req.get(), 0) == 1 && X509_REQ_set_subject_name(req.get(), name.get()) == 1 &&
       X509_REQ_set_pubkey(req.get(), key.get()) == 1 && X509_REQ_add_extensions(req.get(), reqExtensions) == 1;
  // The request keeps its own copy of the extensions, so the stack is freed here on both the
  // success and the failure path.
  if (reqExtensions) sk_X509_EXTENSION_pop_free(reqExtensions, X509_EXTENSION_free);
  const std::string challenge = Text(password);
  if (ok && !challenge.empty())
    ok = X509_REQ_add1_attr_by_NID(req.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(challenge.c_str()), -1) == 1;
  ok = ok && X509_REQ_sign(req.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) { ERR_clear_error(); return 0; }

  const std::string keyPem = Pem([&](BIO* b) {
    // The key is written without a cipher, as ReadPrivateKey refuses keys that ask for a password.
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  const std::string certPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  const std::string reqPem = Pem([&](BIO* b) { return PEM_write_bio_X509_REQ(b, req.get()) == 1; });
  ERR_clear_error();
  // All three are converted before any file is written, so a conversion failure leaves the files
  // on disk unchanged.
  if (keyPem.empty() || certPem.empty() || reqPem.empty()) return 0;

  // Always into the program data folder under the default names, which SSL.INI
  // then names; files the operator configured elsewhere are left alone.
  if (!WriteFileAtomic(DataPath(kDefaultPrivateKeyFile), keyPem, 0600) ||
      !WriteFileAtomic(DataPath(kDefaultCertificateFile), certPem, 0644) ||
      !WriteFileAtomic(DataPath(kSignRequestFile), reqPem, 0644))
    return 0;
  const std::string ini = IniPath();
  // The INI gets the bare default names; ReadSettings turns them back into program data paths
  // through DataPath.
  if (!IniWriteProfileString(ini.c_str(), kIniSection, "CertificateFile", kDefaultCertificateFile) ||
      !IniWriteProfileString(ini.c_str(), kIniSection, "PrivateKeyFile", kDefaultPrivateKeyFile))
    return 0;
  return 1;
}

}  // extern "C"
