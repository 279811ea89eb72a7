// Huge pages for large buffers (see huge_pages.h).
#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// The C library gives a buffer this large a mapping of its own, whatever its
// threshold has grown to, so the advice goes when the buffer goes; a smaller
// one may come from the heap, where the advice would outlast it and catch
// whatever the heap later puts there.
constexpr size_t kWorthAdvising = size_t{32} << 20;

}  // namespace

void AdviseHugePages(void* data, size_t size) {
  if (data == nullptr || size < kWorthAdvising) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
