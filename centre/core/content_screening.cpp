// The blocked-content list is one process-wide copy of the file's words,
// replaced and searched under one lock, so a reload never frees words
// another thread compares.
#include "centre/core/content_screening.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "codec/mms_message.h"
#include "codec/wsp_tables.h"
#include "outside/dorvane/dorvane.h"
#include "platform/clock.h"
#include "platform/safe_open.h"
#include "shared/encoding/extension_types.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/text_util.h"

namespace {

// The file's modification time is looked at no more than once per this interval; calls in between
// search the words already loaded.
constexpr auto kLookInterval = std::chrono::seconds(15);
// A longer word in the file is kept as its first 1023 characters.
constexpr size_t kMostWordChars = 1023;

struct BlockedList {
  std::mutex lock;  // guards every member
  bool loaded = false;
  std::vector<std::string> words;
  // The modification time of the file at its last reading, taken from the opened descriptor; an
  // unchanged time skips rereading.
  struct timespec modified {};
  SteadyTime lastLook{};
};

BlockedList& List() {
  static BlockedList list;
  return list;
}

// Any byte at or below a space separates words, so tabs, line breaks and control bytes split like
// spaces: "image/gif\r\ntext/x-foo" gives two words. The unsigned cast keeps bytes above 0x7F
// inside words.
std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ') ++at;
    const size_t start = at;
    while (at < text.size() && static_cast<unsigned char>(text[at]) > ' ') ++at;
    if (at > start) words.emplace_back(text.substr(start, std::min(at - start, kMostWordChars)));
  }
  return words;
}

// Under the list's lock.
void LookAtFile(BlockedList& list) {
  const SteadyTime now = SteadyNow();
  // While no reading has succeeded, loaded stays false, so every call looks at the file instead of
  // waiting the interval.
  if (list.loaded && now - list.lastLook <= kLookInterval) return;
  // Set before the stat, so a missing file is also looked at only once per interval.
  list.lastLook = now;
  const std::string path = GetProgramDataDirectory() + "MMSBLOCK.TXT";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;  // gone: the list stays
  if (list.loaded && st.st_mtim.tv_sec == list.modified.tv_sec && st.st_mtim.tv_nsec == list.modified.tv_nsec) return;
  struct stat opened {};
  // The time saved comes from the opened file, so it describes the file actually read.
  UniqueFd fd = OpenRegularFile(path, O_RDONLY, &opened);
  if (!fd) return;  // cannot be opened: the list stays
  list.modified = opened.st_mtim;
  // Cleared before reading, so a failed read leaves an empty list with loaded false.
  list.words.clear();
  list.loaded = false;
  std::string text;
  if (!ReadOpenFile(fd.get(), text)) {
    WriteDebugLogF("IsBlockedContentType", "%s cannot be read", path.c_str());
    return;  // no list until a reading succeeds
  }
  list.words = WordsOf(text);
  list.loaded = true;
}

}  // namespace

// The lock is held across the reload and the search; words are compared one by one, case ignored.
bool IsBlockedContentType(std::string_view contentType) {
  BlockedList& list = List();
  std::lock_guard hold(list.lock);
  LookAtFile(list);
  for (const std::string& word : list.words)
    if (TextEqualsNoCase(word, contentType)) return true;
  return false;
}

// lastLook is kept, but with loaded false the next call reads the file anyway.
void ResetBlockedContentForTests() {
  BlockedList& list = List();
  std::lock_guard hold(list.lock);
  list.loaded = false;
  list.words.clear();
  list.modified = {};
}

bool CheckMMSBlockedContent(std::span<const uint8_t> pdu) {
  const mms::Decoded decoded = mms::DecodeViewingPartData(pdu);  // only the types are read
  const mms::MmsMessage& m = decoded.message;
  // A PDU without a Content-Type is never blocked.
  if (!m.contentType) return false;
  if (!m.multipart) {
    const std::string type = m.contentType->Media(kCentreLastNamedContentType);
    return IsBlockedContentType(type);
  }
  unsigned number = 0;
  for (const mms::MmsPart& part : m.parts) {
    // Each part's type is cut to 511 characters before tracing and matching; the first blocked
    // part ends the walk.
    const std::string type = part.contentType.Media(kCentreLastNamedContentType).substr(0, 511);
    WriteDebugLogF("CheckMMSBlockedContent", "body part #%u Content-Type = %s", ++number, type.c_str());
    if (IsBlockedContentType(type)) return true;
  }
  return false;
}

bool IsAllowedSMTPContentType(std::string_view contentType) {
  // An empty type is never allowed, and a blocked type loses every allowance below.
  if (contentType.empty() || IsBlockedContentType(contentType)) return false;
  for (std::string_view always : {WSPTypeName(kWSPTypeImageJpeg), WSPTypeName(kWSPTypeImageGif),
                                  WSPTypeName(kWSPTypeImageWapWbmp), WSPTypeName(kWSPTypeTextPlain),
                                  media_type::kSmil}) {
    if (TextEqualsNoCase(contentType, always)) return true;
  }
  // A non-empty entry for the type counts as listed.
  if (!MMSContentTypeEntry(contentType).empty()) return true;
  return pavo::SMTPAllowAllContentTypes();
}
