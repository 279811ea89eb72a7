// The SMPP link's rules for failed submissions: the command statuses it
// treats by name, its reject-code list (SMPPRejectErrorCodes) and its
// final-failure rule. Used by the SMPP branch.
#pragma once

#include <string_view>

#include "gateway/links/link_thread.h"

// Command statuses the link treats by name.
constexpr int kSmppSystemError = 0x08;           // ESME_RSYSERR
constexpr int kSmppInvalidSource = 0x0A;         // ESME_RINVSRCADR
constexpr int kSmppInvalidDestination = 0x0B;    // ESME_RINVDSTADR
constexpr int kSmppMessageQueueFull = 0x14;      // ESME_RMSGQFUL
constexpr int kSmppThrottled = 0x58;             // ESME_RTHROTTLED
constexpr int kSmppReceiverRejected = 0x66;      // ESME_RX_R_APPN

// The SMPP form of a reject list: codes in hexadecimal; "All" never matches
// the pauses the SMSC asks for (message queue full, throttled).
bool SMPPCodeInList(std::string_view list, int code);
// 1 when [TARSK] SMPPRejectErrorCodes lists the code.
int IsSMPPRejectErrorCode(int code);

// Listed codes and messages past RetryMaxAge end at once; a pause the SMSC
// asks for never ends a message by count; past the retry limit, or refused
// for its addresses or by the receiver, it ends.
bool IsSmppFinalFailure(const FailedAttempt& attempt);
