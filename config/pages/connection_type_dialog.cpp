// The connection type chooser (see connection_type_dialog.h).
#include "config/pages/connection_type_dialog.h"

namespace {
// The index of each choice is the number chosen() returns. Indices 1-4 match the order of the
// connections page's dialog prefixes.
constexpr const char* kChoices[] = {"GSM Phone or Modem", "SMPP over TCP/IP", "HTTP over TCP/IP", "UCP/EMI over TCP/IP",
                                    "CIMD2 over TCP/IP"};
}  // namespace

ConnectionTypeDialog::ConnectionTypeDialog(bool ucp, bool cimd) : FormModel("SMSC Connection Type") {
  for (size_t i = 0; i < std::size(kChoices); ++i) {
    Control c;
    c.id = "type" + std::to_string(i);
    c.kind = ControlKind::kRadio;
    c.label = kChoices[i];
    c.radioGroup = "type";
    // The first choice, a modem, starts checked.
    c.checked = i == 0;
    c.marksChange = false;
    // Only UCP/EMI (index 3) and CIMD2 (index 4) can be hidden, each when its library is not
    // bound.
    c.visible = (i != 3 || ucp) && (i != 4 || cimd);
    Add(std::move(c));
  }
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
}

void ConnectionTypeDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (kind != CommandKind::kClick) return;
  if (id == "ok") OnOk();
  else if (id == "cancel") OnCancel();
}

void ConnectionTypeDialog::OnOk() {
  // The result is reset on each OK. Only a radio that is both checked and visible counts, so a
  // hidden checked choice gives -1.
  chosen_ = -1;
  for (size_t i = 0; i < std::size(kChoices); ++i) {
    const Control& c = At("type" + std::to_string(i));
    if (c.checked && c.visible) chosen_ = static_cast<int>(i);
  }
  EndDialog(kIdOk);
}

int ChooseConnectionType(UiPort& port, bool ucp, bool cimd) {
  ConnectionTypeDialog dialog(ucp, cimd);
  // Cancel yields -1, the same as no choice.
  return port.Modal(dialog) == kIdOk ? dialog.chosen() : -1;
}
