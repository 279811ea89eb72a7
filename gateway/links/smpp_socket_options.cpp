// Socket options of SMPP connections.
#include "gateway/links/smpp_socket_options.h"

#include "gateway/links/smpp_settings.h"
#include "platform/net.h"

void SetSMPPSocketOptions(int socket) {
  net::SetReceiveBuffer(socket, 32768);
  // With SMPPNoDelay on, the send buffer is left at the system's size; only the receive buffer is
  // set.
  if (smpp_link::SMPPNoDelay()) {
    net::SetNoDelay(socket, true);
  } else {
    net::SetSendBuffer(socket, 16384);
  }
}
