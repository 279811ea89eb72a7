// Writing a whole buffer to a file descriptor, across short writes and
// interrupted calls. Used by the platform layer, the helper library and Dorvane.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

// True when every octet went; false on the first failing write.
inline bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
