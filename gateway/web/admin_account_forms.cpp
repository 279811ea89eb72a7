// Second passwords and account folders of the account and user pages.
#include "gateway/web/admin_account_forms.h"

#include <cstdlib>

#include "gateway/web/admin_frame.h"
#include "gateway/web/web_request.h"
#include "platform/safe_open.h"
#include "shared/accounts/account_names.h"
#include "shared/queue/alerts.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// An unset password lets everyone pass. Otherwise only the presented password is compared, with
// case ignored, and the presented user is not checked. A mismatch sends 401 with the given realm.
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

void DeleteMMSUserFolder(const std::string& number) {
  const std::string folder = OwnFolderInside(GetPavoUsersDirectory(), GetMMSUserDirectory(number), number);
  // Nothing is deleted when OwnFolderInside gives an empty path, and the outcome of the delete is
  // ignored.
  if (!folder.empty()) (void)DeleteDirectoryTree(folder.c_str());  // what stays is traced by the walk
}
