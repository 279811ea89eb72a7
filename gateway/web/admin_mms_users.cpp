// The multimedia user pages of the administration.
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_handlers.h"

void ShowUsersPage(WebRequestContext& context) { SendNotBuilt(context, "multimedia user administration"); }
void ProcessAdminRequestPostUsers(WebRequestContext& context) {
  SendNotBuilt(context, "multimedia user administration");
}
