// The services' first steps (see service_start.h).
#include "shared/frame/service_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"

namespace {

// The file exists afterwards (created empty when it was missing).
void EnsureFile(const std::string& path) {
  // O_EXCL makes the open fail when the file already exists, so an existing file is never
  // truncated; only a newly created one (mode 0664, less the umask) yields a descriptor to close.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  if (fd >= 0) ::close(fd);
}

}  // namespace

bool PrintedUsage(int argc, char** argv, const char* usage) {
  // Starts at 1 to skip the program name; matches are exact, so "-help" or "--HELP" print nothing
  // and the caller goes on.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

void OpenConfigurationFiles() {
  const std::string dataDir = GetProgramDataDirectory();
  // The file names are appended straight to the directory string, and each file is made to exist
  // before it is named as a settings file.
  EnsureFile(dataDir + "TARSK.INI");
  SMSIniSetFilename((dataDir + "TARSK.INI").c_str());
  EnsureFile(dataDir + "PAVO.INI");
  PavoIniSetFilename((dataDir + "PAVO.INI").c_str());
}

bool StatusAreaCreated(StatusAreaResult result, int error) {
  switch (result) {
    case StatusAreaResult::Created:
      return true;
    case StatusAreaResult::AlreadyActive:
      std::fprintf(stderr, "%s is already active on this workstation.\n", kProductTitle);
      return false;
    case StatusAreaResult::Failed:
      std::fprintf(stderr, "Error %lu creating shared memory area!\n", static_cast<unsigned long>(error));
      return false;
    case StatusAreaResult::MapFailed:
      std::fprintf(stderr, "Error %lu opening shared memory area!\n", static_cast<unsigned long>(error));
      return false;
  }
  // Reached only for a value outside the four enumerators.
  return false;
}
