// Hexadecimal digits and octets as hexadecimal text.
#include "codec/hex.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "codec/byte_words.h"

namespace {

// A digit's value by character, kNone for a character that is no digit: one
// look-up a character where long data (queue entries, PDUs) is read.
constexpr uint8_t kNone = 0xFF;
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  for (size_t c = 0; c < values.size(); ++c) {
    const int v = HexDigitOrNone(static_cast<char>(c));
    values[c] = v < 0 ? kNone : static_cast<uint8_t>(v);
  }
  return values;
}();

// The same with 0 for a character that is no digit.
constexpr std::array<uint8_t, 256> kDigitValuesOrZero = [] {
  std::array<uint8_t, 256> values = kDigitValues;
  for (uint8_t& v : values) v = v == kNone ? 0 : v;
  return values;
}();

uint8_t ValueOrNone(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }
uint8_t ValueOrZero(char c) { return kDigitValuesOrZero[static_cast<unsigned char>(c)]; }

}  // namespace

int HexDigitValue(char c) { return ValueOrZero(c); }

char HexDigitChar(unsigned value) { return value < 16 ? "0123456789ABCDEF"[value] : '0'; }

void AppendHex8(std::string& out, uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) out += HexDigitChar((value >> shift) & 0xF);
}

bool IsHexText(std::string_view text) {
  // Eight characters a step (a push's data is hundreds): each must be below
  // 0x80 and in "0"-"9", or in "a"-"f" with the case bit set. For such bytes
  // the sums below carry into no neighbour, and a byte's top bit tells
  // whether it reached the bound.
  using byte_words::kHighs;
  using byte_words::kOnes;
  const auto inRange = [](uint64_t x, uint64_t low, uint64_t high) {
    return (x + (0x80 - low) * kOnes) & ~(x + (0x7F - high) * kOnes) & kHighs;
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t x = byte_words::Load(text.data() + i);
    if ((x & kHighs) != 0 || (inRange(x, '0', '9') | inRange(x | (0x20 * kOnes), 'a', 'f')) != kHighs) return false;
  }
  // The rest without a branch a character: one that is no digit sets bits above 15.
  uint8_t seen = 0;
  for (; i < text.size(); ++i) seen |= ValueOrNone(text[i]);
  return seen < 16;
}

std::string UpperHex(std::span<const uint8_t> octets) {
  // Written in place: a notification's octets are hexed for each recipient.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(octets.size() * 2, '\0');
  char* out = hex.data();
  for (const uint8_t b : octets) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0x0F];
  }
  return hex;
}

std::string UpperHex(std::string_view octets) {
  return UpperHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()));
}

std::vector<uint8_t> OctetsFromHex(std::string_view hex, size_t maxOctets) {
  std::vector<uint8_t> octets(std::min(hex.size() / 2, maxOctets));
  for (size_t i = 0; i < octets.size(); ++i)
    octets[i] = static_cast<uint8_t>(ValueOrZero(hex[2 * i]) * 16 + ValueOrZero(hex[2 * i + 1]));
  return octets;
}

std::vector<uint8_t> OctetsFromHexPrefix(std::string_view hex, size_t maxOctets) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; i + 1 < hex.size() && octets.size() < maxOctets; i += 2) {
    if (!IsHexDigit(hex[i]) || !IsHexDigit(hex[i + 1])) break;
    octets.push_back(static_cast<uint8_t>(HexDigitOrNone(hex[i]) * 16 + HexDigitOrNone(hex[i + 1])));
  }
  return octets;
}

std::string OctetsFromHexSkipping(std::string_view text) {
  std::string octets;
  int high = -1;
  for (char c : text) {
    const int digit = HexDigitOrNone(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      octets += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return octets;
}

uint32_t HexToInt(const char* text) {
  uint32_t v = 0;
  if (!text) return 0;
  for (; IsHexDigit(*text); ++text) v = (v << 4) | static_cast<uint32_t>(HexDigitOrNone(*text));
  return v;
}
