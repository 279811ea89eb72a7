// The centre's pages of the configuration program's sheet: none yet. The
// sheet asks for their number and lets the library append them.
#include "outside/pavodll/pavodll.h"

extern "C" {

int MMSConfigGetNumberOfPropertySheetPages(void) { return 0; }

int MMSConfigAddPropertySheetPages(TarskSheetHeader* header, TarskPropertyPage* pages) {
  (void)pages;
  return header != nullptr ? 1 : 0;
}

}  // extern "C"
