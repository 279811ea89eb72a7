// The centre's process-wide pseudo-random numbers: ids of stored messages,
// MIME boundaries, APOP stamps and file names. Any thread may draw one.
#pragma once

#include <cstdint>

// x = x * 1345 + 9876543 (32 bits, wrapping) under the random-number lock.
// x is seeded once, at the first draw, from the system's random source, so
// two processes, or one restarted within the same second, draw different
// numbers (the clock seeds them alike).
uint32_t NextRandomNumber();
// The step itself, for tests of the sequence.
constexpr uint32_t NextRandomStep(uint32_t x) { return x * 1345u + 9876543u; }
