// The property sheet's protocol and the page conventions, on form models
// with the scripted port: pages made when first shown, a page that holds the
// sheet, an apply that stops at the first refusal with the earlier pages'
// writes kept, Cancel's question and its three answers, the question 2038
// answered by the program's pages and by a library's through the C page
// interface, the save before acting, edits and their marks, and timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <fstream>
#include <memory>
#include <string>

#include "config/frame/config_page.h"
#include "config/frame/library_page.h"
#include "config/frame/program_state.h"
#include "config/frame/property_sheet.h"
#include "outside/dorvane/dorvane.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/config/scripted_port.h"
#include "tests/test_support/temp_folder.h"

namespace {

using configtest::Error;
using configtest::Question;
using configtest::ScriptedPort;

// What the probes saw, by page name.
struct Log {
  std::vector<std::string> calls;
  bool Has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// A page of the program's own kind, with a field it writes to [TARSK]
// Probe<name> on apply; it may hold the sheet, and refuses the value "bad".
class ProbePage : public ConfigPage {
 public:
  ProbePage(std::string name, Log& log) : ConfigPage(name), name_(std::move(name)), log_(log) {
    Add(EditControl("value", "&Value:", "", 10));
    Control radioA = CheckBoxControl("a", "A", true);
    radioA.kind = ControlKind::kRadio;
    radioA.radioGroup = "choice";
    Add(radioA);
    Control radioB = CheckBoxControl("b", "B", false);
    radioB.kind = ControlKind::kRadio;
    radioB.radioGroup = "choice";
    Add(radioB);
  }
  void OnInit() override { log_.calls.push_back(name_ + ":init"); }
  void OnSetActive() override { log_.calls.push_back(name_ + ":active"); }
  bool OnKillActive() override {
    log_.calls.push_back(name_ + ":leave");
    return !hold;
  }
  int ApplyKeys() override {
    log_.calls.push_back(name_ + ":apply");
    if (Text("value") == "bad") {
      RejectField("value", "Value of " + name_ + " is not valid.", "Probe");
      return kApplyInvalidNoChangePage;
    }
    if (!WriteSetting(tarsk::Place(), SettingRow{"Probe", ""}, Text("value"), 0, name_)) ADD_FAILURE() << "write";
    return kApplyNoError;
  }
  void OnTimer(unsigned id) override { log_.calls.push_back(name_ + ":timer" + std::to_string(id)); }
  bool hold = false;

 private:
  std::string name_;
  Log& log_;
};

class SheetProtocol : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }
  void TearDown() override {
    ResetProgramStateForTests();
    DorvaneResetForTests();
  }
  std::unique_ptr<PropertySheet> Sheet(std::initializer_list<const char*> names, size_t start = 0) {
    auto sheet = std::make_unique<PropertySheet>("Sheet", port_);
    for (const char* name : names) {
      std::string n = name;
      sheet->AddPage(n, [this, n] {
        auto page = std::make_unique<ProbePage>(n, log_);
        pages_[n] = page.get();
        return page;
      });
    }
    sheet->SetStartPage(start);
    port_.SetSheet(sheet.get());
    return sheet;
  }
  std::string Written(const std::string& name) { return SMSIniGetString("TARSK", ("Probe" + name).c_str(), "<none>"); }

  test_support::TempFolder data_{"config-sheet"};
  ScriptedPort port_;
  Log log_;
  std::map<std::string, ProbePage*> pages_;
};

TEST_F(SheetProtocol, PagesAreMadeWhenFirstShownAndOnlyThoseAreAsked) {
  auto sheet = Sheet({"one", "two", "three"}, 1);
  sheet->Open();
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"two:init", "two:active"}));
  EXPECT_EQ(sheet->Page(0), nullptr);
  EXPECT_EQ(sheet->Page(2), nullptr);
  ASSERT_TRUE(sheet->SelectPage(2));
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"two:init", "two:active", "two:leave", "three:init", "three:active"}));
  // An apply reaches the pages made, in their order; the one never shown is not made for it.
  sheet->ApplyNow();
  EXPECT_TRUE(log_.Has("two:apply") && log_.Has("three:apply"));
  EXPECT_FALSE(log_.Has("one:apply"));
  EXPECT_EQ(sheet->Page(0), nullptr);
  EXPECT_EQ(Written("two"), "");
  EXPECT_EQ(Written("one"), "<none>");
}

