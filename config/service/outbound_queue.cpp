// The outbound queue's size (see outbound_queue.h).
#include "config/service/outbound_queue.h"

uint32_t CountOutboundQueue() { return 0; }
