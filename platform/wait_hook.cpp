// The call made before each wait (see wait_hook.h).
#include "platform/wait_hook.h"

#include <atomic>

namespace {
std::atomic<BeforeWaitCall> g_beforeWait{nullptr};
}  // namespace

void SetBeforeWait(BeforeWaitCall call) { g_beforeWait.store(call, std::memory_order_release); }

void BeforeWait() {
  if (const BeforeWaitCall call = g_beforeWait.load(std::memory_order_acquire)) call();
}
