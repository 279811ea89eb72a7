// The SMPP link's auxiliary threads: the receiver connection (a session of
// its own bound as receiver) and the receive-queue drain. Started and
// stopped by the SMPP branch through their LinkThreadControl blocks.
#pragma once

#include "gateway/links/link_control.h"

// The receiver connection: connect, bind as receiver, keep alive and yield
// to the library (which delivers through the receive callback), back off
// after failures; until the process or the block asks it to stop.
void ThreadProcessSMPPReceive(LinkThreadControl* control);
// Asks the library's receive queue for messages, waking on the link's
// "SmppReceiveAsync" event.
void ThreadProcessSMPPReceiveAsyncQ(LinkThreadControl* control);
