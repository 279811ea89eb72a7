// The outside libraries bound through their callers' tables (shared/http,
// gateway/wap, gateway/core), each once per test program: the tests of this
// area link none of those layers, only the frame's binding.
#pragma once

#include "shared/frame/dunmer_binding.h"
#include "shared/frame/orbell_binding.h"
#include "shared/http/halvec_binding.h"

inline const HalvecApi* BoundHalvec() {
  static LibraryTable<HalvecApi> table;
  return table.Bind("Halvec", HalvecEntries);
}
inline const OrbellApi* BoundOrbell() {
  static LibraryTable<OrbellApi> table;
  return table.Bind("Orbell", OrbellEntries);
}
inline const DunmerApi* BoundDunmer() {
  static LibraryTable<DunmerApi> table;
  return table.Bind("Dunmer", DunmerEntries);
}