TEST_F(SheetProtocol, APageThatHoldsKeepsTheSheetOnIt) {
  auto sheet = Sheet({"one", "two"});
  sheet->Open();
  pages_["one"]->hold = true;
  EXPECT_FALSE(sheet->SelectPage(1));
  EXPECT_EQ(sheet->Active(), 0u);
  sheet->Ok();
  EXPECT_FALSE(sheet->closed());
  EXPECT_FALSE(log_.Has("one:apply"));
  pages_["one"]->hold = false;
  sheet->Ok();
  EXPECT_TRUE(sheet->closed());
  EXPECT_EQ(sheet->result(), kIdOk);
}

TEST_F(SheetProtocol, ApplyStopsAtTheFirstRefusalAndKeepsWhatEarlierPagesWrote) {
  auto sheet = Sheet({"one", "two", "three"});
  sheet->Open();
  ASSERT_TRUE(sheet->SelectPage(1));
  ASSERT_TRUE(sheet->SelectPage(2));
  pages_["one"]->Perform("value", CommandKind::kChange, "first");
  pages_["two"]->Perform("value", CommandKind::kChange, "bad");
  pages_["three"]->Perform("value", CommandKind::kChange, "third");
  port_.Expect(Error("Value of two is not valid.", "Probe"), kIdOk);
  sheet->Ok();
  EXPECT_FALSE(sheet->closed());
  EXPECT_EQ(Written("one"), "first");
  EXPECT_EQ(Written("three"), "<none>");
  // The refusing page is shown, its field marked and given the focus.
  EXPECT_EQ(sheet->Active(), 1u);
  EXPECT_EQ(pages_["two"]->focus(), "value");
  EXPECT_EQ(pages_["two"]->At("value").error, "Value of two is not valid.");
  EXPECT_EQ(Program().configurationApplied.load(), 1);
  // The next edit clears the mark; the next OK writes everything and closes.
  pages_["two"]->Perform("value", CommandKind::kChange, "good");
  EXPECT_EQ(pages_["two"]->At("value").error, "");
  sheet->Ok();
  EXPECT_TRUE(sheet->closed());
  EXPECT_EQ(Written("two"), "good");
  EXPECT_EQ(Written("three"), "third");
}

