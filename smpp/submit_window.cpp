// Completion of windowed submits. Nothing is sent windowed yet (the windowed
// export refuses every job), so no job is ever outstanding and there is
// nothing to complete.
#include "smpp/submit_window.h"

namespace corvale {

int CheckSmppSubmitAsyncQ(int socket, std::span<const uint8_t> response) { return 0; }

}  // namespace corvale
