// The descriptors this process still holds on deleted files: spent queue
// files are closed in the background, after their pass when it keeps them.
// Used by the file claim and push queue tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace test_support {

// Descriptors this process holds on deleted files under folder.
inline size_t DeletedFilesHeldUnder(const std::string& folder) {
  size_t held = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(folder, 0) == 0 && target.ends_with(" (deleted)")) ++held;
  }
  return held;
}

// True once at most leftOpen such descriptors remain, within limit.
inline bool ClosedWithin(const std::string& folder, std::chrono::seconds limit, size_t leftOpen = 0) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (DeletedFilesHeldUnder(folder) > leftOpen) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
