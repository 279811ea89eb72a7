// The configuration program's process-wide state: the flags its pages share
// (changes pending, applied), what it found at start (SSL, the manual, the
// libraries bound) and what the restart-trigger watch shares with the UI
// thread. Flags the watch thread reads or writes are atomics; the trigger
// text has its own lock. Read and written by the shell, the pages and the
// service operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct ProgramState {
  // An unsaved edit on some page; reset by the status page after an apply.
  std::atomic<int> configurationChanged{0};
  // An apply happened while an edit was pending: the restart question.
  std::atomic<int> configurationApplied{0};
  // The watch thread's stop and its end.
  std::atomic<int> stopWatchThread{0};
  std::atomic<int> watchThreadEnded{1};
  // Written by the watch thread, read by the status page.
  std::atomic<uint32_t> outboundQueueSize{0};
  // Halvec bound and usable; a server certificate installed (the SSL page sets it too).
  std::atomic<int> sslAvailable{0};
  std::atomic<int> serverCertificateInstalled{0};
  // [TARSK] StatusDialogEnabled and OldModemHandler as read at start.
  std::atomic<int> statusDialogEnabled{1};
  std::atomic<int> oldModemHandler{0};
  // The manual found at start (set before any other thread starts).
  std::string manualPath;
  bool manualExists = false;

  // The restart trigger this process last saw or wrote (50 characters).
  std::string RestartTriggerValue() const;
  void SetRestartTriggerValue(std::string value);

 private:
  mutable std::mutex triggerLock_;  // guards restartTriggerValue_
  std::string restartTriggerValue_;
};

// The process's one state.
ProgramState& Program();
// Tests: every field back to its value at start.
void ResetProgramStateForTests();
