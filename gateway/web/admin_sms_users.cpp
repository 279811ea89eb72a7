// The gateway account pages of the administration.
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_handlers.h"

void ShowSMSUsersPage(WebRequestContext& context) { SendNotBuilt(context, "gateway account administration"); }
void ProcessAdminRequestPostSMSUsers(WebRequestContext& context) {
  SendNotBuilt(context, "gateway account administration");
}
