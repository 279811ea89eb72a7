// Retention of dated logs and of old files below a directory: the gateway's
// hourly housekeeping calls them, and so does the centre's store maintenance.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Deletes the daily logs SMS-, SMSIN-, SMSOUT-, SMSWEB-<yyyymmdd>.LOG of one
// directory whose date lies more than retentionDays days before today's
// local date (now). The date in the name is the file's date; other names
// and impossible dates are left alone.
void DeleteOldLogs(const std::string& directory, uint16_t retentionDays, time_t now);
// The same for the logs prefix<yyyymmdd>*.LOG (prefix and extension
// without regard to case), such as the centre's "PAVO-".
void DeleteDatedLogs(const std::string& directory, std::string_view prefix, uint32_t retentionDays, time_t now);
// True when eight digits yyyymmdd (month 0 read as 1) name a real date more
// than retentionDays days before the local date of now. Dates are compared
// as dates, across any number of years.
bool IsDatedBefore(std::string_view yyyymmdd, uint32_t retentionDays, time_t now);

// Deletes every file below directory (depth first) that matches pattern
// (nullptr: every file) and was created before cutoff. Without a pattern (or
// with "", "*", "*.*") emptied directories, directory itself included, are
// removed too. A file that someone holds survives until the next run.
void DeleteFilesOlderThan(const std::string& directory, const char* pattern, time_t cutoff);
