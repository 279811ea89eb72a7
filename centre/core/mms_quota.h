// The centre's quota check of a multimedia message's submitter: a service
// provider ("VASP:" + account) or a multimedia user, the users' counting
// switched off by [PAVO] DisableMMSUserStats. Used by the centre's intakes
// and delivery engine; the counting itself is shared/accounts/centre_quota.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/accounts/submission_files.h"

// 1 allowed, 0 refused with the text. Unless checkOnly the count is
// reserved: ReturnMMSQuota gives back what was not delivered.
[[nodiscard]] int CheckMMSQuota(std::string_view user, std::string* text, uint32_t count, bool checkOnly);
void ReturnMMSQuota(std::string_view user, uint32_t count);

// The account a call of this submitter reserves from (SubmissionFiles): a
// service provider, a multimedia user (nobody with DisableMMSUserStats), a
// gateway account for "SMS:" + account; nobody for "localsystem-" senders.
ChargedAccount MMSSubmitterAccount(std::string_view submitter);
