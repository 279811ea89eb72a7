// The inbound SMS threads: they take the inbound files the sink writes
// (".in" received messages for kinds 1 and 0, ".rec" named receipts for kind
// 2) and route each to a local account, store it as a segment of a long
// message, hand a WAP push on, or give it to the 2-way commands; a message
// nothing takes is kept as ".SMS", one whose command failed as ".BAD".
// Started by the gateway's main routine.
#pragma once

#include "gateway/routing/two_way_command.h"

// Thread procedure; kind 1 also recombines segments after each scan.
void ThreadProcessInboundSMS(int kind);

// One scan of the inbound directory as the thread of that kind makes it
// (recombination included for kind 1). Returns the files completed.
size_t InboundSMSPass(int kind, TwoWayConnection& connection);
