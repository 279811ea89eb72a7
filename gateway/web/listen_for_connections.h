// The web interface's listener threads (plain and SSL) and the connection
// threads they start, one per accepted connection. Started by main.
#pragma once

#include "shared/http/listener_runner.h"

// The web ports' connection threads: few requests wait long, and idle
// connections give way to new ones.
constexpr ListenerLimits kWebListenerLimits{256, 256, 64};

// The listeners main starts (argument: a bound, listening socket owned by main).
void ThreadListenForConnections(int listenSocket);
void ThreadListenForSSLConnections(int listenSocket);
