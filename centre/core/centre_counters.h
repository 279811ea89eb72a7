// The centre's statistics counters: one day-counter file per kind of traffic
// (STATS/<kind>-<year>.CTR in the private data folder) and one per outbound
// route (PAVOROUTE--<route>-<year>.CTR), kept in memory and written back by
// the main loop every second; a route file idle for 300 s is closed. Any
// thread of the centre may count.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/queue/counter_file.h"

CounterSet& PavoCounters();
// Start: the counter set on the private data folder, nothing open yet.
void InitCounters();
// Adds to today's cell of the kind's file.
void AddStatisticsCounter(PavoCounterKind kind, uint32_t amount);
// Adds to today's cell of the route's file (":" "/" "\" of the name as "-").
void AddRouteCounter(std::string_view route, uint32_t amount);
// Writes what changed (the kinds' files too) and closes idle route files.
void FlushRouteCounters();
// At the end: writes everything and closes every file.
void CloseCounters();
