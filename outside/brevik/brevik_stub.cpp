// Brevik as it stands today: every entry point the gateway binds is present,
// so the library binds, but no UCP/EMI connection can be made yet; each call
// fails honestly and says why.
#include <atomic>

#include "outside/brevik/brevik.h"

namespace {
constexpr int kNotAvailable = -1;
std::atomic<int> g_debug{0};
std::atomic<UCPReceiveMessageCallbackFn> g_callback{nullptr};
}  // namespace

extern "C" {

int UCPSetDebugMode(int on) {
  g_debug.store(on);
  return 0;
}
int UCPConnect(int, const char*, const char*, unsigned) { return kNotAvailable; }
int UCPBind(int, const char*, const char*, const char*) { return kNotAvailable; }
const char* UCPErrorText(int code) {
  return code == 0 ? "OK" : code == kNotAvailable ? "UCP/EMI client not available" : "UCP/EMI error";
}
int UCPSubmitMessage(int, const char*, const char*, const char*, const char*, int, int, const char*, const char*, int,
                     int, const char*) {
  return kNotAvailable;
}
int UCPCheckLinkStatus(int, const char*) { return 0; }
int UCPEnquireLink(int, const char*, const UcpSet*) { return kNotAvailable; }
int UCPYield(int, const char*, int) { return 0; }
int UCPSetReceiveMessageCallback(UCPReceiveMessageCallbackFn callback) {
  g_callback.store(callback);
  return 0;
}

}  // extern "C"
