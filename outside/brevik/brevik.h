// Brevik: the UCP/EMI protocol client, a shared library the gateway and the
// configuration program load by name. UCP calls take the socket first and
// the link name second. 0 is success wherever a code is returned.
#pragma once

#include "outside/brevik/ucp_set.h"

extern "C" {

// The receive callback: link name, sender, recipient, PID, DCS, UDH hex,
// data, message flags, binary, receipt message id, extra parameters -> 1.
typedef int (*UCPReceiveMessageCallbackFn)(const char* link, const char* sender, const char* recipient, int pid,
                                           int dcs, const char* udh, const char* data, int messageFlags, int binary,
                                           const char* receiptMessageId, const char* extraParms);

int UCPSetDebugMode(int on);
// Connects the caller's socket to host:port.
int UCPConnect(int socket, const char* link, const char* host, unsigned port);
int UCPBind(int socket, const char* link, const char* userName, const char* password);
// A text for any code the library returned; static storage.
const char* UCPErrorText(int code);
// The fourth argument is always an empty text.
int UCPSubmitMessage(int socket, const char* link, const char* sender, const char* unused, const char* recipient,
                     int pid, int dcs, const char* udhHex, const char* data, int messageFlags, int binary,
                     const char* extraText);
// Non-zero when the connection is usable; link may be null.
int UCPCheckLinkStatus(int socket, const char* link);
// 0 when the SMSC answered.
int UCPEnquireLink(int socket, const char* link, const UcpSet* settings);
// Serves what the SMSC sent for up to seconds; received messages reach the callback.
int UCPYield(int socket, const char* link, int seconds);
int UCPSetReceiveMessageCallback(UCPReceiveMessageCallbackFn callback);

}  // extern "C"
