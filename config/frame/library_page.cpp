// Library pages over the C page interface (see library_page.h).
#include "config/frame/library_page.h"

#include <algorithm>
#include <chrono>

#include "config/frame/config_page.h"
#include "config/frame/program_state.h"
#include "config/frame/property_sheet.h"

namespace {

std::string CText(const char* text) { return text != nullptr ? text : ""; }

int EventKindOf(CommandKind kind) {
  switch (kind) {
    case CommandKind::kChange: return TARSK_EVENT_CHANGE;
    case CommandKind::kClick: return TARSK_EVENT_CLICK;
    case CommandKind::kSelect:
    case CommandKind::kActivate:
    case CommandKind::kSort:
    case CommandKind::kKey:  // not passed on (see Perform)
    case CommandKind::kFind: return TARSK_EVENT_SELECT;
  }
  return TARSK_EVENT_CLICK;
}

LibraryPage& Of(void* context) { return *static_cast<LibraryPage*>(context); }

}  // namespace

LibraryPage::LibraryPage(const TarskPropertyPage& page) : FormModel(CText(page.title)), page_(page) {}

// Calls OnDestroy so the library's destroy entry runs even when the sheet never sent it;
// destroyed_ keeps that from running twice.
LibraryPage::~LibraryPage() { OnDestroy(); }

// Builds the callback table the library calls back through: each entry finds the page from the
// context and forwards to its port or sheet. The timer entries ignore their window argument and
// always name this page, so the timer arrives in this page's OnTimer.
TarskUiPort LibraryPage::PortTable(LibraryPage* page) {
  TarskUiPort p{};
  p.context = page;
  p.messageBox = [](void* c, const char* text, const char* title, unsigned style) {
    // The library's style bits become a BoxRequest, and the port's answer (kIdOk, kIdCancel,
    // kIdYes or kIdNo) is handed back as is.
    return Of(c).port().Box(BoxFromStyle(CText(text), CText(title), style));
  };
  p.beginBusy = [](void* c) { Of(c).port().BeginBusy(); };
  p.endBusy = [](void* c) { Of(c).port().EndBusy(); };
  p.sleep = [](void* c, unsigned ms) { Of(c).port().Sleep(std::chrono::milliseconds(ms)); };
  // An unsaved edit of any page is the program's too: Cancel asks, an apply
  // leads to the restart question, which restarts the centre as well.
  p.changed = [](void* c, void*) {
    // Apply is enabled only when the page sits in a sheet; the program-wide flag is set either
    // way.
    if (PropertySheet* sheet = Of(c).sheet()) sheet->Changed(Of(c));
    Program().configurationChanged = 1;
  };
  p.querySiblings = [](void* c, int question) {
    PropertySheet* sheet = Of(c).sheet();
    // Without a sheet there are no siblings to ask, so the answer is 0.
    return sheet != nullptr ? sheet->QuerySiblings(question) : 0;
  };
  p.apply = [](void* c) {
    PropertySheet* sheet = Of(c).sheet();
    // Passes on the sheet's Apply result, 1 when every made page applied and 0 when one refused; 0
    // as well when the page has no sheet.
    return sheet != nullptr ? sheet->Apply() : 0;
  };
  p.setTimer = [](void* c, void*, unsigned id, unsigned ms) {
    Of(c).port().SetTimer(Of(c), id, std::chrono::milliseconds(ms));
  };
  p.killTimer = [](void* c, void*, unsigned id) { Of(c).port().KillTimer(Of(c), id); };
  return p;
}

// The table is stored in the member port_ before create, so the address the library gets lasts as
// long as the page. When create gives no state, Refresh returns at once and the page keeps no
// controls.
void LibraryPage::OnInit() {
  port_ = PortTable(this);
  if (page_.create != nullptr) state_ = page_.create(page_.library, &port_, this);
  Refresh();
}

// Rebuilds the whole control list from the library's current one and replaces the old list; with
// no state or no controls entry the list is left untouched.
void LibraryPage::Refresh() {
  if (state_ == nullptr || page_.controls == nullptr) return;
  const TarskControl* list = nullptr;
  // The library points list at its array and returns the length; a null array yields no controls
  // whatever the count says.
  const unsigned count = page_.controls(state_, &list);
  std::vector<Control> fresh;
  for (unsigned i = 0; list != nullptr && i < count; ++i) {
    const TarskControl& t = list[i];
    Control c;
    c.id = CText(t.id);
    // A kind outside 0 through kList is shown as a label rather than cast to a kind the enum
    // lacks.
    c.kind = t.kind >= 0 && t.kind <= static_cast<int>(ControlKind::kList) ? static_cast<ControlKind>(t.kind)
                                                                           : ControlKind::kLabel;
    c.label = CText(t.label);
    c.value = CText(t.value);
    c.enabled = t.enabled != 0;
    c.visible = t.visible != 0;
    c.limit = t.limit;
    c.group = CText(t.group);
    c.checked = t.checked != 0;
    // Items are read only from a non-null array, up to itemCount entries; a null item becomes an
    // empty string.
    for (unsigned k = 0; t.items != nullptr && k < t.itemCount; ++k) c.items.push_back(CText(t.items[k]));
    c.selected = t.selected;
    c.red = t.red != 0;
    // What the user was told about a field stays until the library changes it.
    if (const Control* old = Find(c.id); old != nullptr && old->value == c.value) c.error = old->error;
    fresh.push_back(std::move(c));
  }
  controls() = std::move(fresh);
}

