// Sequence numbers of Corvale: one counter per socket handle, shared by all
// connections of the process. Numbers stay within 1..0x7FFFFFFF, the range
// SMPP allows, and wrap from the top back to 1.
#pragma once

#include <cstdint>
#include <mutex>

namespace corvale {

constexpr uint32_t kMaxSequence = 0x7FFFFFFFu;

// 1, or with [TARSK] SMPPSeqRandom on, the next value of the process-wide
// generator (x = tick when 0, else x * 1345 + 9876543), brought into range.
uint32_t InitialSequenceNumber();
// The socket's next number; a socket not seen before starts a run at
// InitialSequenceNumber().
uint32_t NextSequenceNumber(int socket);
// Starts the socket's run at value (brought into range).
void ResetSequenceNumber(int socket, uint32_t value);

// Guards the counters; also serialises the user message reference files.
std::mutex& SequenceCounterLock();

}  // namespace corvale
