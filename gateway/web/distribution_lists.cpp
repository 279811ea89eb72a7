#include "gateway/web/web_handlers.h"

void ProcessDistributionListRequest(WebRequestContext& context) { SendNotBuilt(context, "distribution lists"); }
