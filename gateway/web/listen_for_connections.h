// The web interface's listener threads (plain and SSL) and the connection
// threads they start, one per accepted connection. Started by main.
#pragma once

#include "gateway/core/gateway_threads.h"
#include "platform/stream.h"

// The listeners main starts (argument: a bound, listening socket owned by main).
void ThreadListenForConnections(int listenSocket);
void ThreadListenForSSLConnections(int listenSocket);

// One thread per accepted plain connection: InternalProcessConnection without a session.
void ThreadProcessConnection(int socket);
// One thread per accepted SSL connection: the handshake, then
// InternalProcessConnection with the session; a failed handshake traces its
// diagnostic under "ThreadProcessSSLConnection" and closes the socket.
void ThreadProcessSSLConnection(int socket);
// Handles one request completely; the caller ends the stream and closes the socket.
void InternalProcessConnection(net::Stream& stream);
