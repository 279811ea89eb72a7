// The centre's listener slots, binding loop and accept loop (see
// centre_listeners.h).
#include "centre/core/centre_listeners.h"

#include <string>

#include "shared/frame/listen_socket.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_launcher.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/alerts.h"
#include "shared/settings/pavo_settings.h"

// The lock keeps main's fd(), Port() and Close() from seeing the slot half-assigned.
void ListenerSlot::Set(UniqueFd fd) {
  const std::lock_guard<std::mutex> hold(lock_);
  fd_ = std::move(fd);
}

// The number stays owned by the slot. It is valid only until Close().
int ListenerSlot::fd() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return fd_.get();
}

uint16_t ListenerSlot::Port() const {
  // The descriptor is read once, so the check and the port lookup see the same socket even if
  // Close() runs between them.
  const int fd = this->fd();
  return fd >= 0 ? SocketPort(fd) : 0;
}

void ListenerSlot::Shutdown() const { ShutdownListener(fd()); }

void ListenerSlot::Close() {
  // closing is declared before the guard, so it is destroyed after the lock is released. The
  // socket is released outside the lock.
  UniqueFd closing;
  const std::lock_guard<std::mutex> hold(lock_);
  closing = std::move(fd_);
}

uint32_t CentreBindAddress() { return GetBindAddress(pavo::IPAddress()); }

net::Opened BindLocalAddress(uint16_t port) {
  const uint32_t address = CentreBindAddress();
  // An address of 0 is passed as empty text, which binds to any local address.
  return net::OpenSocket(AF_INET, address == 0 ? std::string() : net::Address::Ipv4(address, 0).Text(), port);
}

UniqueFd BindListenerWithRetry(const BindRetry& rules, uint16_t& boundPort) {
  bool failedBefore = false;
  const unsigned pauseMs = static_cast<unsigned>(rules.retry.count());
  while (!StopRequested.load()) {
    // The port is read again on each pass, so a setting changed while waiting takes effect at the
    // next attempt.
    const int port = rules.port();
    if (port < 0) break;
    // A port of 0 skips the bind and only pauses, waiting for the setting to be filled in.
    if (port > 0) {
      const char* step = nullptr;
      int error = 0;
      UniqueFd fd = OpenTcpListener(CentreBindAddress(), static_cast<uint16_t>(port), &step, &error);
      if (fd) {
        // The reported port is the socket's actual one, read back from the system.
        boundPort = SocketPort(fd.get());
        return fd;
      }
      // first is true only on this call's first failure, so the caller can report once and stay
      // quiet on later retries.
      rules.failed(static_cast<uint16_t>(port), !failedBefore);
      failedBefore = true;
    }
    // This pause follows both a failed bind and an unset port. A stop request ends it early, and
    // the loop condition then exits.
    SleepUnlessStopped(pauseMs);
  }
  return UniqueFd();
}

void ReportListenerFailure(const char* tag, const char* text) {
  // The text goes both to the trace under tag and to the event log as an error.
  WriteDebugLog(tag, text);
  WriteEventLog(kAlertError, text);
}

void RunCentreAcceptLoop(const ListenerSlot& slot, const char* listenerTag, const char* connectionName,
                         ListenerLimits limits, const std::function<void(ListenerConnection&)>& body) {
  // Each accepted connection is served on a service thread started through StartServiceThread,
  // within the given limits.
  ListenerRunner runner(listenerTag, limits, &StartServiceThread);
  runner.Run(
      slot.fd(),
      // By value: connection threads may outlive this call.
      [connectionName, body](ListenerConnection& connection) {
        ThreadFrame frame(connectionName);
        body(connection);
      },
      [](UniqueFd socket) { CloseSocketGracefully(std::move(socket), 1); });
}
