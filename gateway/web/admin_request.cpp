#include "gateway/web/web_handlers.h"

void ProcessAdminRequest(WebRequestContext& context) { SendNotBuilt(context, "web administration"); }
