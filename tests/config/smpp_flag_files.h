// The SMPP server's session flag files as the gateway leaves them, for the
// tests of the status page and the SMPP clients dialog: a live session's flag
// held with flock until the test lets it go, an ended one's left unheld.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "shared/queue/queue_directory.h"

namespace configtest {

class SmppFlagFiles {
 public:
  // Makes the flag file; held: as a live session holds it.
  void Add(const std::string& name, bool held) {
    std::filesystem::create_directories(GetActiveSmppUsersDirectory());
    UniqueFd fd(::open((GetActiveSmppUsersDirectory() + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    if (held) {
      ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);
      held_.push_back(std::move(fd));
    }
  }
  // The session of the n-th held flag ends.
  void End(size_t n) { held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(n)); }

 private:
  std::vector<UniqueFd> held_;
};

}  // namespace configtest
