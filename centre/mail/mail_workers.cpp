// The centre's mail worker threads (see mail_workers.h).
#include "centre/mail/mail_workers.h"

#include "centre/core/centre_threads.h"

void ThreadRouteSMTPOut(int) { WaitForStop(); }
void ThreadRouteSMTPIn() { WaitForStop(); }
void ThreadRecombineSARMessages() { WaitForStop(); }
