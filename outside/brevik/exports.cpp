// Brevik's entry points: nothing thrown leaves the library.
#include "outside/brevik/brevik.h"
#include "outside/brevik/ucp_client.h"
#include "outside/brevik/ucp_error_text.h"
#include "outside/smsc_client/trace.h"

namespace {

template <typename F>
int Guarded(F&& f) {
  // Each guarded entry point names the trace file before running f. Any exception becomes
  // kSendFailed, so a C caller only ever sees a return code.
  smsc_client::NameTraceFile("UCPDEBUG");
  try {
    return f();
  } catch (...) {
    return brevik::kSendFailed;
  }
}

}  // namespace

extern "C" {

int UCPSetDebugMode(int on) {
  return Guarded([&] {
    smsc_client::SetDebug(on != 0);
    return 0;
  });
}
int UCPConnect(int socket, const char* link, const char* host, unsigned port) {
  // link is accepted but not passed on; Connect works from the socket, host and port alone.
  return Guarded([&] { return brevik::Connect(socket, host, port); });
}
int UCPBind(int socket, const char* link, const char* userName, const char* password) {
  return Guarded([&] { return brevik::Login(socket, link, userName, password); });
}
const char* UCPErrorText(int code) { return brevik::ErrorText(code); }
// The fourth argument has no name here and is never read.
int UCPSubmitMessage(int socket, const char* link, const char* sender, const char*, const char* recipient, int pid,
                     int dcs, const char* udhHex, const char* data, int messageFlags, int binary,
                     const char* extraText) {
  return Guarded([&] {
    return brevik::Submit(socket, link, sender, recipient, pid, dcs, udhHex, data, messageFlags, binary, extraText);
  });
}
int UCPCheckLinkStatus(int socket, const char*) {
  // Not Guarded: no trace file is named. An exception reports the link as unusable (0) rather than
  // returning kSendFailed.
  try {
    return brevik::LinkUsable(socket);
  } catch (...) {
    return 0;
  }
}
int UCPEnquireLink(int socket, const char* link, const UcpSet* settings) {
  return Guarded([&] { return brevik::Alert(socket, link, settings); });
}
int UCPYield(int socket, const char* link, int seconds) {
  return Guarded([&] { return brevik::Serve(socket, link, seconds); });
}
int UCPSetReceiveMessageCallback(UCPReceiveMessageCallbackFn callback) {
  return Guarded([&] {
    brevik::SetCallback(callback);
    return 0;
  });
}

}  // extern "C"
