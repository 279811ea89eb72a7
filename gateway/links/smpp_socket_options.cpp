// Socket options of SMPP connections.
#include "gateway/links/smpp_socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "gateway/links/smpp_settings.h"

void SetSMPPSocketOptions(int socket) {
  int receive = 32768;
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  if (smpp_link::SMPPNoDelay()) {
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } else {
    int send = 16384;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  }
}
