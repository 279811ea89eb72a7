#include "gateway/web/web_handlers.h"

void ProcessProvisionRequest(WebRequestContext& context) { SendNotBuilt(context, "provisioning interface"); }
