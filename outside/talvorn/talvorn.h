// Talvorn: the CIMD2 protocol client, a shared library the gateway and the
// configuration program load by name. CIMD2 calls take the link name first
// and the socket second. 0 is success wherever a code is returned.
#pragma once

#include "outside/brevik/ucp_set.h"

extern "C" {

// The plain callback: link name, sender, recipient, PID, DCS, UDH hex, data, binary -> 1.
typedef int (*CIMDReceiveMessageCallbackFn)(const char* link, const char* sender, const char* recipient, int pid,
                                            int dcs, const char* udh, const char* data, int binary);
// The extended callback, with the eleven arguments of the other protocols.
typedef int (*CIMDReceiveMessageCallbackExFn)(const char* link, const char* sender, const char* recipient, int pid,
                                              int dcs, const char* udh, const char* data, int messageFlags,
                                              int binary, const char* receiptMessageId, const char* extraParms);

int CIMDSetDebugMode(int on);
int CIMDConnect(const char* link, int socket, const char* host, unsigned port);
int CIMDBind(const char* link, int socket, const char* userName, const char* password);
const char* CIMDErrorText(int code);
int CIMDSubmitMessage(const char* link, int socket, const char* sender, const char* extraText, const char* recipient,
                      int pid, int dcs, const char* udhHex, const char* data, int messageFlags, int binary);
// Non-zero when the connection is usable; link may be an empty text.
int CIMDCheckLinkStatus(const char* link, int socket);
int CIMDEnquireLink(const char* link, int socket, const UcpSet* settings);
int CIMDYield(const char* link, int socket, int seconds);
int CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallbackFn callback);
// Optional.
int CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackExFn callback);

}  // extern "C"
