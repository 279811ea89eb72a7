// The route worker starter (see vasp_routes.h).
#include "centre/vasp/vasp_routes.h"

#include "centre/core/centre_threads.h"

void ThreadStartVASPQ() { WaitForStop(); }
