// The property sheet's protocol (see property_sheet.h).
#include "config/frame/property_sheet.h"

#include <utility>

// The port is held by reference, so it must outlive the sheet; each page made is attached to it.
PropertySheet::PropertySheet(std::string caption, UiPort& port) : caption_(std::move(caption)), port_(port) {}

PropertySheet::~PropertySheet() { Destroy(); }

void PropertySheet::AddPage(std::string title, PageMaker make) {
  pages_.push_back(Slot{std::move(title), std::move(make), nullptr});
}

FormModel& PropertySheet::Made(size_t index) {
  Slot& slot = pages_[index];
  // First use makes the page: the maker runs, the model is attached to the port and this sheet,
  // then OnInit. Later calls return the same model.
  if (!slot.model) {
    slot.model = slot.make();
    slot.model->Attach(&port_, this);
    slot.model->OnInit();
  }
  return *slot.model;
}

void PropertySheet::Open() {
  // Opens only once, and an empty sheet never opens; a start index past the last page falls back
  // to page 0.
  if (opened_ || pages_.empty()) return;
  opened_ = true;
  active_ = start_ < pages_.size() ? start_ : 0;
  Made(active_).OnSetActive();
}

bool PropertySheet::LeaveActive() { return Made(active_).OnKillActive(); }

bool PropertySheet::SelectPage(size_t index) {
  // Returns false without asking the active page when the sheet is closed, the index is out of
  // range or that page is already shown.
  if (closed_ || index >= pages_.size() || index == active_) return false;
  if (!LeaveActive()) return false;
  active_ = index;
  Made(index).OnSetActive();
  return true;
}

void PropertySheet::Ok() {
  if (closed_ || !LeaveActive()) return;
  // A refused apply leaves the sheet open, with the refusing page made active.
  if (Apply() == 0) return;
  closed_ = true;
  result_ = kIdOk;
}

void PropertySheet::Cancel() {
  if (closed_ || !Made(active_).OnQueryCancel()) return;
  closed_ = true;
  result_ = kIdCancel;
}

void PropertySheet::ApplyNow() {
  if (closed_ || !LeaveActive()) return;
  (void)Apply();  // a page that refused showed why
}

void PropertySheet::Help() {
  if (!closed_ && help_) Made(active_).OnHelp();
}

void PropertySheet::CloseWithoutSaving() {
  if (closed_) return;
  closed_ = true;
  result_ = kIdCancel;
}

void PropertySheet::Changed(FormModel& page) {
  (void)page;
  applyEnabled_ = true;
}

int PropertySheet::QuerySiblings(int question) {
  for (Slot& slot : pages_) {
    if (!slot.model) continue;  // a page never shown is not asked
    // Zero means no answer; the first non-zero one ends the search, so later pages are not asked.
    if (const int answer = slot.model->OnQuery(question)) return answer;
  }
  return 0;
}

int PropertySheet::Apply() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i].model) continue;
    // Example: pages 0 and 2 made, page 2 refuses: page 0 stays applied, the active page becomes 2
    // and the result is 0.
    if (pages_[i].model->OnApply() == kApplyInvalidNoChangePage) {
      // The page showed its error and put the focus on the field: show it.
      active_ = i;
      return 0;
    }
  }
  // Apply is disabled again only once every made page accepted.
  applyEnabled_ = false;
  return 1;
}

void PropertySheet::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  for (Slot& slot : pages_) {
    if (slot.model) slot.model->OnDestroy();
  }
}
