// The size of the outbound queue the status page shows, counted by the
// restart-trigger watch every 3 s (CacheQSize) or 10 s.
#pragma once

#include <cstdint>

// With CacheQSize: the gauge SMSQSIZE plus the "*.REQ" files of the "MMSQ__"
// directories; without: the "*.REQ" files of the queue root and of every
// first-level directory. Deeper directories are not counted.
uint32_t CountOutboundQueue();
