// The centre's client address checks (see address_checks.h).
#include "centre/core/address_checks.h"

#include "centre/core/centre_settings.h"
#include "shared/http/ip_mask.h"

// Each check passes the client's address and its own [PAVO] list from the given settings to
// IPInMaskEntries and returns that result; the three checks differ only in the list they use.
int CheckAdminIPAddressList(const CentreSettings& settings, std::string_view address) {
  return IPInMaskEntries(address, settings.pavo.adminIPAddressList);
}
int CheckSMTPIPAddressList(const CentreSettings& settings, std::string_view address) {
  return IPInMaskEntries(address, settings.pavo.smtpIPAddressList);
}
int CheckPavoIPRestrict(const CentreSettings& settings, std::string_view address) {
  return IPInMaskEntries(address, settings.pavo.pavoIPRestrict);
}
