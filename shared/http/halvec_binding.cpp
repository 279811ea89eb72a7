// Halvec bound once per process.
#include "shared/http/halvec_binding.h"

const HalvecApi* LoadHalvecLibrary() {
  static LibraryTable<HalvecApi> table;
  return table.Bind("Halvec", HalvecEntries);
}
