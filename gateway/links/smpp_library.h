// The SMPP library Corvale, bound by name once with every procedure of its
// export table. main binds it through the link kinds (link_kinds.h) before
// any thread starts; the SMPP links and the gateway's SMPP server read the
// table without a lock.
#pragma once

#include "smpp/corvale.h"

// Binds Corvale on the first call (later calls keep that result), then sets
// its debug mode and registers the gateway's SMPP server callbacks. True
// when the library is bound; absence is silent.
[[nodiscard]] bool BindSmppLibrary(int debugMode);
// The bound table; nullptr before BindSmppLibrary, or when the library is
// missing or lacks a required procedure.
const CorvaleApi* SmppLibrary();

// The gateway's SMPP server callbacks registered with Corvale (the server
// intake and session code define them).
int OnSMPPServerReceiveMessage(const char* clientAddress, const char* account, const char* sender,
                               const char* recipient, int pid, int dcs, const char* udhHex, const char* data,
                               int messageFlags, int binary, const char* receiptedMessageId, char* messageIdOut,
                               int messageIdSize, const char* extraParms);
void OnSMPPServerActivity(int socket, int kind);

// The flush callbacks registered with Corvale (flush_batch.h): the take
// callback takes every file the receive callbacks of its thread stored since
// its last call; the wait callback waits for the files of one such batch, on
// any thread.
void* OnSMPPFlushTake();
int OnSMPPFlushWait(void* batch);
// The stop check registered with Corvale: the gateway's stop ends the
// library's pauses.
int OnSMPPStopCheck();
// True once Corvale waits for that flush before it answers: its receive
// callbacks then leave the wait to it, so that the messages it read
// together share one sync.
bool SmppReadLoopAwaitsFlush();
