// Named auto-reset events per (interface, instance), shared within the process
// by the gateway's threads and the SMPP library ("SmppReceiveAsync",
// "SmppSubmitAsync" per link).
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "outside/dorvane/dorvane.h"
#include "platform/sleep.h"

namespace {

struct Event {
  std::mutex lock;  // guards signalled
  std::condition_variable changed;
  bool signalled = false;
};

// Events live as long as the process: handles given out are never invalidated.
struct Registry {
  std::mutex lock;  // guards events
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Event>> events;

  Event* Find(const char* interfaceName, const char* instance, bool create) {
    if (interfaceName == nullptr) return nullptr;
    std::pair<std::string, std::string> key(interfaceName, instance ? instance : "");
    std::lock_guard guard(lock);
    auto it = events.find(key);
    if (it != events.end()) return it->second.get();
    if (!create) return nullptr;
    return events.emplace(std::move(key), std::make_unique<Event>()).first->second.get();
  }
};

Registry& Events() {
  static Registry* registry = new Registry();  // never destroyed: waiters may outlive static destruction
  return *registry;
}

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

}  // namespace

InterfaceEvent CreateEventForInterface(const char* interfaceName, const char* instance) {
  return Events().Find(interfaceName, instance, true);
}

InterfaceEvent OpenEventForInterface(const char* interfaceName, const char* instance) {
  return Events().Find(interfaceName, instance, false);
}

// A signal sent before anyone created the event is kept for the first waiter
// rather than lost, so the event is made here when missing.
int SetEventForInterface(const char* interfaceName, const char* instance) {
  Event* event = Events().Find(interfaceName, instance, true);
  if (event == nullptr) return 0;
  {
    std::lock_guard guard(event->lock);
    event->signalled = true;
  }
  event->changed.notify_one();
  return 1;
}

int WaitEventForInterface(InterfaceEvent handle, uint32_t timeoutMs) {
  auto* event = static_cast<Event*>(handle);
  if (event == nullptr) return 0;
  std::unique_lock guard(event->lock);
  auto ready = [event] { return event->signalled; };
  // "Infinite" waits until the process's stop at most: nothing then is left to wait for.
  const Deadline limit = timeoutMs == kInfinite ? Deadline::Never() : Deadline::After(std::chrono::milliseconds(timeoutMs));
  const net::StopFlag stop = timeoutMs == kInfinite ? ProcessStopFlag() : nullptr;
  if (WaitCondition(event->changed, guard, limit, stop, ready) != WaitEnd::kReady) return 0;
  event->signalled = false;  // auto-reset: one waiter takes the signal
  return 1;
}
