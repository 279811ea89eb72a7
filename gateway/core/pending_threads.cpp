// Placeholder workers for the thread procedures whose real code is not written
// yet: each runs in the thread frame under its own name and idles until the
// stop. Whoever writes a procedure deletes it here and defines it in its own file.
#include <unistd.h>

#include "gateway/core/gateway_threads.h"
#include "gateway/core/listeners.h"
#include "shared/frame/process_frame.h"

namespace {

void IdleUntilStopped(const char* description) {
  ThreadFrame frame(description);
  while (!StopRequested.load()) SleepUnlessStopped(1000);
}

// A listener without its session code yet: connections are taken and closed
// at once so that clients are not left waiting in the backlog.
void AcceptAndClose(const char* description, int listenSocket) {
  ThreadFrame frame(description);
  RunAcceptLoop(listenSocket, description, [](int socket) { ::close(socket); });
}

}  // namespace

void ThreadListenForSMPPConnections(int listenSocket) {
  AcceptAndClose("ThreadListenForSMPPConnections", listenSocket);
}

void ThreadListenForSSLSMPPConnections(int listenSocket) {
  AcceptAndClose("ThreadListenForSSLSMPPConnections", listenSocket);
}

void ThreadProcessInboundSMS(int kind) { IdleUntilStopped("ThreadProcessInboundSMS"); }

void ThreadProcessInboundReceipts(int kind) { IdleUntilStopped("ThreadProcessInboundReceipts"); }

void ThreadProcessInboundMMS() { IdleUntilStopped("ThreadProcessInboundMMS"); }
