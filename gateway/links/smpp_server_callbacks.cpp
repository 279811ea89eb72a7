// Placeholders for the gateway's SMPP server callbacks until the server
// intake and sessions exist. Whoever writes them deletes these and defines
// them in files of their own.
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_rules.h"

// No submission is taken: refusing with a system error keeps the client from
// believing its message was queued.
int OnSMPPServerReceiveMessage(const char*, const char*, const char*, const char*, int, int, const char*,
                               const char*, int, int, const char*, char* messageIdOut, int messageIdSize,
                               const char*) {
  if (messageIdOut && messageIdSize > 0) messageIdOut[0] = '\0';
  return kSmppSystemError;
}

void OnSMPPServerActivity(int, int) {}
