// The centre's process-wide pseudo-random numbers: ids of stored messages,
// MIME boundaries, APOP stamps and file names. Any thread may draw one.
#pragma once

#include <cstdint>


// x = x * 1345 + 9876543 (32 bits, wrapping) under the random-number lock.
// x is seeded once, at the first draw, from the system's random source, so
// two processes, or one restarted within the same second, draw different
// numbers (the clock seeds them alike).
uint32_t NextRandomNumber();
// A four-digit number for short codes: a sequence seeded from the clock's
// seconds that steps by 3 below 10,000 (under the same lock), handed out
// with its digits d3 d2 d1 d0 rearranged as d0 d3 d1 d2. Predictable by
// design: it numbers, it does not guard.
uint16_t ShuffledSequenceNumber();
// The steps, for tests of the sequence.
constexpr uint16_t NextSequenceStep(uint16_t x) {
  const auto next = static_cast<uint16_t>(x + 3);
  return next > 9999 ? static_cast<uint16_t>(next % 10000) : next;
}
constexpr uint16_t ShuffledDigits(uint16_t x) {
  return static_cast<uint16_t>((x % 10) * 1000 + (x / 1000) * 100 + (x / 10 % 10) * 10 + x / 100 % 10);
}
constexpr uint32_t NextRandomStep(uint32_t x) { return x * 1345u + 9876543u; }