void LibraryPage::Perform(const std::string& id, CommandKind kind, const std::string& value) {
  if (state_ == nullptr || page_.event == nullptr) return;
  const Control* c = Find(id);
  if (c == nullptr || !c->enabled || !c->visible) return;
  // The library sees the edit as the control would hold it: cut to its limit,
  // the stored bytes kept when their shown form comes back.
  // The page interface knows no keys or finding on its lists.
  if (kind == CommandKind::kKey || kind == CommandKind::kFind) return;
  // The base class applies the act to the control first (cut to its limit, toggled, group cleared,
  // choice made), so the library is told the outcome, not the raw input.
  FormModel::Perform(id, kind, value);
  const Control* now = Find(id);
  // A list's row as the interface names it: the index, without the browser's generation.
  const std::string text = kind == CommandKind::kChange ? now->value : value.substr(0, value.find('@'));
  page_.event(state_, id.c_str(), EventKindOf(kind), text.c_str());
  // Each event is followed by a refresh, since the library may have changed any control in answer.
  Refresh();
}

int LibraryPage::OnApply() {
  if (state_ == nullptr || page_.apply == nullptr) return kApplyNoError;
  // Only the library's invalid-no-change-page answer becomes a refusal; every other answer counts
  // as applied. The refresh then shows what apply changed, such as a field it marked.
  const int answer = page_.apply(state_) == TARSK_PSNRET_INVALID_NOCHANGEPAGE ? kApplyInvalidNoChangePage
                                                                              : kApplyNoError;
  Refresh();
  return answer;
}

int LibraryPage::OnQuery(int question) {
  // Without state or a query entry the page answers 0, which lets QuerySiblings go on to the next
  // page.
  if (state_ == nullptr || page_.query == nullptr) return 0;
  return page_.query(state_, question);
}

bool LibraryPage::OnQueryCancel() { return AskExitWithoutSaving(*this); }

void LibraryPage::OnHelp() {
  // Help does nothing unless a manual was found at start.
  if (Program().manualExists) port().OpenManual(Program().manualPath);
}

void LibraryPage::OnTimer(unsigned id) {
  if (state_ == nullptr || page_.event == nullptr) return;
  const std::string value = std::to_string(id);
  // A timer reaches the library as a timer event on the empty control id, its id as decimal text:
  // timer 7 sends "7".
  page_.event(state_, "", TARSK_EVENT_TIMER, value.c_str());
  Refresh();
}

void LibraryPage::OnDestroy() {
  // Both the sheet's Destroy and the destructor call this; the flag lets the library's destroy run
  // at most once, and clearing state_ makes every later handler return early.
  if (destroyed_) return;
  destroyed_ = true;
  if (state_ != nullptr && page_.destroy != nullptr) page_.destroy(state_);
  state_ = nullptr;
}

// Asks the library for its page count, then hands it an array with the program's own titles in
// front and reads back the pages it filled after them.
std::vector<TarskPropertyPage> LibraryPages(PageCountFn count, AddPagesFn add,
                                            const std::vector<std::string>& ownTitles) {
  constexpr unsigned kOwnRoom = 12;
  if (count == nullptr || add == nullptr) return {};
  const int theirs = count();
  if (theirs <= 0) return {};
  // Own titles beyond the twelve slots are not passed, and the header then counts only twelve.
  const unsigned own = static_cast<unsigned>(std::min<size_t>(ownTitles.size(), kOwnRoom));
  // Example: 3 own titles and a count of 4 give 16 entries, so the header reads 3 own pages of 16.
  std::vector<TarskPropertyPage> pages(kOwnRoom + static_cast<unsigned>(theirs));
  for (unsigned i = 0; i < own; ++i) pages[i].title = ownTitles[i].c_str();
  TarskSheetHeader header{own, static_cast<unsigned>(pages.size())};
  // A zero return from add means no pages are taken at all.
  if (add(&header, pages.data()) == 0) return {};
  // The page count the library writes back is clamped to the array: in the example, a claim of 20
  // reads only up to entry 16.
  const unsigned end = std::min<unsigned>(header.pageCount, static_cast<unsigned>(pages.size()));
  std::vector<TarskPropertyPage> added;
  for (unsigned i = own; i < end; ++i) {
    // Entries the library left without a title are skipped.
    if (pages[i].title != nullptr) added.push_back(pages[i]);
  }
  return added;
}
