// The UI thread's loop and the live UI port (see ui_session.h).
#include "config/frame/ui_session.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "config/frame/chooser_dialog.h"
#include "shared/text/text_util.h"

namespace {

// The longest the loop waits before it looks at the stop flag again.
constexpr uint64_t kStopLookMs = 100;

CommandKind CommandOf(const std::string& action, bool* known) {
  *known = true;
  if (action == "change") return CommandKind::kChange;
  if (action == "click") return CommandKind::kClick;
  if (action == "select") return CommandKind::kSelect;
  if (action == "activate") return CommandKind::kActivate;
  if (action == "sort") return CommandKind::kSort;
  if (action == "key") return CommandKind::kKey;
  if (action == "find") return CommandKind::kFind;
  *known = false;
  return CommandKind::kClick;
}

// The answer a box gets when the program is stopped under it.
int StopAnswer(const BoxRequest& box) {
  const std::vector<int> answers = BoxAnswers(box.buttons);
  for (int a : {kIdCancel, kIdNo}) {
    if (std::find(answers.begin(), answers.end(), a) != answers.end()) return a;
  }
  return answers.back();
}

}  // namespace

UiSession::UiSession(UiClock& clock, const std::atomic<int>* stop) : clock_(clock), stop_(stop) {
  published_.text = std::make_shared<const std::string>("{}");
}

UiSession::~UiSession() = default;

std::string UiSession::NewWindowId() { return "w" + std::to_string(++windowCounter_); }

// ---- The port ----------------------------------------------------------------------------------

int UiSession::Box(const BoxRequest& box) {
  UiWindow window;
  window.id = NewWindowId();
  window.box = box;
  windows_.push_back(&window);
  // A box raised during a busy stretch (a connection test's result) waits for
  // the operator: the overlay must not cover it.
  const int heldBusy = std::exchange(busy_, 0);
  Publish();
  const bool answered = RunUntil([&] { return window.done; }, &window);
  windows_.erase(std::find(windows_.begin(), windows_.end(), &window));
  busy_ = heldBusy;
  PublishUnlessInLoop();
  return answered ? window.answer : StopAnswer(box);
}

int UiSession::Modal(FormModel& dialog) {
  UiWindow window;
  window.id = NewWindowId();
  window.isBox = false;
  window.dialog = &dialog;
  dialog.Reopen();
  dialog.Attach(this, nullptr);
  windows_.push_back(&window);
  dialog.OnInit();
  Publish();
  const bool ended = RunUntil([&] { return dialog.ended(); }, &window);
  dialog.OnDestroy();
  ForgetWindow(dialog);
  windows_.erase(std::find(windows_.begin(), windows_.end(), &window));
  PublishUnlessInLoop();
  return ended ? dialog.result() : kIdCancel;
}

void UiSession::BeginBusy() {
  if (busy_++ == 0) Publish();
}

void UiSession::EndBusy() {
  if (busy_ > 0 && --busy_ == 0) Publish();
}

void UiSession::Sleep(std::chrono::milliseconds pause) {
  BeginBusy();
  clock_.Sleep(pause);
  EndBusy();
}

void UiSession::SetTimer(FormModel& window, unsigned id, std::chrono::milliseconds period) {
  const uint64_t ms = period.count() > 0 ? static_cast<uint64_t>(period.count()) : 1;
  for (Timer& t : timers_) {
    if (t.window == &window && t.id == id) {
      t.period = ms;
      t.due = clock_.NowMs() + ms;
      return;
    }
  }
  timers_.push_back(Timer{&window, id, ms, clock_.NowMs() + ms});
}

void UiSession::KillTimer(FormModel& window, unsigned id) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == &window && t.id == id; });
}

void UiSession::ForgetWindow(const FormModel& window) {
  std::erase_if(timers_, [&](const Timer& t) { return t.window == &window; });
}

void UiSession::ShowFile(const std::string& path, const std::string& contentType) {
  UiOpenedFile file;
  file.id = opened_.empty() ? 1 : opened_.back().id + 1;
  file.path = path;
  file.name = GetFileNamePart(path);
  file.contentType = contentType;
  opened_.push_back(std::move(file));
  Publish();
}

