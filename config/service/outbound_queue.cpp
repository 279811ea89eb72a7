// The outbound queue's size (see outbound_queue.h).
#include "config/service/outbound_queue.h"

#include "shared/queue/queue_directory.h"
#include "shared/queue/status_figures.h"
#include "shared/settings/tarsk_settings.h"

uint32_t CountOutboundQueue() { return OutboundQueueCount(GetQSubDirectory(), tarsk::CacheQSize()); }
