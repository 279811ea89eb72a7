// Huge pages for large buffers (see huge_pages.h).
#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this a buffer holds at most one whole huge page; not worth a call.
constexpr size_t kWorthAdvising = 4u << 20;

}  // namespace

void AdviseHugePages(void* data, size_t size) {
  if (data == nullptr || size < kWorthAdvising) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
