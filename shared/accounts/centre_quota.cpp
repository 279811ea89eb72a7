// Quotas and credits of multimedia users, service provider accounts and
// outbound routes (see centre_quota.h).
#include "shared/accounts/centre_quota.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "outside/pavodll/pavodll.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"

namespace {

constexpr std::string_view kVASPPrefix = "VASP:";

// A setting of 0 means "no limit" and becomes kNoMessageLimit; any other value is the limit
// itself, so 0 gives kNoMessageLimit and 50 gives 50.
uint32_t LimitOf(uint32_t setting) { return setting == 0 ? kNoMessageLimit : setting; }

// The prefix is matched without regard to case, so "vasp:shop" and "VASP:shop" both give "shop"; a
// name without the prefix comes back unchanged.
std::string_view WithoutVASPPrefix(std::string_view name) {
  return IsVASPSender(name) ? name.substr(kVASPPrefix.size()) : name;
}

// The local calendar year of now (tm_year counts from 1900), which picks the <year>.QTA file, so
// each year counts in a fresh file.
int Year(time_t now) {
  tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Credit amounts are int32_t, so a larger count is clamped: 3000000000 gives 2147483647.
int32_t Amount(uint32_t count) {
  return static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max()));
}

// The folder is created on every call, even for a plain lookup. An empty result means the name
// failed IsSafePathPart or the folder could not be made, and every caller treats it as "no such
// account".
std::string VASPFolder(std::string_view base, std::string_view name) {
  if (!IsSafePathPart(name)) return {};
  std::string folder = GetVASPConfigDirectory() + std::string(base) + std::string(name) + "/";
  if (!CreateDirectoryPath(folder)) return {};
  return folder;
}

// The credit refusal uses the same QUOTA.ERR marker as the quota refusals, so one report a day
// covers both kinds.
CreditFile VASPCredit(std::string_view account, const std::string& folder) {
  return CreditFile{folder + "MMS.CTR", "VASP Account " + std::string(account) + ":  credit limit exceeded.",
                    folder + "QUOTA.ERR"};
}

// Each text takes the account name (%s) and the exceeded limit (%u); CheckDayCounterQuota picks
// the day text when the day limit fails first, otherwise the month text.
constexpr const char* kMMSDayText =
    "MMS Account %s:  message quota exceeded.  Account can generate no more than %u messages per day.";
constexpr const char* kMMSMonthText =
    "MMS Account %s:  message quota exceeded.  Account can generate no more than %u messages per month.";
constexpr const char* kVASPDayText =
    "VASP Account %s:  message quota exceeded.  Account can generate no more than %u messages per day.";
constexpr const char* kVASPMonthText =
    "VASP Account %s:  message quota exceeded.  Account can generate no more than %u messages per month.";

}  // namespace

int IsVASPSender(std::string_view address) {
  // The length test comes first because a string_view need not be null-terminated, and a shorter
  // address must not be compared past its end.
  return address.size() >= kVASPPrefix.size() && strncasecmp(address.data(), "VASP:", kVASPPrefix.size()) == 0;
}

// ---- Multimedia users ----

void GetMMSUserMessageLimits(std::string_view user, uint32_t& day, uint32_t& month) {
  day = LimitOf(static_cast<uint32_t>(pavo::DefaultMsgLimitPerDay()));
  month = LimitOf(static_cast<uint32_t>(pavo::DefaultMsgLimitPerMonth()));
  // When either default is unlimited, the user's record is never read, so a record cannot set a
  // limit while a default is off.
  if (day == kNoMessageLimit || month == kNoMessageLimit) return;
  MMSUserRecord record{};
  const std::string name(user);
  if (PavoFindUserRecord(name.c_str(), &record) == 0) return;
  // A zero field in the record keeps the default: default 100/day, record 20/day and 0/month give
  // 20 per day and the default month.
  if (record.messagesPerDay != 0) day = record.messagesPerDay;
  if (record.messagesPerMonth != 0) month = record.messagesPerMonth;
}

std::string MMSUserQuotaErrorMarkerName(std::string_view user) {
  std::string name(user);
  // Slashes become '-' so the name adds no folder level: "a/b" gives "a-b-QUOTA.ERR".
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  return GetMMSUserDirectory(user) + name + "-QUOTA.ERR";
}

int CheckMMSUserQuota(std::string_view user, std::string* text, uint32_t count, bool checkOnly, time_t now) {
  if (text != nullptr) text->clear();
  DayCounterQuota quota;
  GetMMSUserMessageLimits(user, quota.dayLimit, quota.monthLimit);
  quota.file = MMSUserQuotaFileName(user, Year(now));
  quota.dayText = kMMSDayText;
  quota.monthText = kMMSMonthText;
  std::string refusal;
  // A pass returns at once, so the marker's name is built only for a refusal.
  if (CheckDayCounterQuota(quota, user, &refusal, count, checkOnly, now) != 0) return 1;
  ReportOnceADay(MMSUserQuotaErrorMarkerName(user), refusal, now);
  if (text != nullptr) *text = std::move(refusal);
  return 0;
}

