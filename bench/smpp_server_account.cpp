// Adds the benchmark's gateway account ("bench", password "pw", SMPP access,
// up to 64 sessions, no pacing) to the account file of $TARSK_DATA. Built
// and run by bench/smpp_server.sh.
#include <cstdio>
#include <cstring>

#include "outside/dorvane/dorvane.h"

int main() {
  SMSUserFileHandle file = nullptr;
  if (SMSOpenUserFile(&file, SMS_USERFILE_READWRITE) == 0) {
    std::fprintf(stderr, "account file does not open\n");
    return 1;
  }
  GatewayUserRecord r{};
  std::strcpy(r.userName, "bench");
  std::strcpy(r.password, "pw");
  r.smppLoginEnabled = 1;
  std::strcpy(r.speedLimit, "0/1/64");
  const int added = SMSAddUser(file, &r);
  SMSCloseUserFile(file);
  return added != 0 ? 0 : 1;
}
