// Waiting for an flock another process holds. flock() can block but not with
// a time limit or a stop request, and a lock gives no descriptor to wait on,
// so this is the one place that tries again at growing intervals.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/deadline.h"

// Takes flock(operation) on fd, trying without blocking at intervals that grow
// from 1 ms to maxPause, until it is had (true), the deadline passes or *stop
// becomes non-zero (false, errno EWOULDBLOCK), or flock fails otherwise (false).
[[nodiscard]] bool LockWithin(int fd, int operation, Deadline deadline, const std::atomic<int>* stop = nullptr,
                              std::chrono::milliseconds maxPause = std::chrono::milliseconds(100));

// The next of those intervals; the waits that reopen their file between tries
// pace themselves with it. False when the deadline has passed or *stop is set.
[[nodiscard]] bool PauseBeforeRetry(std::chrono::milliseconds& pause, Deadline deadline,
                                    const std::atomic<int>* stop = nullptr,
                                    std::chrono::milliseconds maxPause = std::chrono::milliseconds(100));
