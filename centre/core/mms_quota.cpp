// The submitter's quota (see mms_quota.h).
#include "centre/core/mms_quota.h"

#include <strings.h>

#include <ctime>

#include "centre/core/centre_settings.h"
#include "shared/accounts/centre_quota.h"

namespace {
// Each call asks the settings. When DisableMMSUserStats is set, multimedia users are neither
// counted nor charged, but service providers still are.
bool UserStatsDisabled() { return CentreStartSettings().pavo.disableMMSUserStats; }
}  // namespace

// The text is cleared first, so a caller sees only this call's refusal. Service providers are
// checked even with user counting off, while users with counting off are allowed at once.
int CheckMMSQuota(std::string_view user, std::string* text, uint32_t count, bool checkOnly) {
  if (text != nullptr) text->clear();
  if (IsVASPSender(user)) return CheckVASPQuota(user, text, count, checkOnly, time(nullptr));
  if (UserStatsDisabled()) return 1;
  return CheckMMSUserQuota(user, text, count, checkOnly, time(nullptr));
}

// Makes the same choice as CheckMMSQuota, so a count goes back to the account it was reserved
// from.
void ReturnMMSQuota(std::string_view user, uint32_t count) {
  if (IsVASPSender(user)) return ReturnVASPQuota(user, count, time(nullptr));
  if (!UserStatsDisabled()) ReturnMMSUserQuota(user, count, time(nullptr));
}

// The service-provider test comes before the prefix tests. Prefixes ignore case, so "sms:ab"
// charges gateway account "ab".
ChargedAccount MMSSubmitterAccount(std::string_view submitter) {
  if (IsVASPSender(submitter)) return ChargedAccount::VASP(std::string(submitter));
  if (submitter.size() >= 4 && strncasecmp(submitter.data(), "SMS:", 4) == 0)
    return ChargedAccount::Gateway(std::string(submitter.substr(4)));
  if (submitter.size() >= 12 && strncasecmp(submitter.data(), "localsystem-", 12) == 0) return {};
  if (UserStatsDisabled()) return {};
  return ChargedAccount::MMSUser(std::string(submitter));
}
