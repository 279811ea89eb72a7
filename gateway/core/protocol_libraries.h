// The protocol libraries the gateway binds by name at start: Corvale (SMPP),
// Brevik (UCP/EMI) and Talvorn (CIMD2). main binds them before any thread
// starts; the link threads read the tables without a lock.
#pragma once

#include "shared/frame/library_binding.h"
#include "smpp/corvale.h"

// nullptr while a library is absent (missing, or lacking a required procedure).
extern const CorvaleApi* g_Corvale;
extern const BrevikApi* g_Brevik;
extern const TalvornApi* g_Talvorn;

// Binds the three in the order Corvale, Brevik, Talvorn; after each bound one
// its debug mode is set to debugMode. Corvale also gets the gateway's server
// callbacks. Absent libraries are silent.
void BindProtocolLibraries(int debugMode);

// The gateway's SMPP server callbacks registered with Corvale (the server
// intake and session code define them).
int OnSMPPServerReceiveMessage(const char* clientAddress, const char* account, const char* sender,
                               const char* recipient, int pid, int dcs, const char* udhHex, const char* data,
                               int messageFlags, int binary, const char* receiptedMessageId, char* messageIdOut,
                               int messageIdSize, const char* extraParms);
void OnSMPPServerActivity(int socket, int kind);
