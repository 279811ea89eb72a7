// The stop handshake of the auxiliary threads of a link thread.
#include "gateway/links/link_control.h"

#include <chrono>

bool StopLinkAuxiliaryThread(LinkThreadControl& control) {
  control.stopRequest.store(1);
  std::unique_lock lock(control.endedLock);
  return control.endedSignal.wait_for(lock, std::chrono::seconds(15), [&control] { return control.ended.load() != 0; });
}
