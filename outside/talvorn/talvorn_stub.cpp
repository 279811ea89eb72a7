// Talvorn as it stands today: every entry point the gateway binds is present,
// so the library binds, but no CIMD2 connection can be made yet; each call
// fails honestly and says why.
#include <atomic>

#include "outside/talvorn/talvorn.h"

namespace {
constexpr int kNotAvailable = -1;
std::atomic<int> g_debug{0};
std::atomic<CIMDReceiveMessageCallbackFn> g_callback{nullptr};
std::atomic<CIMDReceiveMessageCallbackExFn> g_callbackEx{nullptr};
}  // namespace

extern "C" {

int CIMDSetDebugMode(int on) {
  g_debug.store(on);
  return 0;
}
int CIMDConnect(const char*, int, const char*, unsigned) { return kNotAvailable; }
int CIMDBind(const char*, int, const char*, const char*) { return kNotAvailable; }
const char* CIMDErrorText(int code) {
  return code == 0 ? "OK" : code == kNotAvailable ? "CIMD2 client not available" : "CIMD2 error";
}
int CIMDSubmitMessage(const char*, int, const char*, const char*, const char*, int, int, const char*, const char*, int,
                      int) {
  return kNotAvailable;
}
int CIMDCheckLinkStatus(const char*, int) { return 0; }
int CIMDEnquireLink(const char*, int, const UcpSet*) { return kNotAvailable; }
int CIMDYield(const char*, int, int) { return 0; }
int CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallbackFn callback) {
  g_callback.store(callback);
  return 0;
}
int CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackExFn callback) {
  g_callbackEx.store(callback);
  return 0;
}

}  // extern "C"