TEST_F(SheetProtocol, CancelAsksWhileChangesArePending) {
  const struct {
    int answer;
    bool closes;
  } cases[] = {{kIdYes, true}, {kIdNo, false}, {kIdCancel, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(BoxAnswerName(c.answer));
    auto sheet = Sheet({"one"});
    sheet->Open();
    pages_["one"]->Perform("value", CommandKind::kChange, "x");
    port_.Expect(Question("Exit without saving configuration changes?"), c.answer);
    sheet->Cancel();
    EXPECT_EQ(sheet->closed(), c.closes);
    if (c.closes) {
      EXPECT_EQ(sheet->result(), kIdCancel);
    }
    EXPECT_EQ(Written("one"), "<none>");
    ResetProgramStateForTests();
  }
  // Nothing pending: no question.
  auto sheet = Sheet({"one"});
  sheet->Open();
  sheet->Cancel();
  EXPECT_TRUE(sheet->closed());
}

// ---- A library's page through the C interface ---------------------------------------------

struct CPage {
  const TarskUiPort* port = nullptr;
  void* sheetPage = nullptr;
  int pending = 0;
  int queries = 0;
  int applies = 0;
  std::string text;
  TarskControl control{};
};
CPage g_cpage;

extern "C" void* CCreate(void*, const TarskUiPort* port, void* sheetPage) {
  g_cpage.port = port;
  g_cpage.sheetPage = sheetPage;
  return &g_cpage;
}
extern "C" unsigned CControls(void* page, const TarskControl** out) {
  auto* p = static_cast<CPage*>(page);
  p->control = TarskControl{"field", TARSK_CONTROL_EDIT, "&Field:", p->text.c_str(), 1, 1, 5, "", 0, nullptr, 0, -1, 0};
  *out = &p->control;
  return 1;
}
extern "C" void CEvent(void* page, const char* control, int kind, const char* value) {
  auto* p = static_cast<CPage*>(page);
  if (std::strcmp(control, "field") == 0 && kind == TARSK_EVENT_CHANGE) {
    p->text = value;
    p->pending = 1;
    p->port->changed(p->port->context, p->sheetPage);
  }
}
extern "C" int CApply(void* page) {
  ++static_cast<CPage*>(page)->applies;
  return TARSK_PSNRET_NOERROR;
}
extern "C" int CQuery(void* page, int question) {
  auto* p = static_cast<CPage*>(page);
  ++p->queries;
  return question == TARSK_QUERY_CHANGES_PENDING ? p->pending : 0;
}
extern "C" void CDestroy(void*) {}

TEST_F(SheetProtocol, TheQuestion2038ReachesALibrarysPage) {
  g_cpage = CPage{};
  const TarskPropertyPage library{"Centre", nullptr, CCreate, CControls, CEvent, CApply, CQuery, CDestroy};
  auto sheet = std::make_unique<PropertySheet>("Sheet", port_);
  sheet->AddPage("one", [this] {
    auto page = std::make_unique<ProbePage>("one", log_);
    pages_["one"] = page.get();
    return page;
  });
  sheet->AddPage("Centre", [&] { return std::make_unique<LibraryPage>(library); });
  port_.SetSheet(sheet.get());
  sheet->Open();
  // Not yet shown: not asked, nothing pending.
  sheet->Cancel();
  EXPECT_TRUE(sheet->closed());
  EXPECT_EQ(g_cpage.queries, 0);

  sheet = std::make_unique<PropertySheet>("Sheet", port_);
  sheet->AddPage("one", [this] { return std::make_unique<ProbePage>("one", log_); });
  sheet->AddPage("Centre", [&] { return std::make_unique<LibraryPage>(library); });
  port_.SetSheet(sheet.get());
  sheet->Open();
  ASSERT_TRUE(sheet->SelectPage(1));
  // An edit through the interface, cut to the field's limit as an edit control cuts.
  sheet->Page(1)->Perform("field", CommandKind::kChange, "\xC3\xA4" "bcdefg");
  EXPECT_EQ(g_cpage.text, "\xC3\xA4" "bcde");
  EXPECT_EQ(sheet->Page(1)->Text("field"), "\xC3\xA4" "bcde");
  EXPECT_TRUE(sheet->ApplyEnabled());
  EXPECT_EQ(Program().configurationChanged.load(), 1);  // an edit on any page
  // Cancel from the program's own page asks because the library's page
  // answers 2038, also where the program's flag says nothing.
  Program().configurationChanged = 0;
  EXPECT_EQ(sheet->QuerySiblings(kQueryChangesPending), 1);
  ASSERT_TRUE(sheet->SelectPage(0));
  port_.Expect(Question("Exit without saving configuration changes?"), kIdNo);
  sheet->Cancel();
  EXPECT_FALSE(sheet->closed());
  EXPECT_GT(g_cpage.queries, 0);
  sheet->Ok();
  EXPECT_TRUE(sheet->closed());
  EXPECT_EQ(g_cpage.applies, 1);
}

TEST_F(SheetProtocol, LibraryPagesAreTakenFromWhereTheLibraryAppendedThem) {
  const auto count = [] { return 2; };
  const auto add = [](TarskSheetHeader* header, TarskPropertyPage* pages) {
    // The program's own titles stand before the library's slots.
    EXPECT_EQ(header->pageCount, 2u);
    EXPECT_STREQ(pages[1].title, "own two");
    pages[header->pageCount++] = TarskPropertyPage{"centre one", nullptr, CCreate, CControls, CEvent, CApply, CQuery, CDestroy};
    pages[header->pageCount++] = TarskPropertyPage{"centre two", nullptr, CCreate, CControls, CEvent, CApply, CQuery, CDestroy};
    return 1;
  };
  const std::vector<TarskPropertyPage> pages = LibraryPages(count, add, {"own one", "own two"});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_STREQ(pages[0].title, "centre one");
  EXPECT_STREQ(pages[1].title, "centre two");
  // A library that claims more pages than it was given room for is read
  // within the room, and slots it left empty are no pages.
  const auto boast = [](TarskSheetHeader* header, TarskPropertyPage* pages) {
    pages[header->pageCount] = TarskPropertyPage{"centre", nullptr, CCreate, CControls, CEvent, CApply, CQuery, CDestroy};
    header->pageCount = 1000;
    return 1;
  };
  EXPECT_EQ(LibraryPages(count, boast, {"own"}).size(), 1u);
  EXPECT_TRUE(LibraryPages(count, [](TarskSheetHeader*, TarskPropertyPage*) { return 0; }, {}).empty());
}

TEST_F(SheetProtocol, SaveBeforeActingAppliesOrAbandons) {
  auto sheet = Sheet({"one"});
  sheet->Open();
  ProbePage& page = *pages_["one"];
  EXPECT_TRUE(page.SaveBeforeActing());  // nothing pending: no question
  page.Perform("value", CommandKind::kChange, "bad");
  port_.Expect(Question("Save configuration changes?"), kIdYes).Expect(Error("Value of one is not valid.", "Probe"), kIdOk);
  EXPECT_FALSE(page.SaveBeforeActing());  // a page refused: the action is abandoned
  port_.Expect(Question("Save configuration changes?"), kIdNo);
  EXPECT_TRUE(page.SaveBeforeActing());
  EXPECT_EQ(Written("one"), "<none>");
  page.Perform("value", CommandKind::kChange, "fine");
  port_.Expect(Question("Save configuration changes?"), kIdYes);
  EXPECT_TRUE(page.SaveBeforeActing());
  EXPECT_EQ(Written("one"), "fine");
  EXPECT_FALSE(sheet->ApplyEnabled());
}

TEST_F(SheetProtocol, EditsAreTakenAsTheControlsTakeThem) {
  auto sheet = Sheet({"one"});
  sheet->Open();
  ProbePage& page = *pages_["one"];
  EXPECT_FALSE(sheet->ApplyEnabled());
  // Stored bytes that are no UTF-8 come back from the browser as U+FFFD: kept as stored.
  page.SetText("value", "ab\xFF");
  page.Perform("value", CommandKind::kChange, "ab\xEF\xBF\xBD");
  EXPECT_EQ(page.Text("value"), "ab\xFF");
  EXPECT_EQ(Program().configurationChanged.load(), 0);
  EXPECT_FALSE(sheet->ApplyEnabled());
  page.Perform("value", CommandKind::kChange, "0123456789abc");
  EXPECT_EQ(page.Text("value"), "0123456789");
  EXPECT_EQ(Program().configurationChanged.load(), 1);
  EXPECT_TRUE(sheet->ApplyEnabled());
  // Radio buttons of one group exclude each other; a disabled control takes nothing.
  page.Perform("b", CommandKind::kClick, "");
  EXPECT_FALSE(page.Checked("a"));
  EXPECT_TRUE(page.Checked("b"));
  page.Enable("value", false);
  page.Perform("value", CommandKind::kChange, "ignored");
  EXPECT_EQ(page.Text("value"), "0123456789");
  page.Perform("nosuch", CommandKind::kClick, "");
  sheet->ApplyNow();
  EXPECT_FALSE(sheet->ApplyEnabled());
  EXPECT_EQ(Written("one"), "0123456789");
}

TEST_F(SheetProtocol, TimersRunWhileTheirWindowIsOpen) {
  auto sheet = Sheet({"one", "two"});
  sheet->Open();
  ASSERT_NE(sheet->Page(0), nullptr);
  port_.SetTimer(*sheet->Page(0), 1, std::chrono::seconds(1));
  port_.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(log_.Count("one:timer1"), 0);
  port_.Advance(std::chrono::milliseconds(1));
  port_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(log_.Count("one:timer1"), 2);
  // Periods missed while nothing ran are not made up.
  port_.Advance(std::chrono::seconds(10));
  EXPECT_EQ(log_.Count("one:timer1"), 3);
  port_.KillTimer(*sheet->Page(0), 1);
  port_.Advance(std::chrono::seconds(5));
  EXPECT_EQ(log_.Count("one:timer1"), 3);
  // A pause shows the overlay and runs no timer.
  port_.SetTimer(*sheet->Page(0), 2, std::chrono::seconds(1));
  port_.Sleep(std::chrono::seconds(120));
  EXPECT_EQ(log_.Count("one:timer2"), 0);
  EXPECT_EQ(port_.clock().slept(), 137000u);
}

}  // namespace
