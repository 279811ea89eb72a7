// The UI session: the one UI thread's loop that runs every form model, and
// the UI port that a live user answers (the browser). HTTP threads only post
// the user's acts and read the view published after each; the UI thread
// takes the acts in order, runs the models' handlers, fires the timers of
// the windows open, and publishes. A box or a modal dialog blocks its
// handler in a nested loop that takes only the acts on it and the timers of
// the open windows; a pause (the busy overlay) takes nothing. Used by the
// shell (the sheet and the last questions) and by the browser port, which
// writes the view.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "config/frame/property_sheet.h"
#include "config/frame/ui_clock.h"
#include "config/frame/ui_port.h"
#include "platform/deadline.h"

// One act of the user. window: "sheet" for the sheet's buttons and its pages'
// controls, else the id of an open box or dialog ("w7"). action: on the
// sheet "tab" (value the page), "ok", "cancel", "apply", "help"; on a box
// "answer" (value "yes", "no", "ok", "cancel"); on a dialog "ok", "cancel";
// on a control "change", "click", "select", "activate", "sort". page: the
// page a control act was made on (an act on a page no longer shown is dropped).
struct UiEvent {
  uint64_t seq = 0;  // given by Post
  std::string window = "sheet";
  std::string action;
  std::string control;
  std::string value;
  int page = -1;
};

// A box or a modal dialog, topmost last.
struct UiWindow {
  std::string id;
  bool isBox = true;
  BoxRequest box;
  FormModel* dialog = nullptr;
  int answer = 0;
  bool done = false;
};

// A file the program let the user open, by number (the browser never names a path).
struct UiOpenedFile {
  uint64_t id = 0;
  std::string path;
  std::string name;
  std::string contentType;
  bool download = false;  // sent as an attachment, never shown in the page's origin
};

class UiSession : public UiPort {
 public:
  // stop: the process's stop flag; when it turns non-zero the loops end
  // (the sheet as if cancelled without a question, a box with its cancel).
  UiSession(UiClock& clock, const std::atomic<int>* stop);
  ~UiSession() override;

  // The sheet shown (the caller's), or none before and after it.
  void SetSheet(PropertySheet* sheet) { sheet_ = sheet; }
  PropertySheet* sheet() const { return sheet_; }
  UiClock& clock() const { return clock_; }

  // ---- UiPort ----------------------------------------------------------------------------
  int Box(const BoxRequest& box) override;
  int Modal(FormModel& dialog) override;
  void BeginBusy() override;
  void EndBusy() override;
  void Sleep(std::chrono::milliseconds pause) override;
  void SetTimer(FormModel& window, unsigned id, std::chrono::milliseconds period) override;
  void KillTimer(FormModel& window, unsigned id) override;
  void ShowFile(const std::string& path, const std::string& contentType) override;
  void DownloadFile(const std::string& path) override;
  void OpenManual(const std::string& path) override;
  int Choose(const std::string& title, const std::vector<std::string>& entries) override;

  // ---- The UI thread -----------------------------------------------------------------------
  // Runs the sheet (opened first) until it closes; true when it closed by
  // itself, false when a stop ended it.
  bool RunSheet();
  // Takes what is queued and fires the timers due, without waiting (tests
  // on a fake clock, after moving it).
  void RunPending();
  // The text shown once the program has ended ("" while it runs).
  void SetEnded(std::string text);
  const std::string& ended() const { return ended_; }
  // Builds the view through the writer and publishes it.
  void SetViewWriter(std::function<std::string(const UiSession&)> writer) { writer_ = std::move(writer); }
  void Publish();
  // What the writer shows.
  const std::vector<UiWindow*>& windows() const { return windows_; }
  int busy() const { return busy_; }
  const std::vector<UiOpenedFile>& openedFiles() const { return opened_; }
  // The number the view being written will be published under.
  uint64_t version() const { return version_; }
  // Timers of windows, for tests.
  size_t TimerCount() const { return timers_.size(); }
  // Kills the timers of a window that is gone.
  void ForgetWindow(const FormModel& window);

  // ---- Any thread ---------------------------------------------------------------------------
  // Queues an act; its number.
  uint64_t Post(UiEvent event);
  struct View {
    std::shared_ptr<const std::string> text;
    uint64_t version = 0;    // counts publications
    uint64_t lastEvent = 0;  // the last act taken before it
  };
  View Published() const;
  // Waits until the act numbered seq was taken and a view published after
  // it, or until deadline; the view then.
  View WaitForEvent(uint64_t seq, Deadline deadline) const;
  // A file the user may open, by its number; false when there is none.
  bool OpenedFile(uint64_t id, UiOpenedFile& out) const;

 private:
  struct Timer {
    FormModel* window;
    unsigned id;
    uint64_t period;
    uint64_t due;
  };
  bool Stopping() const { return stop_ != nullptr && stop_->load() != 0; }
  // Runs acts and timers until done(); top: the box or dialog the acts may
  // reach (none: the sheet). False when a stop ended it.
  bool RunUntil(const std::function<bool()>& done, UiWindow* top);
  bool TakeEvent(UiEvent& event, bool wait);
  void PublishUnlessInLoop();
  void Dispatch(const UiEvent& event, UiWindow* top);
  void DispatchSheet(const UiEvent& event);
  void DispatchControl(FormModel& model, const UiEvent& event);
  bool FireDueTimers();  // true when a timer fired
  bool WindowOpen(const FormModel* window) const;
  uint64_t NextDue() const;
  std::string NewWindowId();

  UiClock& clock_;
  const std::atomic<int>* stop_;
  PropertySheet* sheet_ = nullptr;
  std::vector<UiWindow*> windows_;
  std::vector<Timer> timers_;
  std::vector<UiOpenedFile> opened_;
  int busy_ = 0;
  std::string ended_;
  uint64_t windowCounter_ = 0;
  std::function<std::string(const UiSession&)> writer_;
  uint64_t lastTaken_ = 0;  // UI thread's copy of the last act taken
  uint64_t version_ = 0;    // UI thread's count of publications
  int loops_ = 0;           // loops running on the UI thread, nested ones included

  mutable std::mutex queueLock_;  // guards everything below
  mutable std::condition_variable queueChanged_;
  std::deque<UiEvent> queue_;
  uint64_t nextSeq_ = 1;
  View published_;
  std::vector<UiOpenedFile> openedShared_;
};
