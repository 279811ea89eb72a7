// Hand-built MMS octets for the benchmarks' sample PDUs: a uintvar, raw
// octets and NUL-ended texts appended to a message under construction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes Uintvar(uint64_t v) {
  Bytes out = {static_cast<uint8_t>(v & 0x7F)};
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), static_cast<uint8_t>((v & 0x7F) | 0x80));
  return out;
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
