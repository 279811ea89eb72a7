// The socket options of every SMPP connection: the link's sessions and the
// gateway's SMPP server sessions.
#pragma once

// Receive buffer 32768; TCP_NODELAY with [TARSK] SMPPNoDelay (read at each
// call), else send buffer 16384.
void SetSMPPSocketOptions(int socket);
