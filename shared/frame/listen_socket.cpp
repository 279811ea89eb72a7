// Listening sockets and the local address they bind, for both services.
#include "shared/frame/listen_socket.h"

#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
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

// Whether the text names this host is asked of the system (a name lookup,
// the interface list) at most once a minute while the text stays the same:
// the centre binds every callback's connection to it.
constexpr auto kHostAddressRecheck = std::chrono::seconds(60);

bool IsHostAddressRecently(const std::string& text) {
  struct Known {
    std::mutex lock;
    std::string text;
    bool host = false;
    SteadyTime checked{};
  };
  static Known* const known = new Known;  // never destroyed: a late thread may still ask
  {
    std::lock_guard guard(known->lock);
    if (known->checked != SteadyTime{} && known->text == text && SteadyNow() - known->checked < kHostAddressRecheck)
      return known->host;
  }
  const bool host = IsHostAddress(text);  // outside the lock: a lookup may take long
  std::lock_guard guard(known->lock);
  known->text = text;
  known->host = host;
  known->checked = SteadyNow();
  return host;
}

}  // namespace

uint32_t GetBindAddress(std::string_view configured) {
  const std::string text(configured);
  if (text.empty() || !IsHostAddressRecently(text)) return 0;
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
