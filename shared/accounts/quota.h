// Message quotas of accounts: messages per day and per month counted in a
// yearly day-counter file per account (<year>.QTA, the statistics counter
// layout), and the once-a-day report of refusals (QUOTA.ERR). Used by the
// gateway's web and SMPP intake, the centre and the configuration program.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

// A limit of "no limit" (0 in the settings and account records).
constexpr uint32_t kNoMessageLimit = std::numeric_limits<uint32_t>::max();
// The account that is never limited.
inline constexpr const char* kLocalSystemAccount = "localsystem";
// How long a busy quota file is waited for before the message passes.
constexpr unsigned kQuotaFileWaitMs = 30000;

// The default limits: [TARSK] DefaultMsgLimitPerDay and DefaultMsgLimitPerMonth
// as the process's start settings hold them (0 or empty = no limit, given as
// kNoMessageLimit).
void GetDefaultMessageLimits(uint32_t& day, uint32_t& month);

// The account's limits: the defaults, and, only when both defaults are
// limits, the non-zero day and month limits of its account record instead.
void GetUserMessageLimits(std::string_view account, uint32_t& day, uint32_t& month);

// <users dir><account>/<year>.QTA
std::string QuotaFileName(std::string_view account, int year);
// A multimedia user's: <its GetMMSUserDirectory folder><user>-<year>.QTA
// ("/" and "\" of the name as "-").
std::string MMSUserQuotaFileName(std::string_view user, int year);
// <users dir><account>/QUOTA.ERR
std::string QuotaErrorMarkerName(std::string_view account);

// 1 when count more messages stay within the account's day and month limits
// (and, unless checkOnly, counts them into today's slot); 0 with the refusal
// text in text (when given) and the refusal reported once a day. "localsystem"
// is always allowed, and so is every message while the file cannot be had
// within 30 s: the quota never stops traffic. Inside a read loop's batch
// (shared/queue/flush_batch.h) an account without limits, whose messages are
// never refused, has its counts added once when the batch ends.
[[nodiscard]] int CheckUserQuota(std::string_view account, std::string* text, uint32_t count, bool checkOnly);
// The same on a given local time (tests and callers that carry their own clock).
[[nodiscard]] int CheckUserQuotaAt(std::string_view account, std::string* text, uint32_t count, bool checkOnly,
                                   time_t now);
// Gives back count messages counted today by CheckUserQuota for a message
// that was not queued after all (never below 0), under the file's lock, or
// from the thread's batch when they are not in the file yet.
void ReturnUserQuota(std::string_view account, uint32_t count);
void ReturnUserQuotaAt(std::string_view account, uint32_t count, time_t now);

// One day-counter quota: the file, the limits and the refusal texts (formats
// with the account name as %s and the limit as %u); the caller reports a refusal.
// Shared by the gateway accounts and the centre's own account kinds.
struct DayCounterQuota {
  std::string file;
  uint32_t dayLimit = kNoMessageLimit;
  uint32_t monthLimit = kNoMessageLimit;
  const char* dayText = nullptr;
  const char* monthText = nullptr;
};
// The count under the file's exclusive lock (check only: a shared lock), so
// two counting threads or programs never lose each other's counts. 1 allowed
// (also when the file cannot be had), 0 refused with text filled.
[[nodiscard]] int CheckDayCounterQuota(const DayCounterQuota& quota, std::string_view account, std::string* text,
                                       uint32_t count, bool checkOnly, time_t now);
// Gives back count units of the day of now in the file, under its exclusive
// lock (never below 0); a missing file is left alone.
void ReturnDayCounterQuota(const std::string& file, uint32_t count, time_t now);
// Adds count to the day of now in the file without a limit (made when
// missing); statistics that must not stop traffic. False when not counted.
bool AddDayCounter(const std::string& file, uint32_t count, time_t now);
// Sum of the slots of every day of the month of the given date (February of
// a year divisible by 4 has 29 days).
uint64_t MonthCounterSum(const uint32_t* counters, int year, int month);

// Reports the text once per local day for the marker file: a marker written
// on another day is deleted; when today's marker exists nothing happens;
// otherwise the marker is made (only one caller can make it) and the text
// goes out as a warning alert mail and a warning event. The marker's folder
// is made when missing. True when the report was made now.
bool ReportOnceADay(const std::string& marker, std::string_view text, time_t now);
// The account's quota and credit refusals, reported with the QUOTA.ERR marker.
void ReportQuotaError(std::string_view account, std::string_view text);
