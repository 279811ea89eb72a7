// Connecting to a host by name or address (see server_connect.h).
#include "centre/core/server_connect.h"

#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/ip_mask.h"

int InetServerConnect(int socket, std::string& host, int port) {
  std::string dotted = host;
  // A written address is read octet by octet ("010" is ten, not eight).
  if (NormalizeIPAddressPattern(dotted)) host = dotted;
  std::string address;
  if (!ConnectInTurn(socket, host, port, &address)) return 1;
  WriteDebugLogF("InetServerConnect", "Connected to %s (%s:%d)", host.c_str(), address.c_str(), port);
  return 0;
}
