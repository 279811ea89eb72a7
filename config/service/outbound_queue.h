// The size of the outbound queue the status page shows, counted by the
// restart-trigger watch every 3 s (CacheQSize) or 10 s.
#pragma once

#include <cstdint>

// 0 until the status page's count is built.
uint32_t CountOutboundQueue();
