// Stored-password scrambling (see password_scramble.h): XOR with the key,
// then subtract the key byte two places on with its halves swapped, then two
// letters per byte. Unscrambling runs the steps backwards.
#include "shared/encoding/password_scramble.h"

#include <cstdint>

#include "shared/text/text_util.h"

namespace {
// Swaps the two four-bit halves: 0x4A gives 0xA4.
uint8_t SwapHalves(char c) {
  auto b = static_cast<uint8_t>(c);
  return static_cast<uint8_t>((b << 4) | (b >> 4));
}
}  // namespace

// Example with password byte 0x41, key byte 0x01 and the key byte two on 0x10: 0x41 ^ 0x01 = 0x40,
// minus the swapped 0x01 gives 0x3F, written as "D" ('A' + 3) then "Z" ('K' + 15).
std::string ScramblePassword(std::string_view key, std::string_view password) {
  std::string out;
  if (key.empty() || password.empty()) return out;
  const size_t k = key.size();
  // At most 499 password bytes are kept, so the result has at most 998 letters.
  const size_t n = password.size() < kMaxScrambledPassword ? password.size() : kMaxScrambledPassword;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // Both key indexes wrap with % k, so a one-byte key uses the same byte for the XOR and the
    // subtraction.
    auto b = static_cast<uint8_t>(static_cast<uint8_t>(password[i]) ^ static_cast<uint8_t>(key[i % k]));
    b = static_cast<uint8_t>(b - SwapHalves(key[(i + 2) % k]));
    out.push_back(static_cast<char>('A' + (b >> 4)));
    out.push_back(static_cast<char>('K' + (b & 15)));
  }
  return out;
}

void ScramblePassword(const char* key, const char* password, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string_view p = password ? password : "";
  // Keeps (size - 1) / 2 bytes so that two letters each plus the NUL fit: size 11 keeps 5 bytes
  // and writes 10 letters.
  if (p.size() > (size - 1) / 2) p = p.substr(0, (size - 1) / 2);
  CopyBounded(out, ScramblePassword(key ? key : "", p), size);
}

std::string UnscramblePassword(std::string_view key, std::string_view scrambled) {
  std::string out;
  if (key.empty() || scrambled.empty()) return out;
  const size_t k = key.size();
  size_t n = scrambled.size() / 2;
  if (n > kMaxScrambledPassword) n = kMaxScrambledPassword;
  for (size_t i = 0; i < n; ++i) {
    char hi = scrambled[2 * i], lo = scrambled[2 * i + 1];
    // A letter outside its range counts as a zero half rather than failing.
    auto b = static_cast<uint8_t>(((hi >= 'A' && hi <= 'P') ? (hi - 'A') : 0) << 4 |
                                  ((lo >= 'K' && lo <= 'Z') ? (lo - 'K') : 0));
    // Undoes the steps in reverse order: the subtraction is added back first, then the XOR is
    // applied again.
    b = static_cast<uint8_t>(b + SwapHalves(key[(i + 2) % k]));
    b = static_cast<uint8_t>(b ^ static_cast<uint8_t>(key[i % k]));
    // A password that holds a zero byte therefore comes back cut before it.
    if (b == 0) break;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

void UnscramblePassword(const char* key, const char* scrambled, char* out, size_t size) {
  // Null pointers count as empty texts, which give an empty result.
  CopyBounded(out, UnscramblePassword(key ? key : "", scrambled ? scrambled : ""), size);
}
