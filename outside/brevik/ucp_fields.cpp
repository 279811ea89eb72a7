// UCP/EMI field encodings.
#include "outside/brevik/ucp_fields.h"

#include <cstdio>

#include "codec/hex.h"
#include "codec/gsm_alphabet.h"
#include "shared/text/text_util.h"

namespace brevik {
std::string HexOf(std::string_view octets) { return UpperHex(octets); }

std::string OctetsOfHex(std::string_view hex, size_t maxOctets) {
  const std::vector<uint8_t> octets = OctetsFromHexPrefix(hex, maxOctets);
  return std::string(octets.begin(), octets.end());
}

// Keeps only characters at or above 0x20, other than "/" and DEL. Bytes above 0x7F pass because c
// is unsigned. The limit counts kept characters, not input ones: "a/b" with limit 2 gives "ab".
std::string SafeField(std::string_view text, size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= limit) break;
    if (c >= 0x20 && c != '/' && c != 0x7F) out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string PackAlphaAddress(std::string_view utf8) {
  std::string gsm = UTF8ToGSM(utf8, 11);
  // Guarantees at most 11 GSM octets, whatever the conversion returned.
  if (gsm.size() > 11) gsm.resize(11);
  std::string packed = PackGSM7Hex(gsm, 0);
  char count[4];
  // The count is semi-octets, rounded up from 7 bits per character. For 11 characters, (77+3)/4 =
  // 20 gives "14"; for 5, (35+3)/4 = 9 gives "09".
  std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>((gsm.size() * 7 + 3) / 4) & 0xFF);
  return count + packed;
}

std::string UnpackAlphaAddress(std::string_view field) {
  if (field.size() < 2 || !IsHexDigit(field[0]) || !IsHexDigit(field[1])) return {};
  size_t semiOctets = static_cast<size_t>(HexDigitValue(field[0]) * 16 + HexDigitValue(field[1]));
  std::string_view hex = field.substr(2);
  // The hex is cut only when it runs past the count, and then to the count rounded up to whole
  // octets.
  if (hex.size() > semiOctets + 1) hex = hex.substr(0, semiOctets + (semiOctets & 1));
  // Recovers the packer's character count: 20*4/7 = 11 and 9*4/7 = 5.
  size_t chars = semiOctets * 4 / 7;
  return GSMToUTF8(UnpackGSM7Hex(hex, 0, chars));
}

std::string XSerItem(unsigned type, std::string_view octets) {
  char head[8];
  std::snprintf(head, sizeof head, "%02X%02X", type & 0xFF, static_cast<unsigned>(octets.size() & 0xFF));
  return head + HexOf(octets.substr(0, 255));
}

// Walks type-length-value items and stops at an item whose length runs past the data. Unknown
// types are skipped by their length, and a later item of the same type overrides an earlier one.
XSer ParseXSer(std::string_view field) {
  XSer x;
  std::string octets = OctetsOfHex(field);
  size_t i = 0;
  while (i + 2 <= octets.size()) {
    unsigned type = static_cast<unsigned char>(octets[i]);
    size_t len = static_cast<unsigned char>(octets[i + 1]);
    i += 2;
    if (i + len > octets.size()) break;
    std::string_view data(octets.data() + i, len);
    if (type == 0x01 && !data.empty()) x.udhHex = HexOf(data);
    if (type == 0x02 && len == 1) x.dcs = static_cast<unsigned char>(data[0]);
    i += len;
  }
  return x;
}

}  // namespace brevik
