// The page conventions (see config_page.h).
#include "config/frame/config_page.h"

#include "config/frame/program_state.h"
#include "config/frame/property_sheet.h"
#include "shared/frame/product_title.h"

namespace {

bool ChangesPending(FormModel& page) {
  // The program-wide flag is checked first. Only without it are the sheet's sibling pages asked,
  // and a page with no sheet relies on the flag alone.
  if (Program().configurationChanged.load() != 0) return true;
  return page.sheet() != nullptr && page.sheet()->QuerySiblings(kQueryChangesPending) != 0;
}

int Question(FormModel& page, const char* text) {
  BoxRequest box;
  box.text = text;
  box.title = kProductTitle;
  box.buttons = BoxButtons::kYesNoCancel;
  box.icon = BoxIcon::kQuestion;
  return page.port().Box(box);
}

}  // namespace

bool AskExitWithoutSaving(FormModel& page) {
  // With nothing pending the sheet closes at once. Otherwise only Yes lets it close, while No and
  // Cancel keep it open.
  if (!ChangesPending(page)) return true;
  return Question(page, "Exit without saving configuration changes?") == kIdYes;
}

int ConfigPage::OnApply() {
  // This is set before ApplyKeys, so it stays set even when the page then refuses its input.
  if (Program().configurationChanged.load() != 0) Program().configurationApplied = 1;
  return ApplyKeys();
}

int ConfigPage::OnQuery(int question) {
  return question == kQueryChangesPending ? Program().configurationChanged.load() : 0;
}

bool ConfigPage::OnQueryCancel() { return AskExitWithoutSaving(*this); }

void ConfigPage::OnHelp() {
  if (Program().manualExists) port().OpenManual(Program().manualPath);
}

bool ConfigPage::SaveBeforeActing() {
  if (sheet() == nullptr || sheet()->QuerySiblings(kQueryChangesPending) == 0) return true;
  // No or Cancel goes ahead without saving. Only Yes applies, and a zero from Apply abandons the
  // action.
  if (Question(*this, "Save configuration changes?") != kIdYes) return true;
  return sheet()->Apply() != 0;
}

void ConfigPage::MarkChanged() {
  if (sheet() != nullptr) sheet()->Changed(*this);
  Program().configurationChanged = 1;
}

void ConfigPage::Edited(const Control& control) {
  if (control.marksChange) MarkChanged();
}
