// The once-per-entry record of skipped queue entries. See skipped_entries.h.
#include "shared/queue/skipped_entries.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"

namespace {

// Bounded: a folder flooded with links costs at most this much memory, and
// after a reset each entry is reported once more.
constexpr size_t kMaxRemembered = 10000;

std::mutex g_reportedLock;
std::set<std::pair<std::string, ino_t>> g_reported;  // guarded by g_reportedLock

}  // namespace

bool IsFirstReportOf(const std::string& path, ino_t inode) {
  std::lock_guard<std::mutex> hold(g_reportedLock);
  if (g_reported.size() >= kMaxRemembered) g_reported.clear();
  return g_reported.emplace(path, inode).second;
}

void ReportSkippedEntry(const char* tag, const std::string& path, mode_t type, ino_t inode) {
  // Counted only while the trace is written: an entry met before (the
  // start-up count runs before the settings are read) is named once it is.
  if (!g_Trace.debug.load() || !IsFirstReportOf(path, inode)) return;
  WriteDebugLogF(tag, "Skipped %s: %s, not a regular file", path.c_str(), EntryKindText(type));
}
