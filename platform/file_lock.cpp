/*
 * Polls flock without blocking and sleeps between tries, so a lock wait can end at a deadline or
 * on a stop flag; LockWithin and callers that reopen their file share PauseBeforeRetry's doubling
 * pace.
 */
#include "platform/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "platform/sleep.h"

namespace {

bool Stopped(const std::atomic<int>* stop) { return stop != nullptr && stop->load() != 0; }

}  // namespace

bool PauseBeforeRetry(std::chrono::milliseconds& pause, Deadline deadline, const std::atomic<int>* stop,
                      std::chrono::milliseconds maxPause) {
  if (Stopped(stop) || deadline.Expired()) return false;
  // A zero pause becomes 1 ms, so doubling grows it: 1, 2, 4 … 64, then 100 with the default cap.
  pause = std::clamp(pause, std::chrono::milliseconds(1), maxPause);
  const bool stopped = SleepUntil(deadline.Sooner(Deadline::After(pause)), stop);
  pause = std::min(pause * 2, maxPause);
  return !stopped && !Stopped(stop);
}

bool LockWithin(int fd, int operation, Deadline deadline, const std::atomic<int>* stop,
                std::chrono::milliseconds maxPause) {
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    // An interrupted try is repeated at once, without a pause.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (!PauseBeforeRetry(pause, deadline, stop, maxPause)) {
      // A passed deadline or a stop both report as the lock still held.
      errno = EWOULDBLOCK;
      return false;
    }
  }
}
