// The configuration program's process-wide state (see program_state.h).
#include "config/frame/program_state.h"

#include <utility>

namespace {
constexpr size_t kTriggerChars = 49;  // a 50-character buffer and its end
}  // namespace

std::string ProgramState::RestartTriggerValue() const {
  std::lock_guard<std::mutex> hold(triggerLock_);
  return restartTriggerValue_;
}

void ProgramState::SetRestartTriggerValue(std::string value) {
  if (value.size() > kTriggerChars) value.resize(kTriggerChars);
  std::lock_guard<std::mutex> hold(triggerLock_);
  restartTriggerValue_ = std::move(value);
}

ProgramState& Program() {
  static ProgramState* state = new ProgramState();  // never destroyed: the watch thread may outlive main's scope
  return *state;
}

void ResetProgramStateForTests() {
  ProgramState& s = Program();
  s.configurationChanged = 0;
  s.configurationApplied = 0;
  s.stopWatchThread = 0;
  s.watchThreadEnded = 1;
  s.outboundQueueSize = 0;
  s.sslAvailable = 0;
  s.serverCertificateInstalled = 0;
  s.statusDialogEnabled = 1;
  s.oldModemHandler = 0;
  s.manualPath.clear();
  s.manualExists = false;
  s.SetRestartTriggerValue("");
}
