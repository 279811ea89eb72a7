// The centre's push queue threads, started by its main: the push proxy queue
// (only when [WAPPPG] URL is set) and the IP notification queue. Until the
// queues are built they wait for the stop.
#pragma once

void ThreadProcessPPGQ();
void ThreadProcessIPNotifyQ();
