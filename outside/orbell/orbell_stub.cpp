// Orbell as it stands today: it binds, but there is no dial-up or WSP stack
// behind it yet, so dialling and WSP sessions fail. Modem sharing is real
// (modem_sharing.cpp).
#include <cstdio>
#include <cstring>

#include "outside/orbell/orbell.h"

namespace {
constexpr int kDialFailed = -1;

void CopyText(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text);
}
}  // namespace

extern "C" {

int WSPRasDial(const char*, const char*, const char*, const char*, const char*) { return kDialFailed; }
int WSPRasHangUp(const char*) { return 0; }
int WSPRasGetErrorString(int code, char* textOut, size_t size) {
  char text[64];
  std::snprintf(text, sizeof text, "Dial-up error %d (dial-up not available)", code);
  CopyText(text, textOut, size);
  return 0;
}
int WSPConnect(int, const char*, const char*, void* session, const char*) {
  if (session) std::memset(session, 0, kOrbellSessionSize);
  return 0;
}
int WSPRequest(int, const char*, void*, const char*, uint32_t, char** responseOut, uint32_t* responseLengthOut,
               const char*) {
  if (responseOut) *responseOut = nullptr;
  if (responseLengthOut) *responseLengthOut = 0;
  return 0;
}
int WSPDisconnect(int, const char*, void*, const char*) { return 0; }

int RasLoadListOrComboBox(void*, int) { return 0; }
int RasGetUserAndPassword(const char*, char* userOut, size_t userSize, char* passwordOut, size_t passwordSize) {
  CopyText("", userOut, userSize);
  CopyText("", passwordOut, passwordSize);
  return 0;
}
int RasGetModemName(const char*, char* nameOut, size_t size) {
  CopyText("", nameOut, size);
  return 0;
}
int ModemGetCIDForAPN(const char*, const char*) { return 0; }
int ModemDriverUpdateInitStrings(const char*) { return 0; }

}  // extern "C"
