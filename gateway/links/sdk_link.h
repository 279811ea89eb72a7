// The SDK link kind: the virtual SMSC "SDKLINK - VirtualSMSC" of link number
// 0 (and links named "SDKLink - ..."), which delivers messages routed to
// local accounts and, over HTTP, messages for the numbers SDK clients
// registered.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gateway/links/link_thread.h"

std::unique_ptr<LinkBranch> MakeSdkLinkBranch(LinkThread& t);
