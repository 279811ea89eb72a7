// The order a link takes a queue folder's files in (see queue_order.h).
#include "shared/queue/queue_order.h"

#include <algorithm>

namespace {

// A name as it sorts: the digits after its last "-", up to the extension,
// read as if padded with zeros to ten places. Never built, only read.
struct SortKey {
  explicit SortKey(std::string_view n) : name(n) {
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) return;
    const std::string_view tail = name.substr(dash + 1);
    const size_t digits = std::min(tail.find('.'), tail.size());
    if (digits == 0 || digits >= 10 || tail.substr(0, digits).find_first_not_of("0123456789") != std::string_view::npos)
      return;
    at = dash + 1;
    pad = 10 - digits;
  }
  size_t size() const { return name.size() + pad; }
  char operator[](size_t i) const { return i < at ? name[i] : i < at + pad ? '0' : name[i - pad]; }

  std::string_view name;
  size_t at = 0, pad = 0;
};

}  // namespace

bool QueueNameLess(std::string_view a, std::string_view b) {
  const SortKey x(a), y(b);
  if (x.pad == 0 && y.pad == 0) return a < b;
  for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return a < b;
}

void SortInQueueOrder(std::vector<DirectoryItem>& items) {
  const auto less = [](const DirectoryItem& a, const DirectoryItem& b) { return QueueNameLess(a.name, b.name); };
  // A listing in name order is mostly in queue order already (only names
  // with a number after a "-" sort otherwise): one look along it then.
  if (std::is_sorted(items.begin(), items.end(), less)) return;
  std::sort(items.begin(), items.end(), less);
}
