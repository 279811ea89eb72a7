// The SMPP link kind: the branch of the outbound link thread for links named
// "SMPP - host[:port]", binding through the SMPP library Corvale, submitting
// one at a time or through a window, keeping the session alive and running
// the receiver connection. Its parts: smpp_settings.h (SmppSet),
// smpp_connection.h, smpp_window.h, smpp_receive.h, smpp_rules.h,
// smpp_library.h and smpp_receive_callback.h.
#pragma once

#include <memory>

#include "gateway/links/link_thread.h"
#include "smpp/corvale.h"

// The branch over the bound library (SmppLibrary()).
std::unique_ptr<LinkBranch> MakeSmppBranch(LinkThread& t);
// The branch over api (nullptr: every attempt fails as a link without its
// library).
std::unique_ptr<LinkBranch> MakeSmppBranchWith(LinkThread& t, const CorvaleApi* api);
