// The starter of the centre's outbound route workers, started always by its
// main; the workers it starts count among the centre's threads, so the stop
// waits for them too. Until the route workers are built it waits for the stop.
#pragma once

void ThreadStartVASPQ();
