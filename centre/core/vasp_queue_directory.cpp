// The bucketed VASP queue directory (see vasp_queue_directory.h).
#include "centre/core/vasp_queue_directory.h"

#include <cstdio>
#include <mutex>

#include "shared/frame/system_time.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"

namespace {

std::mutex g_bucketLock;  // guards the three below
bool g_bucketStarted = false;
uint32_t g_bucket = 0;
uint64_t g_queued = 0;  // entries given a bucket so far

}  // namespace

std::string GetVASPQDirectory() {
  std::string directory = GetVASPQRootDirectory();
  if (!pavo::EnableBulkVASPQ()) return directory;
  const uint32_t perBucket = TarskStartSettings().maxQDirEntries;  // 0 already read as 1,000,000
  uint32_t bucket = 0;
  {
    std::lock_guard<std::mutex> hold(g_bucketLock);
    if (!g_bucketStarted) {
      g_bucketStarted = true;
      g_bucket = static_cast<uint32_t>(WallClockSeconds());
      g_queued = 1;
    } else {
      if (perBucket != 0 && g_queued % perBucket == 0) ++g_bucket;
      ++g_queued;
    }
    bucket = g_bucket;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%08X/", bucket);
  return directory + name;
}
