// When a message that a link could not deliver may be tried again, how many
// attempts and how much age it may use up, and when a link that failed to
// connect may try again. Settings of [TARSK] are read at every call. Used by
// the outbound link threads, the SMPP server delivery and the receipt threads.
#pragma once

#include <cstdint>
#include <ctime>

#include "shared/frame/system_time.h"

// 1 when a message with attempts tries so far, last tried at lastRetry (local
// time), may be sent now; 0 when it must wait.
int IsRetryDue(uint32_t attempts, const SYSTEMTIME& lastRetry);
uint32_t GetRetryMaxAttempts();
// 1 when the open file was created more than RetryMaxAge minutes ago (the
// birth time where the file system keeps one, else the last change); 0 also
// when its times cannot be read.
int IsPastRetryMaxAge(int fd);
// 1 when minutes is 0, the time is unset, or that many minutes have passed.
int IsRetryDueAfterMinutes(uint32_t minutes, const SYSTEMTIME& since);
// Seconds since 1970 before which a link that failed failures times in a row
// must not try to connect again.
time_t NextInitRetryTime(uint32_t failures);

// FILETIME: 100-nanosecond units; these add in place.
void AddFileTimeSeconds(uint64_t& fileTime, int64_t seconds);
void AddFileTimeMinutes(uint64_t& fileTime, int64_t minutes);
