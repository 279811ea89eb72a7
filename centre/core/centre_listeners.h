// What the centre's listener threads share: the process-wide slot each keeps
// its listening socket in (main reads its port for the start message, wakes
// it at stop and closes it once every thread has ended), the binding loop
// that retries a port every 5 seconds until it is free, and the accept loop
// on the shared listener runner. Used by the web listeners (centre/web) and
// the SMTP and POP3 listeners (centre/mail).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/net.h"
#include "platform/unique_fd.h"
#include "shared/http/listener_runner.h"

// One listening socket, none until bound. Set once by its listener thread;
// main only reads it, shuts it down and closes it.
class ListenerSlot {
 public:
  void Set(UniqueFd fd);
  int fd() const;         // lent, -1 while none
  uint16_t Port() const;  // 0 while none
  void Shutdown() const;  // wakes the accepting threads; the number stays valid
  void Close();           // after the threads have ended

 private:
  mutable std::mutex lock_;
  UniqueFd fd_;
};

// The centre's local address for its listeners and clients: [PAVO]
// IPAddress when it is one of this host's addresses, else any (0). Network
// byte order.
uint32_t CentreBindAddress();
// A new TCP socket bound to that address and port (0: any port), for the
// centre's outgoing connections that must leave from its own address.
[[nodiscard]] net::Opened BindLocalAddress(uint16_t port);

// One listener's binding: port() is read before every attempt (> 0: bind
// it; 0: not configured yet, wait and read again; < 0: give up); failed()
// follows each failed bind (first: the thread's first failure). Every
// failure waits retry before the next attempt. Returns the bound, listening
// socket, or an invalid one when StopRequested was set or port() gave up;
// boundPort gets its port.
struct BindRetry {
  std::function<int()> port;
  std::function<void(uint16_t port, bool first)> failed;
  std::chrono::milliseconds retry{5000};
};
[[nodiscard]] UniqueFd BindListenerWithRetry(const BindRetry& rules, uint16_t& boundPort);

// A port that could not be bound, the first time: the trace and an error
// event (and alert mail) with the text.
void ReportListenerFailure(const char* tag, const char* text);

// Accepts on the slot's socket until the stop, each connection served by
// body on a thread of its own (in its thread frame, named connectionName).
void RunCentreAcceptLoop(const ListenerSlot& slot, const char* listenerTag, const char* connectionName,
                         ListenerLimits limits, const std::function<void(ListenerConnection&)>& body);
