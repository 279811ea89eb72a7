// Writes completed by the block device holding a folder, from its own
// statistics: what a side of a benchmark costs the disk, beside its time.
// Device-wide, so the machine must be quiet.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <fstream>
#include <string>

// The count, or -1 when the folder's device has no statistics (not a block device).
inline int64_t DeviceWrites(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return -1;
  std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                   "/stat");
  int64_t readsDone = 0, readsMerged = 0, sectorsRead = 0, readMs = 0, writesDone = -1;
  if (!(in >> readsDone >> readsMerged >> sectorsRead >> readMs >> writesDone)) return -1;
  return writesDone;
}

// Runs side (a timed round, returning its seconds) and adds the device writes
// it made to writes, which stays -1 once a count is missing. Counted after
// the round's last flush: what the side writes after that (log lines) falls
// to the next round.
template <typename Side>
double CountWrites(const std::string& folder, int64_t& writes, Side&& side) {
  const int64_t before = DeviceWrites(folder);
  const double seconds = side();
  const int64_t after = DeviceWrites(folder);
  writes = before < 0 || after < 0 || writes < 0 ? -1 : writes + (after - before);
  return seconds;
}
