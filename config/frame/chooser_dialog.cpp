// The chooser dialog (see chooser_dialog.h).
#include "config/frame/chooser_dialog.h"

#include <utility>

ChooserDialog::ChooserDialog(std::string title, const std::vector<std::string>& entries)
    : FormModel(std::move(title)) {
  Control list;
  list.id = "entries";
  list.kind = ControlKind::kList;
  // The list has one "Name" column of width 0 (as wide as it needs), and each entry becomes a
  // one-cell row in the given order.
  list.columns = {ListColumn{"Name", 0}};
  for (const std::string& e : entries) list.rows.push_back({e});
  list.marksChange = false;
  // Picking a row is not a configuration edit, so this list never marks a page changed.
  Add(std::move(list));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  // OK stays disabled until OnCommand sees a row selected.
  ok.enabled = false;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
}

void ChooserDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (id == "entries") {
    // Every list act sets OK from the current selection, so clearing the choice disables it again.
    Enable("ok", At("entries").selected >= 0);
    if (kind == CommandKind::kActivate) OnOk();
  } else if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  }
}

void ChooserDialog::OnOk() {
  chosen_ = At("entries").selected;
  // With no row selected (-1), the dialog stays open and chosen() keeps -1.
  if (chosen_ >= 0) EndDialog(kIdOk);
}
