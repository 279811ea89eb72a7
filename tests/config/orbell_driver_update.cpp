// Orbell's optional modem-driver calls as a modem whose driver needs an
// update would answer them: no context id for any APN until one is
// assigned (4), none found after, and the driver's settings updated. Built
// with Orbell's other sources as a stand-in libOrbell.so that the MMS
// settings test puts in its program folder and binds by name.
#include "outside/orbell/orbell.h"

extern "C" {

int ModemGetCIDForAPN(const char*, const char*, int assign) { return assign != 0 ? 4 : 0; }
int ModemDriverUpdateInitStrings(const char*, const char*) { return 1; }

}  // extern "C"
