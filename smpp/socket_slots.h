// The socket slot table of Corvale: 256 slots chosen by the low 8 bits of a
// socket handle, each with its own lock and the list of windowed submits
// outstanding on the sockets of that slot (sending order).
#pragma once

#include <mutex>

#include "smpp/corvale.h"

namespace corvale {

constexpr int kSocketSlots = 256;

struct SocketSlot {
  std::mutex lock;                         // guards first, last and the jobs' libraryLink
  SMPPSubmitAsyncJob* first = nullptr;
  SMPPSubmitAsyncJob* last = nullptr;
};

// Sockets whose handles share the low byte share a slot.
SocketSlot& SlotOf(int socket);

}  // namespace corvale
