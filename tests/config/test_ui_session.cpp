// The UI session on its own thread, as the browser port runs it: HTTP
// threads post acts and read the views published after each while the UI
// thread runs the sheet, a box blocks its handler in a nested loop that takes
// only its answer (and the open windows' timers), a pause shows the overlay,
// and a stop ends the loops. Threads meet only in the session's queue and
// publication (ThreadSanitizer runs it).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/frame/config_page.h"
#include "config/frame/program_state.h"
#include "config/frame/property_sheet.h"
#include "config/frame/ui_session.h"
#include "config/web/ui_view.h"
#include "platform/deadline.h"

namespace {

// A page with a field, a button that asks a question and a button that pauses.
class BusyPage : public ConfigPage {
 public:
  explicit BusyPage(std::atomic<int>& ticks) : ConfigPage("Busy"), ticks_(ticks) {
    Add(EditControl("field", "&Field:", "", 40));
    Add(ButtonControl("ask", "&Ask"));
    Add(ButtonControl("pause", "&Pause"));
    Add(ButtonControl("busyAsk", "&Busy ask"));
    Add(LabelControl("answer", ""));
  }
  void OnInit() override { port().SetTimer(*this, 7, std::chrono::milliseconds(20)); }
  void OnTimer(unsigned id) override {
    if (id == 7) ++ticks_;
  }
  void OnCommand(const std::string& id, CommandKind) override {
    if (id == "ask") {
      BoxRequest box{"Go on?", "Question", BoxButtons::kYesNo, BoxIcon::kQuestion, 0};
      SetText("answer", BoxAnswerName(port().Box(box)));  // straight-line code: the box returns its answer
    } else if (id == "busyAsk") {
      // A question at the end of a busy stretch, as a connection test's result is.
      port().BeginBusy();
      BoxRequest box{"Done.", "Result", BoxButtons::kOk, BoxIcon::kInformation, 0};
      (void)port().Box(box);
      port().EndBusy();
    } else if (id == "pause") {
      port().Sleep(std::chrono::milliseconds(300));
      SetText("answer", "paused");
    }
  }

 private:
  std::atomic<int>& ticks_;
};

class UiSessionThreads : public testing::Test {
 protected:
  void SetUp() override {
    ResetProgramStateForTests();
    session_.SetViewWriter([](const UiSession& s) { return WriteUiView(s, "test"); });
    sheet_ = std::make_unique<PropertySheet>("Sheet", session_);
    sheet_->AddPage("Busy", [this] { return std::make_unique<BusyPage>(ticks_); });
    sheet_->AddPage("Other", [] { return std::make_unique<ConfigPage>("Other"); });
    session_.SetSheet(sheet_.get());
    ui_ = std::thread([this] { closed_ = session_.RunSheet(); });
  }
  void TearDown() override {
    stop_ = 1;
    if (ui_.joinable()) ui_.join();
    ResetProgramStateForTests();
  }
  UiSession::View Act(UiEvent event) {
    return session_.WaitForEvent(session_.Post(std::move(event)), Deadline::After(std::chrono::seconds(10)));
  }
  UiEvent OnPage(const std::string& action, const std::string& control, const std::string& value = "") {
    UiEvent e;
    e.page = 0;
    e.action = action;
    e.control = control;
    e.value = value;
    return e;
  }
  // The id of the box the view shows, or "".
  static std::string BoxId(const std::string& view) {
    const size_t at = view.find("\"kind\":\"box\"");
    if (at == std::string::npos) return "";
    const size_t id = view.rfind("\"id\":\"w", at);
    return view.substr(id + 6, view.find('"', id + 6) - id - 6);
  }

