// The centre's listener slots, binding loop and accept loop (see
// centre_listeners.h).
#include "centre/core/centre_listeners.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "shared/frame/listen_socket.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_launcher.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/alerts.h"
#include "shared/settings/pavo_settings.h"

uint16_t ListenerSlot::Port() const {
  const int fd = fd_.load();
  return fd >= 0 ? SocketPort(fd) : 0;
}

void ListenerSlot::Shutdown() const { ShutdownListener(fd_.load()); }

void ListenerSlot::Close() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

uint32_t CentreBindAddress() { return GetBindAddress(pavo::IPAddress()); }

net::Opened BindLocalAddress(uint16_t port) {
  const uint32_t address = CentreBindAddress();
  return net::OpenSocket(AF_INET, address == 0 ? std::string() : net::Address::Ipv4(address, 0).Text(), port);
}

UniqueFd BindListenerWithRetry(const BindRetry& rules, uint16_t& boundPort) {
  bool failedBefore = false;
  const unsigned pauseMs = static_cast<unsigned>(rules.retry.count());
  while (!StopRequested.load()) {
    const int port = rules.port();
    if (port < 0) break;
    if (port > 0) {
      const char* step = nullptr;
      int error = 0;
      UniqueFd fd = OpenTcpListener(CentreBindAddress(), static_cast<uint16_t>(port), &step, &error);
      if (fd) {
        boundPort = SocketPort(fd.get());
        return fd;
      }
      rules.failed(static_cast<uint16_t>(port), !failedBefore);
      failedBefore = true;
    }
    SleepUnlessStopped(pauseMs);
  }
  return UniqueFd();
}

void ReportListenerFailure(const char* tag, const char* text) {
  WriteDebugLog(tag, text);
  WriteEventLog(kAlertError, text);
}

void RunCentreAcceptLoop(const ListenerSlot& slot, const char* listenerTag, const char* connectionName,
                         ListenerLimits limits, const std::function<void(ListenerConnection&)>& body) {
  ListenerRunner runner(listenerTag, limits, &StartServiceThread);
  runner.Run(
      slot.fd(),
      // By value: connection threads may outlive this call.
      [connectionName, body](ListenerConnection& connection) {
        ThreadFrame frame(connectionName);
        body(connection);
      },
      [](int socket) { (void)CloseSocketGracefully(socket, 1); });
}