void ReturnMMSUserQuota(std::string_view user, uint32_t count, time_t now) {
  // Lowers the slot of now's day, never below 0; a missing file is not created.
  ReturnDayCounterQuota(MMSUserQuotaFileName(user, Year(now)), count, now);
}

void ReportMMSQuotaError(std::string_view user, std::string_view text) {
  ReportOnceADay(MMSUserQuotaErrorMarkerName(user), text, time(nullptr));
}

// ---- Service provider accounts ----

std::string VASPAccountDirectory(std::string_view account) { return VASPFolder("VASPIN/", WithoutVASPPrefix(account)); }

int HasVASPCreditFile(std::string_view account) {
  const std::string folder = VASPAccountDirectory(account);
  if (folder.empty()) return 0;
  struct stat st {};
  // VASPAccountDirectory makes the account folder as a side effect, even when there turns out to
  // be no credit file.
  return stat((folder + "MMS.CTR").c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int64_t CheckVASPCredit(std::string_view account, std::string* text, int32_t amount, bool checkOnly) {
  account = WithoutVASPPrefix(account);
  const std::string folder = VASPAccountDirectory(account);
  // A name that cannot have a folder has no credit limit, so the result is kCreditNoLimit.
  if (folder.empty()) return kCreditNoLimit;
  return CheckCredit(VASPCredit(account, folder), account, text, amount, checkOnly);
}

void ReportVASPQuotaError(std::string_view account, std::string_view text) {
  const std::string folder = VASPAccountDirectory(account);
  if (!folder.empty()) ReportOnceADay(folder + "QUOTA.ERR", text, time(nullptr));
}

int CheckVASPQuota(std::string_view accountIn, std::string* text, uint32_t count, bool checkOnly, time_t now) {
  if (text != nullptr) text->clear();
  const std::string_view account = WithoutVASPPrefix(accountIn);
  const std::string folder = VASPAccountDirectory(account);
  if (folder.empty()) return 1;  // no such account can have limits or credit
  DayCounterQuota quota;
  VASPRecord record{};
  const std::string name(account);
  // Only a found record sets the limits; otherwise they keep DayCounterQuota's own initial values.
  if (VASPFindUserRecord(name.c_str(), &record) != 0) {
    quota.dayLimit = LimitOf(record.messagesPerDay);
    quota.monthLimit = LimitOf(record.messagesPerMonth);
  }
  quota.file = folder + std::to_string(Year(now)) + ".QTA";
  quota.dayText = kVASPDayText;
  quota.monthText = kVASPMonthText;
  std::string refusal;
  // A quota refusal returns before the credit is touched, so nothing is debited.
  if (CheckDayCounterQuota(quota, account, &refusal, count, checkOnly, now) == 0) {
    ReportOnceADay(folder + "QUOTA.ERR", refusal, now);
    if (text != nullptr) *text = std::move(refusal);
    return 0;
  }
  const CreditFile credit = VASPCredit(account, folder);
  // The count is already reserved unless checkOnly. ReserveCredit debits only when the balance
  // covers the amount, and the check-only form writes nothing.
  const int64_t left = checkOnly ? CheckCredit(credit, account, text, Amount(count), true)
                                 : ReserveCredit(credit, account, text, Amount(count));
  // kCreditNoLimit and kCreditLocalSystem are positive, so both pass. With a balance of 5 and a
  // count of 3 the result is 2 and the message passes; with a balance of 2 the result is -1 and it
  // is refused.
  if (left >= 0) return 1;
  // The credit refused: the count reserved above goes back.
  if (!checkOnly) ReturnDayCounterQuota(quota.file, count, now);
  return 0;
}

void ReturnVASPQuota(std::string_view accountIn, uint32_t count, time_t now) {
  // Both the credit and the count are given back; RefundCredit does nothing when the account has
  // no MMS.CTR.
  if (count == 0) return;
  const std::string_view account = WithoutVASPPrefix(accountIn);
  const std::string folder = VASPAccountDirectory(account);
  if (folder.empty()) return;
  RefundCredit(VASPCredit(account, folder), account, Amount(count));
  ReturnDayCounterQuota(folder + std::to_string(Year(now)) + ".QTA", count, now);
}

// ---- Outbound routes ----

std::string VASPOutQuotaFileName(std::string_view route, int year) {
  const std::string folder = VASPFolder("VASPOUT/", WithoutVASPPrefix(route));
  // Empty for a route name that fails VASPFolder.
  return folder.empty() ? std::string() : folder + std::to_string(year) + ".QTA";
}

int AddVASPOutQuota(std::string_view route, uint32_t count, bool skip, time_t now) {
  if (skip) return 1;
  const std::string file = VASPOutQuotaFileName(route, Year(now));
  if (!file.empty()) (void)AddDayCounter(file, count, now);  // statistics: a failure is traced and passed over
  return 1;
}
