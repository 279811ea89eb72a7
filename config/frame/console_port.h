// The UI port of the command-line switches: boxes are printed (errors to
// standard error), questions are asked on the terminal and answered "No"
// when there is none, and waits sleep on the clock.
#pragma once

#include <cstdio>

#include "config/frame/ui_clock.h"
#include "config/frame/ui_port.h"

class ConsolePort : public UiPort {
 public:
  // in: where answers are read (standard input); out and err: where boxes go.
  ConsolePort(UiClock& clock, std::FILE* in = stdin, std::FILE* out = stdout, std::FILE* err = stderr);

  int Box(const BoxRequest& box) override;
  int Modal(FormModel& dialog) override;
  void BeginBusy() override {}
  void EndBusy() override {}
  void Sleep(std::chrono::milliseconds pause) override { clock_.Sleep(pause); }
  void SetTimer(FormModel&, unsigned, std::chrono::milliseconds) override {}
  void KillTimer(FormModel&, unsigned) override {}
  void ShowFile(const std::string& path, const std::string& contentType) override;
  void OpenManual(const std::string& path) override;
  int Choose(const std::string& title, const std::vector<std::string>& entries) override;

 private:
  UiClock& clock_;
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
};
