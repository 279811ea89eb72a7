// The centre's three web listeners: the web port, the SSL web port and the
// dynamic port the system chooses (written to [PAVO] WebPortDynamic for the
// gateway's loop-back posts). Started by the centre's main; each keeps its
// socket in its slot, which main reads for its start message and closes at
// the end. Until the centre's pages are built every request is answered
// "501 Not Implemented".
#pragma once

#include "centre/core/centre_listeners.h"

// The connection caps of the web ports (as the gateway's).
constexpr ListenerLimits kCentreWebListenerLimits{256, 256, 64};

ListenerSlot& WebListenerSlot();
ListenerSlot& SSLListenerSlot();
ListenerSlot& DynamicListenerSlot();

// Binds [PAVO] WebPort (empty or 0: 8080), retrying every 5 s with status
// byte 2 set; the first failure reports "%s service unable to allocate web
// port %u." and starts the dynamic listener (once per process). Bound:
// byte 2 = 0, byte 1 = 1.
void ThreadListenForConnections();
// The same for [PAVO] WebPortSSL with TLS; a port of 0 ends it unserved,
// and no dynamic listener stands in for it.
void ThreadListenForSSLConnections();
// A port of the system's choice, written to [PAVO] WebPortDynamic; ends at
// once when none can be bound. Leaves the status area alone.
void ThreadListenForConnectionsDynamic();
// Starts the dynamic listener unless it was started before.
void StartDynamicListenerOnce();