void UiSession::DownloadFile(const std::string& path) {
  ShowFile(path, "application/octet-stream");
  opened_.back().download = true;
  Publish();
}

void UiSession::OpenManual(const std::string& path) { ShowFile(path, "application/pdf"); }

int UiSession::Choose(const std::string& title, const std::vector<std::string>& entries) {
  ChooserDialog chooser(title, entries);
  return Modal(chooser) == kIdOk ? chooser.chosen() : -1;
}

// ---- The loop ----------------------------------------------------------------------------------

bool UiSession::RunSheet() {
  if (sheet_ == nullptr) return true;
  sheet_->Open();
  Publish();
  const bool closed = RunUntil([&] { return sheet_->closed(); }, nullptr);
  if (!closed) sheet_->CloseWithoutSaving();
  Publish();
  for (size_t i = 0; i < sheet_->PageCount(); ++i) {
    if (FormModel* page = sheet_->Page(i)) ForgetWindow(*page);
  }
  sheet_->Destroy();
  return closed;
}

void UiSession::RunPending() {
  UiEvent event;
  while (TakeEvent(event, false)) {
    Dispatch(event, windows_.empty() ? nullptr : windows_.back());
    Publish();
  }
  FireDueTimers();
  Publish();
}

void UiSession::PublishUnlessInLoop() {
  // Inside a loop the handler that opened the window goes on, and the loop
  // publishes once it is done: an act's answer then shows all it did.
  if (loops_ == 0) Publish();
}

bool UiSession::RunUntil(const std::function<bool()>& done, UiWindow* top) {
  ++loops_;
  struct Leave {
    int& loops;
    ~Leave() { --loops; }
  } leave{loops_};
  while (!done()) {
    if (Stopping()) return false;
    UiEvent event;
    const bool taken = TakeEvent(event, clock_.Real());
    if (taken) Dispatch(event, top);
    const bool fired = FireDueTimers();
    // An act that ends this loop is published by whoever goes on from here,
    // once all it caused is done (the box closed, the handler finished). What
    // a timer changed (a page's refresh under an open dialog) is shown too.
    if ((taken || fired) && !done()) Publish();
    // On a fake clock nothing arrives by itself: the caller's script decides.
    if (!taken && !clock_.Real()) return done();
  }
  return true;
}

bool UiSession::TakeEvent(UiEvent& event, bool wait) {
  std::unique_lock<std::mutex> hold(queueLock_);
  if (queue_.empty() && wait) {
    const uint64_t now = clock_.NowMs();
    const uint64_t due = NextDue();
    const uint64_t ms = due <= now ? 0 : std::min(due - now, kStopLookMs);
    queueChanged_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return !queue_.empty(); });
  }
  if (queue_.empty()) return false;
  event = std::move(queue_.front());
  queue_.pop_front();
  lastTaken_ = event.seq;
  return true;
}

uint64_t UiSession::NextDue() const {
  uint64_t due = UINT64_MAX;
  for (const Timer& t : timers_) {
    if (WindowOpen(t.window)) due = std::min(due, t.due);
  }
  return due;
}

bool UiSession::WindowOpen(const FormModel* window) const {
  for (const UiWindow* w : windows_) {
    if (w->dialog == window) return true;
  }
  if (sheet_ == nullptr || sheet_->closed()) return false;
  for (size_t i = 0; i < sheet_->PageCount(); ++i) {
    if (sheet_->Page(i) == window) return true;
  }
  return false;
}

bool UiSession::FireDueTimers() {
  // A handler may set or kill timers (or open a box whose loop fires
  // timers): each round takes one due timer afresh.
  bool fired = false;
  for (size_t rounds = 0; rounds < 1000; ++rounds) {
    const uint64_t now = clock_.NowMs();
    Timer* due = nullptr;
    for (Timer& t : timers_) {
      if (t.due <= now && WindowOpen(t.window) && (due == nullptr || t.due < due->due)) due = &t;
    }
    if (due == nullptr) return fired;
    FormModel* window = due->window;
    const unsigned id = due->id;
    // Missed periods are not made up: the next is a period from now.
    due->due = now + due->period;
    window->OnTimer(id);
    fired = true;
  }
  return fired;
}

