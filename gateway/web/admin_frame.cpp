// The address list, the administrator login, the cross-site refusal and the
// template rules shared by the administration pages and provisioning.
#include "gateway/web/admin_frame.h"

#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"
#include "shared/encoding/password_scramble.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/cross_site.h"
#include "shared/http/http_form.h"
#include "shared/http/http_server_request.h"
#include "shared/http/ip_mask.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Each credential, user and password alike, is cut to this many characters.
constexpr size_t kCredentialChars = 99;

}  // namespace

int CheckAdminIPAddressList(std::string_view address) {
  // The result is whatever IPInMaskEntries gives for the split list.
  return IPInMaskEntries(address, setting_rule::SplitAddressList(tarsk::AdminIPAddressList()));
}

void GetAdminCredentials(const HttpServerRequest& request, std::string& user, std::string& password) {
  user = request.User().substr(0, kCredentialChars);
  password = request.Password().substr(0, kCredentialChars);
  // Basic credentials win, and the form is consulted only when both the Basic user and password
  // are empty.
  if (!user.empty() || !password.empty()) return;
  const HttpForm& form = request.Form();
  user = form.Has("User") ? form.Value("User", kCredentialChars) : form.Value("UserName", kCredentialChars);
  password = form.Value("Password", kCredentialChars);
}

// An unset AdminUser means no one is an administrator. The stored main password is unscrambled
// before comparing. The delete and modify passwords also log in, and unset entries are skipped so
// they never match an empty password.
bool IsAdministrator(std::string_view user, std::string_view password) {
  const std::string adminUser = tarsk::AdminUser();
  if (adminUser.empty() || !TextEqualsNoCase(user, adminUser)) return false;
  const std::string passwords[] = {UnscramblePassword(kPasswordScrambleKey, tarsk::AdminPassword()),
                                   tarsk::AdminPasswordDelete(), tarsk::AdminPasswordModify()};
  for (const std::string& each : passwords) {
    if (!each.empty() && TextEqualsNoCase(password, each)) return true;
  }
  return false;
}

void SendAdminAddressRefused(WebRequestContext& context, const char* tag) {
  WriteDebugLogF(tag, "Connection not allowed from %s...\n", context.clientAddress.c_str());
  web_pages::AnswerRefusal(context, HttpStatus::kForbidden, web_pages::kTypeUpper, "Connection not allowed",
                           "ERROR:  Connection not allowed from " + context.clientAddress + ".");
}

void SendAdminAuthRequired(WebRequestContext& context, std::string_view realm) {
  context.Answer(HttpStatus::kAuthRequired).Header("WWW-Authenticate", "Basic realm=\"" + std::string(realm) + "\"");
}

bool RefuseCrossSiteRequest(WebRequestContext& context, CrossSiteAnswer answer) {
  // False means not cross-site, and the caller may go on to change state.
  if (!IsCrossSiteRequest(*context.request, context.tls)) return false;
  constexpr const char* kCheck = 
      "Cross-site request refused: the Origin, Referer or Sec-Fetch-Site names another site than the request";
  WriteDebugLogF(kAdminTag, "%s (%s)", kCheck, context.clientAddress.c_str());
  if (answer == CrossSiteAnswer::kPlainText) {
    // The plain-text refusal is sent with status 200, with ERROR as its first line.
    context.Answer(HttpStatus::kOk).Header("Content-Type", "text/plain").NoCache().Line("ERROR").Line(kCheck);
    return true;
  }
  web_pages::AnswerRefusal(context, HttpStatus::kForbidden, web_pages::kTypeUpper, "Cross-site request refused",
                           std::string("ERROR:  ") + kCheck + ".");
  return true;
}

// ---- Templates ---------------------------------------------------------------------

bool SendAdminPage(WebRequestContext& context, const AdminPage& page, page::Fill fill) {
  // The template is looked up in the administration folder. When it is missing, only the status
  // chosen by notFound is answered, with nothing filled.
  const std::shared_ptr<const page::Template> found = page::LoadTemplate(web_pages::Administration(), page.templateName);
  if (!found) {
    context.Answer(page.notFound == AdminNotFound::kNotFound ? HttpStatus::kNotFound : HttpStatus::kFileNotFound);
    return false;
  }
  fill.Url("PostURL", page.postUrl).Url("QuitURL", page.quitUrl).Text("ErrorMessage", page.errorMessage);
  // The Error section appears exactly when errorMessage is not empty.
  fill.Section("Error", !page.errorMessage.empty());
  HttpAnswer& answer = web_pages::Answer(context, HttpStatus::kOk, web_pages::kTypeUpper, *found, fill);
  // Revalidating cache lines are added only for pages that ask for them.
  if (page.noCache) answer.NoCache(NoCacheForm::kRevalidate);
  return true;
}
