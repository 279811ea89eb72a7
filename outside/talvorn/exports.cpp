// Talvorn's entry points: nothing thrown leaves the library.
#include "outside/smsc_client/trace.h"
#include "outside/talvorn/cimd_client.h"
#include "outside/talvorn/cimd_error_text.h"
#include "outside/talvorn/talvorn.h"

namespace {

// Every guarded entry point names the trace file again before its work, so naming does not depend
// on which entry the gateway calls first. Any exception becomes kSendFailed.
template <typename F>
int Guarded(F&& f) {
  smsc_client::NameTraceFile("CIMDDEBUG");
  try {
    return f();
  } catch (...) {
    return talvorn::kSendFailed;
  }
}

}  // namespace

extern "C" {

// Any non-zero value switches debugging on.
int CIMDSetDebugMode(int on) {
  return Guarded([&] {
    smsc_client::SetDebug(on != 0);
    return 0;
  });
}
// The link name is ignored here; only the socket, host and port reach Connect.
int CIMDConnect(const char*, int socket, const char* host, unsigned port) {
  return Guarded([&] { return talvorn::Connect(socket, host, port); });
}
int CIMDBind(const char* link, int socket, const char* userName, const char* password) {
  return Guarded([&] { return talvorn::Login(link, socket, userName, password); });
}
// Not guarded: ErrorText is called directly, without naming the trace file.
const char* CIMDErrorText(int code) { return talvorn::ErrorText(code); }
int CIMDSubmitMessage(const char* link, int socket, const char* sender, const char* extraText, const char* recipient,
                      int pid, int dcs, const char* udhHex, const char* data, int messageFlags, int binary) {
  return Guarded([&] {
    return talvorn::Submit(link, socket, sender, extraText, recipient, pid, dcs, udhHex, data, messageFlags, binary);
  });
}
// Guarded is not used here: an exception yields 0, which callers read as an unusable link, instead
// of kSendFailed.
int CIMDCheckLinkStatus(const char*, int socket) {
  try {
    return talvorn::LinkUsable(socket);
  } catch (...) {
    return 0;
  }
}
// The settings are not used.
int CIMDEnquireLink(const char* link, int socket, const UcpSet*) {
  return Guarded([&] { return talvorn::Alive(link, socket); });
}
int CIMDYield(const char* link, int socket, int seconds) {
  return Guarded([&] { return talvorn::Serve(link, socket, seconds); });
}
int CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallbackFn callback) {
  return Guarded([&] {
    talvorn::SetCallback(callback);
    return 0;
  });
}
int CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackExFn callback) {
  return Guarded([&] {
    talvorn::SetCallbackEx(callback);
    return 0;
  });
}

}  // extern "C"
