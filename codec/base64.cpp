// Base64 encoding and the forgiving decoder of the gateway (see base64.h).
// Both decoders share one group rule so that a body split into lines decodes
// to the same bytes as the unbroken text.
#include "codec/base64.h"

#include <cstring>

namespace {

// Each character sits at the index of its 6-bit value, so a value indexes straight into this
// table.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void EncodeTo(std::string& out, const unsigned char* b, size_t n) {
  // Every 3 input bytes take 4 characters and a partial last group is padded to 4. For example, n
  // = 4 reserves (4+2)/3*4 = 8 more characters.
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    out.push_back(kAlphabet[b[i] >> 2]);
    out.push_back(kAlphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)]);
    out.push_back(kAlphabet[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)]);
    out.push_back(kAlphabet[b[i + 2] & 63]);
  }
  // One byte left gives two characters and "==". For example, "M" (0x4D) gives 0x4D>>2 = 19 "T"
  // and (0x4D&3)<<4 = 16 "Q", so "TQ==".
  if (n - i == 1) {
    out.push_back(kAlphabet[b[i] >> 2]);
    out.push_back(kAlphabet[(b[i] & 3) << 4]);
    out += "==";
  } else if (n - i == 2) {
    out.push_back(kAlphabet[b[i] >> 2]);
    out.push_back(kAlphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)]);
    out.push_back(kAlphabet[(b[i + 1] & 15) << 2]);
    out.push_back('=');
  }
}

// Text that does not fit in size-1 characters is cut to the largest multiple of 4 that does. For
// example, 12 characters with size 10 keep (9/4)*4 = 8. The result is always NUL-terminated.
size_t CopyGroups(const std::string& encoded, char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = encoded.size();
  if (n > size - 1) n = (size - 1) / 4 * 4;
  std::memcpy(out, encoded.data(), n);
  out[n] = '\0';
  return n;
}

// Appends the bytes of one group; the values are 255 where missing.
void DecodeGroup(std::string& out, const unsigned char v[4]) {
  // A group of "TQ==" has the values 19, 16, 255, 255: the first byte is (19<<2)|(16>>4) = 77 "M",
  // and v[2] = 255 stops there.
  if (v[1] == 255) return;
  out.push_back(static_cast<char>(((v[0] << 2) | (v[1] >> 4)) & 0xFF));
  if (v[2] == 255) return;
  out.push_back(static_cast<char>(((v[1] << 4) | (v[2] >> 2)) & 0xFF));
  if (v[3] == 255) return;
  out.push_back(static_cast<char>(((v[2] << 6) | v[3]) & 0xFF));
}

// Takes exactly four characters per group, with no skipping. A stray character becomes 255 inside
// its group and drops the bytes that follow it in that group.
std::string DecodePlain(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned char v[4];
    // Positions past the end count as missing (255), so a short last group still decodes.
    for (size_t k = 0; k < 4; ++k) v[k] = i + k < text.size() ? Base64DigitValue(text[i + k]) : 255;
    DecodeGroup(out, v);
  }
  return out;
}

// The cast keeps bytes from 0x80 up from being skipped where char is signed.
bool IsSkipped(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Blanks are skipped before each group and between its characters. For example, "TQ\r\n==" reads
// the same four values as "TQ==".
std::string DecodeSkippingBlanks(std::string_view text) {
  std::string out;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsSkipped(text[i])) ++i;
    if (i >= text.size()) break;
    unsigned char v[4];
    for (size_t k = 0; k < 4; ++k) {
      if (k > 0)
        while (i < text.size() && IsSkipped(text[i])) ++i;
      v[k] = i < text.size() ? Base64DigitValue(text[i++]) : 255;
    }
    DecodeGroup(out, v);
  }
  return out;
}

// Unlike CopyGroups, this cuts at any byte once size-1 is reached. The decoded bytes may contain
// NULs, so callers go by the returned count.
size_t CopyDecoded(const std::string& decoded, char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t n = decoded.size() < size - 1 ? decoded.size() : size - 1;
  std::memcpy(out, decoded.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace

char Base64DigitChar(unsigned value) { return kAlphabet[value & 63]; }

unsigned char Base64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 255;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  EncodeTo(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

size_t EncodeBase64(const char* text, char* out, size_t size) {
  // A null text encodes as empty text, which writes just the NUL and returns 0.
  return CopyGroups(EncodeBase64(text ? std::string_view(text) : std::string_view()), out, size);
}

size_t EncodeBase64Bytes(const void* bytes, char* out, size_t count, size_t size) {
  // A null pointer is treated as zero bytes whatever count says.
  if (!bytes) count = 0;
  return CopyGroups(EncodeBase64(std::string_view(static_cast<const char*>(bytes), count)), out, size);
}

std::string DecodeBase64(std::string_view text) { return DecodePlain(text); }

size_t DecodeBase64(const char* text, char* out, size_t size) {
  return CopyDecoded(DecodePlain(text ? std::string_view(text) : std::string_view()), out, size);
}

std::string DecodeBase64Buffer(std::string_view text) { return DecodeSkippingBlanks(text); }

size_t DecodeBase64Buffer(const char* text, size_t length, char* out, size_t size, size_t* count) {
  size_t n = CopyDecoded(DecodeSkippingBlanks(text ? std::string_view(text, length) : std::string_view()), out, size);
  // count gets the same number that is returned.
  if (count) *count = n;
  return n;
}