  RealUiClock clock_;
  std::atomic<int> stop_{0};
  UiSession session_{clock_, &stop_};
  std::unique_ptr<PropertySheet> sheet_;
  std::atomic<int> ticks_{0};
  std::thread ui_;
  bool closed_ = false;
};

TEST_F(UiSessionThreads, ActsFromManyThreadsAndABoxBetween) {
  // Four "HTTP threads" edit and read at once; each act's answer shows it taken.
  std::vector<std::thread> posters;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string value = "t" + std::to_string(t) + "-" + std::to_string(i);
        const UiSession::View view = Act(OnPage("change", "field", value));
        if (view.lastEvent == 0 || view.text->empty()) ++failures;
        if (session_.Published().version < view.version) ++failures;
      }
    });
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Program().configurationChanged.load(), 1);

  // A box blocks the handler: acts on the sheet meanwhile are dropped; its
  // answer ends it, and the page's timer ran while it was up.
  const UiSession::View asked = Act(OnPage("click", "ask"));
  const std::string box = BoxId(*asked.text);
  ASSERT_FALSE(box.empty()) << *asked.text;
  const int ticksBefore = ticks_.load();
  (void)Act(OnPage("change", "field", "while the box is up"));
  UiEvent tab;
  tab.action = "tab";
  tab.value = "1";
  EXPECT_NE(Act(tab).text->find("\"active\":0"), std::string::npos);
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && ticks_.load() == ticksBefore; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ticks_.load() > ticksBefore;
  }());
  UiEvent answer;
  answer.window = box;
  answer.action = "answer";
  answer.value = "no";
  const UiSession::View answered = Act(answer);
  EXPECT_EQ(BoxId(*answered.text), "");
  EXPECT_NE(answered.text->find("\"value\":\"no\""), std::string::npos) << *answered.text;
  EXPECT_EQ(answered.text->find("while the box is up"), std::string::npos);

  // A box raised while busy is answerable: no overlay over it.
  (void)Act(OnPage("click", "busyAsk"));
  std::shared_ptr<const std::string> busyBox = session_.Published().text;
  for (int i = 0; i < 500 && BoxId(*busyBox).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    busyBox = session_.Published().text;
  }
  const std::string result = BoxId(*busyBox);
  ASSERT_FALSE(result.empty()) << *busyBox;
  EXPECT_NE(busyBox->find("\"busy\":false"), std::string::npos) << *busyBox;
  UiEvent done;
  done.window = result;
  done.action = "answer";
  done.value = "ok";
  EXPECT_EQ(BoxId(*Act(done).text), "");

  // A pause: the view shows the overlay until it ends.
  UiEvent pause = OnPage("click", "pause");
  const uint64_t seq = session_.Post(pause);
  const UiSession::View during = session_.WaitForEvent(seq, Deadline::After(std::chrono::seconds(10)));
  EXPECT_NE(during.text->find("\"busy\":true"), std::string::npos);
  EXPECT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      if (session_.Published().text->find("\"value\":\"paused\"") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }());
  EXPECT_NE(session_.Published().text->find("\"busy\":false"), std::string::npos);

  // OK closes the sheet: the loop ends by itself.
  UiEvent ok;
  ok.action = "ok";
  (void)Act(ok);
  ui_.join();
  EXPECT_TRUE(closed_);
  EXPECT_EQ(sheet_->result(), kIdOk);
}

TEST_F(UiSessionThreads, AStopEndsABoxAndTheSheet) {
  const UiSession::View asked = Act(OnPage("click", "ask"));
  ASSERT_FALSE(BoxId(*asked.text).empty());
  stop_ = 1;
  ui_.join();
  EXPECT_FALSE(closed_);
  EXPECT_TRUE(sheet_->closed());
  EXPECT_EQ(sheet_->result(), kIdCancel);
  // The box got its careful answer; the view shows the sheet gone.
  ASSERT_NE(sheet_->Page(0), nullptr);
  EXPECT_EQ(sheet_->Page(0)->Text("answer"), "no");
  EXPECT_NE(session_.Published().text->find("\"sheet\":null"), std::string::npos);
}

}  // namespace
