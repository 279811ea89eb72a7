// The CIMD2 client behind Talvorn's entry points: one session per socket
// (odd packet numbers 001-255 for our operations; the SMSC's even ones are
// answered with theirs), login (01), submission (03), alive (40), and the
// SMSC's operations served inside every call: deliveries (20) and status
// reports (23) reach the receive callback and are answered only once it
// took them; a login on a connection the SMSC opened is answered.
#pragma once

#include "outside/talvorn/talvorn.h"

namespace talvorn {

void SetCallback(CIMDReceiveMessageCallbackFn callback);
void SetCallbackEx(CIMDReceiveMessageCallbackExFn callback);

int Connect(int socket, const char* host, unsigned port);
int Login(const char* link, int socket, const char* user, const char* password);
int Submit(const char* link, int socket, const char* sender, const char* extraText, const char* recipient, int pid,
           int dcs, const char* udhHex, const char* data, int messageFlags, int binary);
int LinkUsable(int socket);
int Alive(const char* link, int socket);
int Serve(const char* link, int socket, int seconds);

// The key the SMSC's message ids are stored under.
constexpr const char* kStoreKey = "CIMD";

}  // namespace talvorn
