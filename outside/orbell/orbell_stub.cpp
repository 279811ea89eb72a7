// Orbell's optional modem-driver calls, which nothing on Linux needs. The
// modem sharing is modem_sharing.cpp.
#include "outside/orbell/orbell.h"

extern "C" {

int ModemGetCIDForAPN(const char*, const char*, int) { return 0; }
int ModemDriverUpdateInitStrings(const char*, const char*) { return 0; }

}  // extern "C"
