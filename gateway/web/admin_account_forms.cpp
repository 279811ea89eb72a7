// Form fields, second passwords and account folders of the account and user pages.
#include "gateway/web/admin_account_forms.h"

#include <cstdlib>

#include "gateway/web/admin_frame.h"
#include "gateway/web/web_request.h"
#include "platform/safe_open.h"
#include "shared/accounts/account_names.h"
#include "shared/http/http_parameters.h"
#include "shared/queue/alerts.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

std::string FormValue(const WebRequestContext& context, std::string_view name, size_t size) {
  std::string out;
  (void)ParsePostValue(*context.request, name, out, size);  // absent: empty
  return out;
}

bool FormValueNth(const WebRequestContext& context, std::string_view name, int n, std::string& out, size_t size) {
  return ParsePostValueNth(*context.request, name, n, out, size) != 0;
}

bool FormAction(const WebRequestContext& context, std::string_view name) {
  std::string out;
  return ParsePostValue(*context.request, name, out, 2) || ParsePostValue(*context.request, std::string(name) + ".x", out, 2);
}

int64_t FormDecimal(const WebRequestContext& context, std::string_view name) {
  const std::string text = FormValue(context, name, 32);
  return std::strtoll(text.c_str(), nullptr, 10);
}

namespace {

bool PassesSecondPassword(WebRequestContext& context, const std::string& password, std::string_view realm) {
  if (password.empty()) return true;
  std::string user, presented;
  GetAdminCredentials(*context.request, user, presented);
  if (TextEqualsNoCase(presented, password)) return true;
  SendAdminAuthRequired(context, realm);
  return false;
}

}  // namespace

bool PassesDeletePassword(WebRequestContext& context) {
  return PassesSecondPassword(context, tarsk::AdminPasswordDelete(), "QivSMS Administration Delete User");
}

bool PassesModifyPassword(WebRequestContext& context) {
  return PassesSecondPassword(context, tarsk::AdminPasswordModify(), "QivSMS Administration Modify User");
}

std::string OwnFolderInside(const std::string& root, const std::string& folder, std::string_view name) {
  if (!IsStorableAccountName(name) || !ResolvesInside(root, folder, true)) return {};
  std::string path = folder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

void DeleteMMSUserFolder(const std::string& number) {
  const std::string folder = OwnFolderInside(GetPavoUsersDirectory(), GetMMSUserDirectory(number), number);
  if (!folder.empty()) (void)DeleteDirectoryTree(folder.c_str());  // what stays is traced by the walk
}
