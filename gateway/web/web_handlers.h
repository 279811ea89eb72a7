// The handlers of the web port's own paths. Each answers its request whole
// through the context; the frame has done the SSL redirects and the address
// restrictions, and, for all but administration and provisioning (which
// check their own address list and credentials), the login.
#pragma once

#include <string_view>

struct WebRequestContext;

// A request that carries no submission: the web menu's pages.
void ServeWebMenu(WebRequestContext& context);
// "/ADMIN..." and "/PROVISION...".
void ProcessAdminRequest(WebRequestContext& context);
void ProcessProvisionRequest(WebRequestContext& context);
// "/PAP..." and "/PPG...".
void ProcessPushProxyRequest(WebRequestContext& context);
// "/DLists..." and "/AddrBook...".
void ProcessDistributionListRequest(WebRequestContext& context);
void ProcessAddressBookRequest(WebRequestContext& context);

// "501 Not Implemented" naming a path or kind not built yet.
void SendNotBuilt(WebRequestContext& context, std::string_view what);
