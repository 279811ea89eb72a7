// The first steps both services' main routines take: their usage on asking,
// naming their two configuration files, and saying why the status area (their
// single-instance guard) could not be had. Used by the gateway's and the
// centre's main.
#pragma once

#include "platform/status_area.h"

// True, with usage printed on standard output, when an argument is --help or -h.
[[nodiscard]] bool PrintedUsage(int argc, char** argv, const char* usage);

// TARSK.INI and PAVO.INI of the program data folder, created empty when
// missing, become the files every setting is read from and written to.
void OpenConfigurationFiles();

// True when the area was created. Otherwise the refusal or the error goes to
// standard error: "%s is already active on this workstation.\n" (the product
// title), "Error %lu creating shared memory area!\n" or "Error %lu opening
// shared memory area!\n" with error; the caller then exits with -1.
[[nodiscard]] bool StatusAreaCreated(StatusAreaResult result, int error);
