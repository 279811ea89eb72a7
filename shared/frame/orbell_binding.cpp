// Orbell bound once per process.
#include "shared/frame/orbell_binding.h"

const OrbellApi* OrbellEntryPoints() {
  static LibraryTable<OrbellApi> table;
  return table.Bind("Orbell", OrbellEntries);
}
