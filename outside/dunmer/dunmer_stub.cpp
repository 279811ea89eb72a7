// Dunmer's batch calls of the SMSC ids, which Dorvane's store needs not.
// The message-id maps and short links are dunmer_id_maps.cpp, the centre's
// users dunmer_user_store.cpp.
#include "outside/dunmer/dunmer.h"

extern "C" {

int sqlSMSCMessageIdAddBegin(void) { return 0; }
int sqlSMSCMessageIdAddEnd(void) { return 0; }
int sqlSMSCMessageIdYield(void) { return 0; }

}  // extern "C"
