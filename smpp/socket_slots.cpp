// The socket slot table; its locks exist from load to unload, so there is
// nothing to create lazily.
#include "smpp/socket_slots.h"

#include <array>

namespace corvale {

SocketSlot& SlotOf(int socket) {
  static std::array<SocketSlot, kSocketSlots> slots;
  return slots[static_cast<unsigned>(socket) & 0xFFu];
}

}  // namespace corvale
