// The centre's mail threads that main starts always: the SMTP senders of the
// outbound spool PAVOOUT (0) and the acknowledgement spool PAVOACK (1), the
// inbound mail router and the recombination of users' text inboxes. Until
// the mail gateway is built they wait for the stop.
#pragma once

constexpr int kSpoolOutbound = 0;         // PAVOOUT
constexpr int kSpoolAcknowledgements = 1;  // PAVOACK

void ThreadRouteSMTPOut(int spool);
void ThreadRouteSMTPIn();
void ThreadRecombineSARMessages();
