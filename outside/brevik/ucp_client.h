// The UCP/EMI client behind Brevik's entry points: one session per socket
// (TRN 00-99 for our operations), login (60), submission (51), alert as
// keep-alive (31), and the SMSC's operations served inside every call:
// deliveries (52) and notifications (53) reach the receive callback and are
// acknowledged only once it took them; a login (60) on a connection the
// SMSC opened is acknowledged.
#pragma once

#include "outside/brevik/brevik.h"

namespace brevik {

void SetCallback(UCPReceiveMessageCallbackFn callback);

int Connect(int socket, const char* host, unsigned port);
int Login(int socket, const char* link, const char* user, const char* password);
int Submit(int socket, const char* link, const char* sender, const char* recipient, int pid, int dcs,
           const char* udhHex, const char* data, int messageFlags, int binary, const char* extraText);
int LinkUsable(int socket);
int Alert(int socket, const char* link, const UcpSet* settings);
int Serve(int socket, const char* link, int seconds);

// The key the SMSC's message ids are stored under.
constexpr const char* kStoreKey = "UCP";

}  // namespace brevik
