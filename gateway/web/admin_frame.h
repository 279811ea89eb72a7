// What every administration page shares: the address list and the
// administrator login (provisioning uses them too), the refusal of
// cross-site changes, and the template rules every page is produced by. The
// dispatcher (admin_request.cpp), the account, user, status and log pages and
// the provisioning interface build on it.
#pragma once

#include <string>
#include <string_view>

#include "shared/text/page_template.h"

class HttpServerRequest;
struct WebRequestContext;

inline constexpr std::string_view kAdminRealm = "QivSMS Administration";
// The trace tag of the dispatcher and of provisioning.
inline constexpr const char* kAdminTag = "ProcessAdminRequest";

// 1 when the address may use /ADMIN and /PROVISION: AdminIPAddressList split
// at "," and ";" (blanks after a separator dropped), an item matching, or no
// item at all. No address is special.
int CheckAdminIPAddressList(std::string_view address);

// Basic credentials, else the parameters "User" (else "UserName") and
// "Password", 99 characters each.
void GetAdminCredentials(const HttpServerRequest& request, std::string& user, std::string& password);

// AdminUser set and equal to user, and password equal to AdminPassword
// (unscrambled), AdminPasswordDelete or AdminPasswordModify, each only when
// set; case ignored throughout.
bool IsAdministrator(std::string_view user, std::string_view password);

// The 403 page of an address outside the list (traced under tag).
void SendAdminAddressRefused(WebRequestContext& context, const char* tag = kAdminTag);
// "401 Auth Required" with the realm (the delete and modify checks name their own).
void SendAdminAuthRequired(WebRequestContext& context, std::string_view realm = kAdminRealm);

// How a refused cross-site request is answered.
enum class CrossSiteAnswer {
  kPage,       // a 403 page naming the check (administration)
  kPlainText,  // "ERROR" and the check (provisioning)
};
// A state-changing request whose Origin or Referer names a host other than
// the request's Host is answered as refused; true then. Requests with
// neither header pass (scripts). The caller decides which requests change
// state and calls this before changing anything.
bool RefuseCrossSiteRequest(WebRequestContext& context, CrossSiteAnswer answer = CrossSiteAnswer::kPage);

// ---- Templates ---------------------------------------------------------------------

// The two forms of a missing template.
enum class AdminNotFound {
  kNotFound,      // 404 Not Found: account and user pages
  kFileNotFound,  // 404 File Not Found: index, status and log pages
};

struct AdminPage {
  std::string templateName;  // in WEBADMIN, e.g. "INDEX.HTM"
  std::string postUrl;       // "@@PostURL@@"
  std::string quitUrl;       // "@@QuitURL@@"
  std::string errorMessage;  // "@@ErrorMessage@@"; the Error section only when not empty
  AdminNotFound notFound = AdminNotFound::kFileNotFound;
  bool noCache = false;      // the status pages' cache lines
};

// Answers the page made from WEBADMIN/<templateName> by the engine's rules
// (999 characters a line, the NoCrlf markers): the page's own fill, and
// "@@PostURL@@", "@@QuitURL@@", "@@ErrorMessage@@" with the Error section;
// 200 and text/html. A missing template answers the page's 404 form;
// false then.
bool SendAdminPage(WebRequestContext& context, const AdminPage& page, page::Fill fill = {});
