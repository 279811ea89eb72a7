// The UI port: the form models' only way out. Message boxes, modal dialogs,
// the busy overlay and its pauses, timers, showing a file, the manual and
// choosing from a listing all go through it, so that a model runs the same in
// the browser (config/web), on the console (the command-line switches) and
// under a test's script.
#pragma once

#include <chrono>
#include <string>
#include <vector>

class FormModel;

// Message boxes as the system's: buttons, icon, the default button.
enum class BoxButtons { kOk, kOkCancel, kYesNoCancel, kYesNo };
enum class BoxIcon { kNone, kError, kQuestion, kWarning, kInformation };
struct BoxRequest {
  std::string text;   // CR LF are line breaks
  std::string title;
  BoxButtons buttons = BoxButtons::kOk;
  BoxIcon icon = BoxIcon::kNone;
  int defaultButton = 0;  // index into the buttons, from the left
  bool operator==(const BoxRequest&) const = default;
};
// The answers.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// A box from the system's style bits (MB_YESNO | MB_ICONQUESTION ...), as the
// library pages pass them.
BoxRequest BoxFromStyle(std::string text, std::string title, unsigned style);
// The answers of the buttons, left to right.
std::vector<int> BoxAnswers(BoxButtons buttons);
const char* BoxAnswerName(int answer);  // "ok", "cancel", "yes", "no"
const char* BoxIconName(BoxIcon icon);  // "", "error", "question", "warning", "information"

class UiPort {
 public:
  virtual ~UiPort() = default;
  // A modal box; returns its answer. Blocks the caller's handler until then.
  virtual int Box(const BoxRequest& box) = 0;
  // Shows the dialog modally until it ends (FormModel::EndDialog); its result.
  virtual int Modal(FormModel& dialog) = 0;
  // The busy overlay around service actions and network tests; nests.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  // Pauses on the port's clock with the overlay shown; no timer runs meanwhile.
  virtual void Sleep(std::chrono::milliseconds pause) = 0;
  // A window's timer (a page of the sheet or an open dialog): its OnTimer is
  // called every period while the window is open.
  virtual void SetTimer(FormModel& window, unsigned id, std::chrono::milliseconds period) = 0;
  virtual void KillTimer(FormModel& window, unsigned id) = 0;
  // Shows a file the program names (a log, a queue file); the user never names one.
  virtual void ShowFile(const std::string& path, const std::string& contentType) = 0;
  // Opens the manual.
  virtual void OpenManual(const std::string& path) = 0;
  // The user chooses one entry of a listing (in place of a file dialog):
  // its index, or -1 when cancelled.
  virtual int Choose(const std::string& title, const std::vector<std::string>& entries) = 0;
};
