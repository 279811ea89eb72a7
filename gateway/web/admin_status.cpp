// The status, XML status and log file pages of the administration.
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_handlers.h"

void ShowStatusPage(WebRequestContext& context) { SendNotBuilt(context, "status page"); }
void ShowXMLStatusPage(WebRequestContext& context) { SendNotBuilt(context, "XML status"); }
void ShowLogFilesPage(WebRequestContext& context) { SendNotBuilt(context, "log files page"); }
