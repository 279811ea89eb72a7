// Tests on eight bytes at once, for scans that pass over runs of plain bytes a
// word at a time and look at single bytes only where a word holds one of note.
#pragma once

#include <cstdint>
#include <cstring>

namespace byte_words {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The eight bytes at at, in memory order on this little-endian machine.
inline uint64_t Load(const void* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// True when one of the bytes is c.
constexpr bool HasByte(uint64_t word, unsigned char c) {
  const uint64_t x = word ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

// True when one of the bytes is below limit (at most 0x80).
constexpr bool HasByteBelow(uint64_t word, unsigned char limit) {
  return ((word - kOnes * limit) & ~word & kHighs) != 0;
}

}  // namespace byte_words
