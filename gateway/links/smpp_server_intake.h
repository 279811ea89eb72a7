// Intake of the gateway's SMPP server: what a bound client application
// submits becomes outbound queue files, split into concatenated parts when
// it does not fit one SMS, checked against the account's limits. Registered
// with Corvale by BindSmppLibrary (OnSMPPServerReceiveMessage, smpp_library.h).
#pragma once

#include <string>
#include <string_view>

// One part as the server receive callback has it; texts are the caller's.
struct ServerSubmission {
  std::string_view clientAddress, account, sender, recipient;
  int pid = 0, dcs = 0;
  std::string_view udh, data;
  int flags = 0;
  bool binary = false;
  std::string_view receiptedId, extraParms;
};

// Queues one part: 0 with messageId filled (when it was empty), or the SMPP
// command_status the client gets. Nothing is charged for a part that is not
// queued.
int QueueSMPPServerSubmission(const ServerSubmission& s, std::string& messageId);

// The session thread's copy of its account's forced sender list, taken at
// its bind and at each revalidation, so that the intake on that thread does
// not open the account file for every message. Without one (or for another
// account) the intake reads the account file.
void SetThreadForcedSender(std::string_view account, std::string_view forcedSenders);
void ClearThreadForcedSender();

// True when route names a configured link or its RouteName; an unknown one is
// traced ("Unknown smscRoute=").
bool ValidateSMSCRoute(std::string_view route);
