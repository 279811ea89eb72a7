// Dunmer's calls that nothing on Linux keeps yet: short links answer "not
// found" and "not stored", which their callers handle as none kept. The
// message-id maps are dunmer_id_maps.cpp, the centre's users
// dunmer_user_store.cpp.
#include "outside/dunmer/dunmer.h"

namespace {
void Clear(char* out, size_t size) {
  if (out && size) out[0] = 0;
}
}  // namespace

extern "C" {

int sqlSMSCMessageIdAddBegin(void) { return 0; }
int sqlSMSCMessageIdAddEnd(void) { return 0; }
int sqlSMSCMessageIdYield(void) { return 0; }

int sqlShortURLAdd(const char*, const char*) { return 0; }
int sqlShortURLGet(const char*, char* targetOut, size_t targetSize) {
  Clear(targetOut, targetSize);
  return 0;
}
int sqlShortURLCleanUp(void) { return 0; }

}  // extern "C"
