// The push security MAC over OpenSSL's HMAC-SHA1.
#include "outside/quillet/quillet.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

int GenerateHMAC(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  // A null pointer is allowed only with a length of zero; any negative length is refused.
  if (keyLength < 0 || dataLength < 0 || (key == nullptr && keyLength > 0) || (data == nullptr && dataLength > 0)) {
    return 0;
  }
  static const unsigned char kNone = 0;  // HMAC wants a pointer even for no octets
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-1 gives 20 octets, which is 40 digits. Any other length is refused, so out never needs
  // more than 41 bytes.
  if (HMAC(EVP_sha1(), key != nullptr ? key : &kNone, keyLength, data != nullptr ? data : &kNone,
           static_cast<size_t>(dataLength), digest, &length) == nullptr ||
      length * 2 != kQuilletHMACChars) {
    return 0;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first: octet 0xA7 becomes "A7".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  out[2 * length] = '\0';
  return 1;
}
