// The SMPP link's rules for failed submissions: the command statuses it
// treats by name, its reject-code list (SMPPRejectErrorCodes) and its
// final-failure rule. Used by the SMPP branch.
#pragma once

#include <string_view>

#include "gateway/links/link_thread.h"
#include "smpp/status.h"

// Command statuses the link treats by name (the library's status table).
constexpr int kSmppSystemError = ESME_RSYSERR;
constexpr int kSmppInvalidSource = ESME_RINVSRCADR;
constexpr int kSmppInvalidDestination = ESME_RINVDSTADR;
constexpr int kSmppMessageQueueFull = ESME_RMSGQFUL;
constexpr int kSmppThrottled = ESME_RTHROTTLED;
constexpr int kSmppReceiverRejected = ESME_RX_R_APPN;

// The SMPP form of a reject list: codes in hexadecimal; "All" never matches
// the pauses the SMSC asks for (message queue full, throttled).
bool SMPPCodeInList(std::string_view list, int code);
// 1 when [TARSK] SMPPRejectErrorCodes lists the code.
int IsSMPPRejectErrorCode(int code);

// Listed codes and messages past RetryMaxAge end at once; a pause the SMSC
// asks for never ends a message by count; past the retry limit, or refused
// for its addresses or by the receiver, it ends.
bool IsSmppFinalFailure(const FailedAttempt& attempt);
