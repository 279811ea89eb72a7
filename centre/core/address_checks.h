// The centre's client address checks: the administration and provisioning
// pages, the SMTP server and the phone interface each allow the addresses
// of their [PAVO] list (read at start; an empty list allows everyone).
#pragma once

#include <string_view>

struct CentreSettings;

int CheckAdminIPAddressList(const CentreSettings& settings, std::string_view address);
int CheckSMTPIPAddressList(const CentreSettings& settings, std::string_view address);
int CheckPavoIPRestrict(const CentreSettings& settings, std::string_view address);
