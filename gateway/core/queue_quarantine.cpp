// Setting aside queue files that cannot be messages. See queue_quarantine.h.
#include "gateway/core/queue_quarantine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "gateway/core/delay_queue.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/queue/skipped_entries.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "QuarantineQueueFile";
// Caps the numbered names tried for one file. After 1000 names that all exist, the file stays in
// the queue and EEXIST is the error reported.
constexpr unsigned kMaxNumberedNames = 1000;

// "name" for 0, else "<stem>~<n>.<ext>", so the extension stays for whoever puts it back.
std::string NumberedName(const std::string& name, unsigned n) {
  if (n == 0) return name;
  size_t dot = name.rfind('.');
  std::string number = "~" + std::to_string(n);
  // A name without a dot, or whose only dot leads it, gets the number at its end. With n 2, "ABC"
  // gives "ABC~2" and "A.B.SMS" gives "A.B~2.SMS", since only the last dot counts.
  if (dot == std::string::npos || dot == 0) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

}  // namespace

std::string GetQuarantineDirectory() {
  // mkdir runs at every call, so a folder removed while running comes back. When the folder
  // already exists the call just fails, and its result is not looked at.
  std::string dir = GetProgramDataDirectory() + "QUARANTINE/";
  ::mkdir(dir.c_str(), 0777);
  return dir;
}

std::string_view NotAMessageReason(LoadOutcome outcome, const SMSMessageRecord& record) {
  switch (outcome) {
    case LoadOutcome::Empty:
      return "empty file";
    case LoadOutcome::NoSection:
      return "no [SMS] section";
    case LoadOutcome::TooLarge:
      return "larger than 16 MB";
    case LoadOutcome::Unreadable:
      return "unreadable";
    case LoadOutcome::Message:
      break;
  }
  // A file that loaded as a message can still be unusable. Without a PhoneNumber it gets a reason;
  // otherwise the empty result means it is a message.
  return record.PhoneNumber[0] == '\0' ? "no PhoneNumber" : "";
}

bool QuarantineQueueFile(const std::string& path, std::string_view reason, std::string_view recipient) {
  const std::string name = GetFileNamePart(path);
  const std::string dir = GetQuarantineDirectory();
  std::string target;
  int error = 0;
  // Only EEXIST moves on to the next number. Any other failure ends the loop with that errno kept
  // for the report.
  for (unsigned n = 0; n < kMaxNumberedNames; ++n) {
    target = dir + NumberedName(name, n);
    if (MoveQueueFileNoReplace(path, target)) {
      std::string status = "Not a message (" + std::string(reason) + ") -- moved to " + target;
      WriteSMSOutLog(name, {}, recipient, status);
      WriteDebugLogF(kTag, "%s is not a message (%.*s); moved to %s", path.c_str(), static_cast<int>(reason.size()),
                     reason.data(), target.c_str());
      return true;
    }
    // errno is taken at once, before any other call can change it. After 1000 taken names it holds
    // EEXIST.
    error = errno;
    if (error != EEXIST) break;
  }
  struct stat st {};
  // Nothing is logged when the file is no longer at path. The once-only report is keyed on both
  // path and inode.
  if (::lstat(path.c_str(), &st) == 0 && IsFirstReportOf(path, st.st_ino)) {
    std::string status = "Not a message (" + std::string(reason) + ") -- could not be moved to " + dir + ": " +
                         std::strerror(error);
    WriteSMSOutLog(name, {}, recipient, status);
    WriteDebugLogF(kTag, "%s is not a message (%.*s); could not be moved to %s: %s", path.c_str(),
                   static_cast<int>(reason.size()), reason.data(), dir.c_str(), std::strerror(error));
  }
  return false;
}