void UiSession::Dispatch(const UiEvent& event, UiWindow* top) {
  if (top == nullptr) {
    if (event.window == "sheet") DispatchSheet(event);
    return;  // an act on a window that is gone
  }
  if (event.window != top->id) return;  // a modal window is up: only it takes acts
  if (top->isBox) {
    if (event.action != "answer") return;
    for (int answer : BoxAnswers(top->box.buttons)) {
      if (event.value == BoxAnswerName(answer)) {
        top->answer = answer;
        top->done = true;
      }
    }
    return;
  }
  FormModel& dialog = *top->dialog;
  if (event.action == "ok") {
    dialog.OnOk();
  } else if (event.action == "cancel") {
    dialog.OnCancel();
  } else {
    DispatchControl(dialog, event);
  }
}

void UiSession::DispatchSheet(const UiEvent& event) {
  if (sheet_ == nullptr || sheet_->closed()) return;
  if (event.action == "tab") {
    (void)sheet_->SelectPage(static_cast<size_t>(std::atoi(event.value.c_str())));
  } else if (event.action == "ok") {
    sheet_->Ok();
  } else if (event.action == "cancel") {
    sheet_->Cancel();
  } else if (event.action == "apply") {
    sheet_->ApplyNow();
  } else if (event.action == "help") {
    sheet_->Help();
  } else if (event.page >= 0 && static_cast<size_t>(event.page) == sheet_->Active()) {
    if (FormModel* page = sheet_->Page(sheet_->Active())) DispatchControl(*page, event);
  }
}

void UiSession::DispatchControl(FormModel& model, const UiEvent& event) {
  if (event.action == "page") {
    // Paging is the view's: the model keeps its rows whole.
    if (Control* list = model.Find(event.control); list != nullptr && list->kind == ControlKind::kList) {
      const size_t first = static_cast<size_t>(std::strtoull(event.value.c_str(), nullptr, 10));
      list->firstRow = first < list->rows.size() ? first - first % kListPageRows : 0;
    }
    return;
  }
  bool known = false;
  const CommandKind kind = CommandOf(event.action, &known);
  if (known) model.Perform(event.control, kind, event.value);
}

// ---- Publication -------------------------------------------------------------------------------

void UiSession::SetEnded(std::string text) {
  ended_ = std::move(text);
  Publish();
}

void UiSession::Publish() {
  ++version_;
  auto text = std::make_shared<const std::string>(writer_ ? writer_(*this) : std::string("{}"));
  std::lock_guard<std::mutex> hold(queueLock_);
  published_.text = std::move(text);
  published_.version = version_;
  published_.lastEvent = lastTaken_;
  openedShared_ = opened_;
  queueChanged_.notify_all();
}

uint64_t UiSession::Post(UiEvent event) {
  std::lock_guard<std::mutex> hold(queueLock_);
  event.seq = nextSeq_++;
  const uint64_t seq = event.seq;
  queue_.push_back(std::move(event));
  queueChanged_.notify_all();
  return seq;
}

UiSession::View UiSession::Published() const {
  std::lock_guard<std::mutex> hold(queueLock_);
  return published_;
}

UiSession::View UiSession::WaitForEvent(uint64_t seq, Deadline deadline) const {
  std::unique_lock<std::mutex> hold(queueLock_);
  queueChanged_.wait_until(hold, deadline.When(), [&] { return published_.lastEvent >= seq; });
  return published_;
}

bool UiSession::OpenedFile(uint64_t id, UiOpenedFile& out) const {
  std::lock_guard<std::mutex> hold(queueLock_);
  for (const UiOpenedFile& f : openedShared_) {
    if (f.id == id) {
      out = f;
      return true;
    }
  }
  return false;
}
