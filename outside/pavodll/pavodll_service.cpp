// Whether the multimedia centre runs (it holds its status area) and whether
// it is installed (its program is in the program folder: the service host
// keeps no installation state of its own).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/status_area.h"

extern "C" {

int IsPavoServiceActive(void) { return StatusArea::IsActive("QIV_PAVO_ShMem", GetProgramDataDirectory()) ? 1 : 0; }

int IsPavoServiceInstalled(void) {
  std::string program = GetRealProgramDirectory() + "Pavo";
  struct stat st;
  return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0 ? 1 : 0;
}

}  // extern "C"
