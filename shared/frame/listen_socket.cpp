// Listening sockets and the local address they bind, for both services.
#include "shared/frame/listen_socket.h"

#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/net.h"

namespace {

constexpr int kHostAddressLimit = 100;

// True when text names one of this host's IPv4 addresses: those its name
// resolves to and, since a Linux host name often resolves to loopback only,
// those of its interfaces.
bool IsHostAddress(const std::string& text) {
  int seen = 0;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    for (const net::Address& a : net::Resolve(host, 0)) {
      if (seen++ >= kHostAddressLimit) break;
      if (strcasecmp(a.Text().c_str(), text.c_str()) == 0) return true;
    }
  }
  for (const net::InterfaceAddress& i : net::InterfaceAddresses(AF_INET)) {
    if (seen++ >= kHostAddressLimit) break;
    if (strcasecmp(i.address.Text().c_str(), text.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

uint32_t GetBindAddress(std::string_view configured) {
  const std::string text(configured);
  if (text.empty() || !IsHostAddress(text)) return 0;
  const std::optional<net::Address> address = net::Address::Numeric(text, 0);
  if (!address || address->Family() != AF_INET) return 0;
  return address->Ipv4NetworkOrder();
}

UniqueFd OpenTcpListener(uint32_t bindAddress, uint16_t port, const char** failedStep, int* error) {
  net::Opened opened = net::Listen(net::Address::Ipv4(bindAddress, port), kListenBacklog);
  if (!opened) {
    *failedStep = net::StepName(opened.failedStep);
    *error = opened.error;
  }
  return std::move(opened.fd);
}

uint16_t SocketPort(int socket) {
  const auto local = net::LocalAddress(socket);
  return local ? local->Port() : 0;
}

void ShutdownListener(int socket) {
  if (socket >= 0) (void)net::Shutdown(socket, net::Shut::kBoth);
}
