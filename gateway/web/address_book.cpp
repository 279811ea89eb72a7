#include "gateway/web/web_handlers.h"

void ProcessAddressBookRequest(WebRequestContext& context) { SendNotBuilt(context, "address book"); }
