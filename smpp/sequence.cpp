// Per-socket sequence counters and the sequence generator of Corvale.
// Entries are kept for the process's life: a reused socket handle continues
// its old run, so a live socket never restarts one except through a bind.
#include "smpp/sequence.h"

#include <chrono>
#include <unordered_map>

#include "smpp/settings.h"

namespace corvale {
namespace {

std::mutex g_sequenceGeneratorLock;  // guards g_generator
uint32_t g_generator = 0;

// Guarded by SequenceCounterLock().
std::unordered_map<int, uint32_t>& Counters() {
  static std::unordered_map<int, uint32_t> counters;
  return counters;
}

uint32_t InRange(uint32_t v) {
  v &= kMaxSequence;
  return v == 0 ? 1 : v;
}

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::mutex& SequenceCounterLock() {
  static std::mutex lock;
  return lock;
}

uint32_t InitialSequenceNumber() {
  if (!SettingFlag(Setting::SMPPSeqRandom)) return 1;
  std::lock_guard<std::mutex> guard(g_sequenceGeneratorLock);
  g_generator = g_generator == 0 ? TickCount() : g_generator * 1345u + 9876543u;
  return InRange(g_generator);
}

uint32_t NextSequenceNumber(int socket) {
  // The setting is read before taking the lock: it may touch the INI file.
  bool known;
  {
    std::lock_guard<std::mutex> guard(SequenceCounterLock());
    known = Counters().count(socket) != 0;
  }
  uint32_t initial = known ? 0 : InitialSequenceNumber();
  std::lock_guard<std::mutex> guard(SequenceCounterLock());
  auto [it, inserted] = Counters().try_emplace(socket, initial);
  uint32_t current = InRange(it->second);
  it->second = current >= kMaxSequence ? 1 : current + 1;
  return current;
}

void ResetSequenceNumber(int socket, uint32_t value) {
  std::lock_guard<std::mutex> guard(SequenceCounterLock());
  Counters()[socket] = InRange(value);
}

}  // namespace corvale
