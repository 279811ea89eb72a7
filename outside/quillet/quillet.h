// Quillet: the HMAC of over-the-air provisioning pushes (the push security
// MAC). A shared library linked by the gateway; GenerateHMAC is its one
// entry point.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes the HMAC-SHA1 of data under key into out as 40 upper-case
// hexadecimal digits and a NUL (out holds at least 41 bytes). The key is
// octets with an explicit length, not a NUL-terminated text. 1 on success,
// 0 (out empty) when a length is negative or the digest cannot be made.
int GenerateHMAC(const unsigned char* key, int keyLength, const unsigned char* data, int dataLength, char* out);

#ifdef __cplusplus
}
#endif

constexpr int kQuilletHMACChars = 40;
