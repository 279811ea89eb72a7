// Removing drafts of ended writers. See abandoned_drafts.h.
#include "platform/abandoned_drafts.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_claim.h"

namespace {

// Every draft name ends in this; DraftWriter strips it before reading the "<pid>-<n>" part before
// it.
constexpr std::string_view kDraftEnd = ".~wr";

// Hexadecimal digits only, and at least one: the value, else none.
std::optional<unsigned long> HexValue(std::string_view digits) {
  // At most eight lowercase digits, so the value fits 32 bits; a capital letter or any other
  // character rejects the whole string.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(d);
  }
  return value;
}

// Signal 0 only asks whether the process exists; just ESRCH counts as ended, so a process that
// exists but refuses the signal keeps its drafts, and so does this process.
bool ProcessEnded(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::optional<pid_t> DraftWriter(std::string_view name) {
  // Example: "state.dat.1a2b-3.~wr" loses ".~wr", its last dot leaves "1a2b-3", and the writer is
  // 0x1a2b, that is 6699.
  if (name.size() <= kDraftEnd.size() || name.substr(name.size() - kDraftEnd.size()) != kDraftEnd) return std::nullopt;
  name.remove_suffix(kDraftEnd.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view tail = name.substr(dot + 1);  // "<pid>-<n>"
  const size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !HexValue(tail.substr(dash + 1))) return std::nullopt;
  const std::optional<unsigned long> pid = HexValue(tail.substr(0, dash));
  // Zero and values above 0x7fffffff are refused before the cast to pid_t.
  if (!pid || *pid == 0 || *pid > 0x7fffffffUL) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

size_t RemoveAbandonedDrafts(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return 0;
  std::string folder = directory;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  size_t removed = 0;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::optional<pid_t> writer = DraftWriter(e->d_name);
    // Entries that are no draft, "." and ".." among them, and drafts whose writer still runs are
    // passed over.
    if (!writer || !ProcessEnded(*writer)) continue;
    if (DeleteIfUnheld(folder + e->d_name) == DeleteResult::Deleted) ++removed;
  }
  ::closedir(dir);
  return removed;
}
