// MD5 digests as 32 lower-case hexadecimal digits: the centre's mail and
// service-provider logins, and anything else that needs a stable fingerprint.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kMD5HexSize = 33;  // 32 digits and a NUL

// Digest of the text's bytes (without its NUL) into out; out needs 33 bytes,
// a smaller size gets the digits cut to size - 1.
void MD5HexDigest(const char* text, char* out, size_t size = kMD5HexSize);
// Digest of any bytes.
std::string MD5HexDigest(std::string_view bytes);
