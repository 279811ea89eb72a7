// The scripted UI port of the configuration program's model tests: a UI
// session on a fake clock whose boxes are answered from a script. Each box
// must be the next one expected, its text, title, icon and buttons compared
// exactly; any other box fails the test. Dialogs are acted on by the script's
// function. Timers run when the test moves the clock.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config/frame/ui_session.h"
#include "shared/frame/product_title.h"

namespace configtest {

inline BoxRequest Question(std::string text, BoxButtons buttons = BoxButtons::kYesNoCancel,
                           std::string title = kProductTitle) {
  return BoxRequest{std::move(text), std::move(title), buttons, BoxIcon::kQuestion, 0};
}
inline BoxRequest Error(std::string text, std::string title = kProductTitle) {
  return BoxRequest{std::move(text), std::move(title), BoxButtons::kOk, BoxIcon::kError, 0};
}
inline BoxRequest Information(std::string text, std::string title = kProductTitle) {
  return BoxRequest{std::move(text), std::move(title), BoxButtons::kOk, BoxIcon::kInformation, 0};
}
inline BoxRequest Plain(std::string text, std::string title = kProductTitle) {
  return BoxRequest{std::move(text), std::move(title), BoxButtons::kOk, BoxIcon::kNone, 0};
}

inline std::string Describe(const BoxRequest& b) {
  return "[" + b.title + "] " + b.text + " (icon " + BoxIconName(b.icon) + ", " +
         std::to_string(BoxAnswers(b.buttons).size()) + " buttons)";
}

class ScriptedPort : public UiSession {
 public:
  ScriptedPort() : UiSession(clock_, nullptr) {}
  // Waits in real time (the service operations' waits on real programs).
  explicit ScriptedPort(UiClock& clock) : UiSession(clock, nullptr) {}
  ~ScriptedPort() override {
    for (const auto& e : boxes_) ADD_FAILURE() << "box expected but not shown: " << Describe(e.box);
    if (!dialogs_.empty()) ADD_FAILURE() << dialogs_.size() << " dialog(s) expected but not shown";
  }

  // The next box and its answer.
  ScriptedPort& Expect(BoxRequest box, int answer) {
    boxes_.push_back({std::move(box), answer});
    return *this;
  }
  // The next box, its text only known to start with box.text (an outside
  // library's diagnostic follows).
  ScriptedPort& ExpectStart(BoxRequest box, int answer) {
    boxes_.push_back({std::move(box), answer, true});
    return *this;
  }
  // The next dialog: act acts on it (fills fields, ends it).
  ScriptedPort& ExpectDialog(std::function<void(FormModel&)> act) {
    dialogs_.push_back(std::move(act));
    return *this;
  }
  const std::vector<BoxRequest>& shown() const { return shown_; }
  bool Done() const { return boxes_.empty() && dialogs_.empty(); }
  FakeUiClock& clock() { return clock_; }
  // Moves the fake clock and runs the timers that fell due.
  void Advance(std::chrono::milliseconds by) {
    clock_.Advance(by);
    RunPending();
  }

  int Box(const BoxRequest& box) override {
    shown_.push_back(box);
    if (boxes_.empty()) {
      ADD_FAILURE() << "unexpected box: " << Describe(box);
      return BoxAnswers(box.buttons).back();
    }
    Expected next = boxes_.front();
    boxes_.pop_front();
    if (next.prefix && box.text.starts_with(next.box.text)) next.box.text = box.text;
    EXPECT_EQ(box, next.box) << "shown " << Describe(box) << "\nexpected " << Describe(next.box);
    return next.answer;
  }

  int Modal(FormModel& dialog) override {
    if (dialogs_.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << dialog.title();
      return kIdCancel;
    }
    auto act = std::move(dialogs_.front());
    dialogs_.pop_front();
    dialog.Reopen();
    dialog.Attach(this, nullptr);
    dialog.OnInit();
    act(dialog);
    dialog.OnDestroy();
    ForgetWindow(dialog);
    return dialog.ended() ? dialog.result() : kIdCancel;
  }

 private:
  struct Expected {
    BoxRequest box;
    int answer;
    bool prefix = false;
  };
  FakeUiClock clock_;
  std::deque<Expected> boxes_;
  std::deque<std::function<void(FormModel&)>> dialogs_;
  std::vector<BoxRequest> shown_;
};

}  // namespace configtest
