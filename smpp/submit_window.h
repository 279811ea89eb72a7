// Windowed submissions of Corvale: the outstanding jobs of each socket slot
// and their completion by response or time-out. The read loop and SMPPYield
// call in here.
#pragma once

#include <cstdint>
#include <span>

namespace corvale {

// With a response (submit_sm_resp or data_sm_resp): completes the job it
// answers. Without one (empty span): completes every overdue or cancelled
// job of the socket's slot with status -3. Returns 1 when a job was
// completed, 0 otherwise.
int CheckSmppSubmitAsyncQ(int socket, std::span<const uint8_t> response);

}  // namespace corvale
