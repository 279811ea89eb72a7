// The folder where the system names attached modems (a link per modem, its
// name the maker's and model's). Read by the modem layer and by Orbell,
// which lists a dial-up entry for each modem named there.
#pragma once

#include <cstdlib>
#include <string>

// /dev/serial/by-id, or $TARSK_SERIAL_BY_ID for tests.
inline std::string SerialByIdFolder() {
  const char* env = std::getenv("TARSK_SERIAL_BY_ID");
  return env != nullptr && *env != '\0' ? env : "/dev/serial/by-id";
}
