// The centre's counters on the shared counter set (see centre_counters.h).
#include "centre/core/centre_counters.h"

#include "outside/dorvane/dorvane.h"

// The set is a function-local static, built on the first call, so every thread counts into the
// same set. "PAVOROUTE--" is the route files' name prefix.
CounterSet& PavoCounters() {
  static CounterSet counters(PavoCounterKinds(), "PAVOROUTE--");
  return counters;
}

// The counter files live in the private data folder.
void InitCounters() { PavoCounters().Init(GetPrivateDataDirectory()); }

void AddStatisticsCounter(PavoCounterKind kind, uint32_t amount) { PavoCounters().Add(static_cast<int>(kind), amount); }

void AddRouteCounter(std::string_view route, uint32_t amount) { PavoCounters().AddLink(route, amount); }

void FlushRouteCounters() { PavoCounters().Flush(); }

void CloseCounters() { PavoCounters().Close(); }
