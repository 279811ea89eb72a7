// Deleting old dated logs and old files below a directory. See
// file_retention.h.
#include "shared/queue/file_retention.h"

#include <unistd.h>

#include "platform/file_claim.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/directory_entries.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; month 1-12.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Counting years from March puts February and its leap day last, so the day of the year needs no
  // leap test. For example, 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 584388 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Subtracting 399 from a negative year makes the division round down, so each era starts at a
  // multiple of 400.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Where the date of a daily log's name starts; 0 for other names.
size_t LogDatePosition(const std::string& name) {
  // Each result is the length of the matched prefix, so 0 can never be a real position and marks a
  // foreign name.
  if (TextStartsWithNoCase(name, "SMS-")) return 4;
  if (TextStartsWithNoCase(name, "SMSIN-")) return 6;
  if (TextStartsWithNoCase(name, "SMSOUT-") || TextStartsWithNoCase(name, "SMSWEB-")) return 7;
  return 0;
}

std::string WithSlash(std::string path) {
  // Adds one trailing slash so that entry names can be appended directly.
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

bool IsDatedBefore(std::string_view yyyymmdd, uint32_t retentionDays, time_t now) {
  if (yyyymmdd.size() != 8) return false;
  unsigned digits[8];
  for (size_t i = 0; i < 8; ++i) {
    const char c = yyyymmdd[i];
    if (c < '0' || c > '9') return false;
    digits[i] = static_cast<unsigned>(c - '0');
  }
  const long long year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  unsigned month = digits[4] * 10 + digits[5];
  const unsigned day = digits[6] * 10 + digits[7];
  // A month of 0 is read as January, as the header describes, before the range check.
  if (month == 0) month = 1;
  if (month > 12 || day > 31) return false;  // no such date: nothing this rule knows
  struct tm local {};
  ::localtime_r(&now, &local);
  const long long today = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                        static_cast<unsigned>(local.tm_mday));
  // Only a strict excess counts: with retentionDays 30, a log 31 days old goes, while one exactly
  // 30 days old stays.
  return today - DaysFromCivil(year, month, day) > static_cast<long long>(retentionDays);
}

void DeleteOldLogs(const std::string& directory, uint16_t retentionDays, time_t now) {
  const std::string dir = WithSlash(directory);
  for (const DirectoryEntry& e : ListDirectory(dir)) {
    if (e.isDirectory || !MatchFilePattern("SMS*.LOG", e.name)) continue;
    const size_t at = LogDatePosition(e.name);
    // The size check keeps substr at eight characters; a name such as "SMS-1234.LOG" passes here
    // but fails the digit test.
    if (at == 0 || e.name.size() < at + 8) continue;
    if (IsDatedBefore(std::string_view(e.name).substr(at, 8), retentionDays, now)) DeleteIfUnheld(dir + e.name);
  }
}

void DeleteDatedLogs(const std::string& directory, std::string_view prefix, uint32_t retentionDays, time_t now) {
  const std::string dir = WithSlash(directory);
  const std::string pattern = std::string(prefix) + "*.LOG";
  for (const DirectoryEntry& e : ListDirectory(dir)) {
    // Unlike DeleteOldLogs, this keeps only regular files, and the prefix length fixes where the
    // date starts.
    if (!e.isRegularFile || !MatchFilePattern(pattern, e.name) || e.name.size() < prefix.size() + 8) continue;
    if (IsDatedBefore(std::string_view(e.name).substr(prefix.size(), 8), retentionDays, now))
      DeleteIfUnheld(dir + e.name);
  }
}

void DeleteFilesOlderThan(const std::string& directory, const char* pattern, time_t cutoff) {
  const std::string dir = WithSlash(directory);
  // A null or empty pattern means every file.
  const std::string match = pattern == nullptr || *pattern == '\0' ? "*" : pattern;
  // Subdirectories are handled first, so a fully emptied one is already gone before this
  // directory's own rmdir is tried.
  for (const DirectoryEntry& e : ListDirectory(dir))
    if (e.isDirectory) DeleteFilesOlderThan(dir + e.name, pattern, cutoff);
  for (const DirectoryEntry& e : ListDirectory(dir)) {
    if (!e.isRegularFile || !MatchFilePattern(match, e.name)) continue;
    const std::string path = dir + e.name;
    time_t created = FileCreationTime(path);
    // A creation time of 0 is treated as unknown, and the file is kept.
    if (created == 0 || created >= cutoff) continue;
    WriteDebugLog("DeleteFilesOlderThan", path.c_str());
    DeleteIfUnheld(path);
  }
  if (match == "*" || match == "*.*") {
    std::string self = dir;
    while (self.size() > 1 && self.back() == '/') self.pop_back();
    ::rmdir(self.c_str());  // only when emptied
  }
}

