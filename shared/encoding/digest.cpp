// MD5 through OpenSSL's EVP interface; the context lives only for one call.
#include "shared/encoding/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "shared/text/text_util.h"

// Returns an empty string only when an OpenSSL step fails, because any input, even an empty one,
// gives 16 digest bytes and so 32 digits.
std::string MD5HexDigest(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &length) != 1)
    return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each digest byte becomes two lower-case digits, high four bits first: byte 0xa5 gives "a5",
  // and MD5's 16 bytes give 32 characters.
  for (unsigned i = 0; i < length; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}

void MD5HexDigest(const char* text, char* out, size_t size) {
  // A null text is digested like an empty one.
  CopyBounded(out, MD5HexDigest(text ? std::string_view(text) : std::string_view()), size);
}
