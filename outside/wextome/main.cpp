// Wextome, the MMS compiler program: "Wextome [options...] <header file>"
// writes the binary MMS PDU of the header file next to it with the extension
// ".MMS". The gateway starts it with [TARSK] WEXTOMEParameters before the
// path; those words are taken and not used. Exit code 0 when the output was
// written, 1 when not, 2 without a path.
#include <cstdio>
#include <string>

#include "outside/wextome/mms_compiler.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s [options] <header file>\n", argv[0]);
    return 2;
  }
  std::string error, warnings;
  const bool written = wextome::CompileHeaderFile(argv[argc - 1], error, &warnings);
  if (!warnings.empty()) std::fputs(warnings.c_str(), stderr);
  if (!written) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
