#include "gateway/web/web_handlers.h"

void ProcessPushProxyRequest(WebRequestContext& context) { SendNotBuilt(context, "push proxy"); }
