// UCP/EMI field encodings.
#include "outside/brevik/ucp_fields.h"

#include <cstdio>

#include "shared/encoding/gsm_alphabet.h"
#include "shared/text/text_util.h"

namespace brevik {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string HexOf(std::string_view octets) {
  std::string out;
  out.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    out.push_back(HexDigitChar(c >> 4));
    out.push_back(HexDigitChar(c & 0x0F));
  }
  return out;
}

std::string OctetsOfHex(std::string_view hex, size_t maxOctets) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size() && out.size() < maxOctets; i += 2) {
    if (!IsHex(hex[i]) || !IsHex(hex[i + 1])) break;
    out.push_back(static_cast<char>(HexDigitValue(hex[i]) * 16 + HexDigitValue(hex[i + 1])));
  }
  return out;
}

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
  if (gsm.size() > 11) gsm.resize(11);
  std::string packed = PackGSM7Hex(gsm, 0);
  char count[4];
  std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>((gsm.size() * 7 + 3) / 4) & 0xFF);
  return count + packed;
}

std::string UnpackAlphaAddress(std::string_view field) {
  if (field.size() < 2 || !IsHex(field[0]) || !IsHex(field[1])) return {};
  size_t semiOctets = static_cast<size_t>(HexDigitValue(field[0]) * 16 + HexDigitValue(field[1]));
  std::string_view hex = field.substr(2);
  if (hex.size() > semiOctets + 1) hex = hex.substr(0, semiOctets + (semiOctets & 1));
  size_t chars = semiOctets * 4 / 7;
  return GSMToUTF8(UnpackGSM7Hex(hex, 0, chars));
}

std::string XSerItem(unsigned type, std::string_view octets) {
  char head[8];
  std::snprintf(head, sizeof head, "%02X%02X", type & 0xFF, static_cast<unsigned>(octets.size() & 0xFF));
  return head + HexOf(octets.substr(0, 255));
}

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
