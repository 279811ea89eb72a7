// Writing a whole buffer to a file descriptor, across short writes and
// interrupted calls: the one such loop of the tree. Used by the platform
// layer, the helper library and Dorvane.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace write_all_detail {
// At the file position when offset is negative, else at offset (pwrite).
inline bool WriteWhole(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    ssize_t n = offset < 0 ? ::write(fd, data.data(), data.size()) : ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    if (offset >= 0) offset += n;
  }
  return true;
}
}  // namespace write_all_detail

// True when every octet went; false on the first failing write.
[[nodiscard]] inline bool WriteAll(int fd, std::string_view data) { return write_all_detail::WriteWhole(fd, data, -1); }
// The same at a file offset, leaving the file position alone.
[[nodiscard]] inline bool WriteAllAt(int fd, std::string_view data, off_t offset) {
  return offset >= 0 && write_all_detail::WriteWhole(fd, data, offset);
}
