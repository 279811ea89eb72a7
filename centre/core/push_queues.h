// The centre's push queue threads, started by its main: the push proxy queue
// OUTPPGQ (only when [WAPPPG] URL is set; a push every entry, tried every 5
// seconds until the push proxy takes it) and the IP notification queue
// IPNOTIFY (a datagram from UDP 9200 to port 2948 of the [IPNotify] address,
// repeated until the recipient leaves "Pending" or a day has passed).
#pragma once

#include <cstddef>

// The most octets an entry may push: what one datagram can carry. An entry
// with more, or with data that is not hexadecimal, is discarded with a trace.
constexpr size_t kMaxPushOctets = 65507;

void ThreadProcessPPGQ();
void ThreadProcessIPNotifyQ();

// One pass of each thread over its queue, without the pause after it.
void ProcessPPGQueueOnce();
void ProcessIPNotifyQueueOnce();
