// Connecting the centre's own socket to a mail or service host: a typed
// address is read as the centre reads address patterns, a name's addresses
// take turns being tried first. Used by the mail route workers and the
// service-provider clients.
#pragma once

#include <string>

// Connects the socket (opened, and bound with BindLocalAddress when it must
// leave from the centre's address) to host and port. A dotted address
// ("010.1.2.3" is 10.1.2.3, rewritten in host) is connected directly; a
// name is looked up and its addresses tried once each, from a start that
// rotates. Traces "Connected to %s (%s:%d)". 0 connected, 1 not.
[[nodiscard]] int InetServerConnect(int socket, std::string& host, int port);
