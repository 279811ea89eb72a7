// The push queue threads (see push_queues.h).
#include "centre/core/push_queues.h"

#include "centre/core/centre_threads.h"

void ThreadProcessPPGQ() { WaitForStop(); }
void ThreadProcessIPNotifyQ() { WaitForStop(); }
