// Publishing VASP queue entries. See vasp_queue_entry.h.
#include "shared/queue/vasp_queue_entry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "shared/frame/trace_log.h"

namespace {

// Draws eight uppercase hex digits from a generator per thread, seeded once from random_device, so
// threads draw names without sharing state; the 16-byte buffer holds the digits and the
// terminator.
std::string RandomName() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  char name[16];
  std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(generator()));
  return name;
}

}  // namespace

bool PublishVASPQueueEntry(const std::string& dir, std::string_view ini, std::span<const uint8_t> message,
                           VASPEntryCase extensions, FlushTicket* ticket, const char* traceTag,
                           std::string* messagePath) {
  // kUpper picks ".INI"/".MMS" and any other value picks ".ini"/".mms".
  const bool upper = extensions == VASPEntryCase::kUpper;
  const char* iniExtension = upper ? ".INI" : ".ini";
  const char* mmsExtension = upper ? ".MMS" : ".mms";
  // The profile is in place before the message appears: the centre never sees
  // a message without its profile.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // dir is joined without a separator, so "q/" and "1A2B3C4D" give "q/1A2B3C4D"; a dir without
    // the trailing slash makes the name a prefix of the last path element.
    const std::string stem = dir + RandomName();
    FlushTicket iniTicket = kNothingToFlush;
    if (!PublishNewFile(stem + iniExtension, ini, &iniTicket)) {
      // EEXIST means the random name is taken, so another is drawn; any other failure ends the
      // call.
      if (errno == EEXIST) continue;
      WriteDebugLogF(traceTag, "Unable to write %s%s", stem.c_str(), iniExtension);
      return false;
    }
    FlushTicket mmsTicket = kNothingToFlush;
    if (PublishNewFile(stem + mmsExtension,
                       std::string_view(reinterpret_cast<const char*>(message.data()), message.size()), &mmsTicket)) {
      // The caller gets the larger of the two tickets.
      if (ticket) *ticket = std::max(iniTicket, mmsTicket);
      if (messagePath) *messagePath = stem + mmsExtension;
      return true;
    }
    // errno is saved first because unlink may overwrite it; the profile is then removed so no
    // profile is left without its message.
    const int error = errno;
    ::unlink((stem + iniExtension).c_str());
    if (error != EEXIST) {
      WriteDebugLogF(traceTag, "Unable to write %s%s", stem.c_str(), mmsExtension);
      return false;
    }
  }
  // After 100 names that all fail with EEXIST, the call returns false with nothing traced.
  return false;
}
