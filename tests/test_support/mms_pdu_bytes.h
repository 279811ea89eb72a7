// Building MMS PDU fixtures octet by octet: texts with their NUL, uintvars,
// and concatenation. Used by the MMS header dump and inbound MMS tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mms_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
inline Bytes Octets(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Uintvar(uint64_t v) {
  Bytes out = {static_cast<uint8_t>(v & 0x7F)};
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), static_cast<uint8_t>((v & 0x7F) | 0x80));
  return out;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace mms_bytes
