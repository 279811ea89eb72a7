// The alert settings (see alert_dialog.h).
#include "config/pages/alert_dialog.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {
// The dialog's buffers.
constexpr size_t kTextChars = 2047;

// A positive decimal number, else 0.
unsigned long Threshold(const std::string& text) {
  char* end = nullptr;
  // Only text that starts with digits counts. "250x" gives 250, while "abc" and "" give 0 because
  // strtoul read nothing.
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  return end != text.c_str() ? n : 0;
}
}  // namespace

AlertDialog::AlertDialog() : FormModel("E-Mail System Alerts") {
  // As in the account dialog, no control marks the form changed.
  auto add = [&](Control c) {
    c.marksChange = false;
    Add(std::move(c));
  };
  add(CheckBoxControl("enable", "Enable E-Mail System Alerts", false));
  add(EditControl("recipient", "Send Alerts to:", "", kTextChars));
  add(EditControl("sender", "Alert Sender Address:", "", kTextChars));
  add(CheckBoxControl("info", "Enable Informational Alerts", true));
  add(CheckBoxControl("warning", "Enable Warning Alerts", true));
  add(CheckBoxControl("error", "Enable Error Alerts", true));
  add(CheckBoxControl("queue", "Enable Message Queue Size Alert", false));
  add(EditControl("threshold", "Queue Size Alert Threshold:", "", kTextChars));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  add(std::move(ok));
  add(ButtonControl("cancel", "Cancel"));
}

void AlertDialog::OnInit() {
  const SettingPlace place = tarsk::Place();
  const std::string recipient = RawSetting(place, tarsk::row::AlertEMailRecip).substr(0, kTextChars);
  // An empty recipient is how alerts are stored as off, and OK writes it that way.
  SetChecked("enable", !recipient.empty());
  SetText("recipient", recipient);
  SetText("sender", RawSetting(place, tarsk::row::AlertEMailSender).substr(0, kTextChars));
  SetChecked("info", config::IsYes(RawSetting(place, tarsk::row::AlertEMailSendInfo)));
  SetChecked("warning", config::IsYes(RawSetting(place, tarsk::row::AlertEMailSendWarning)));
  SetChecked("error", config::IsYes(RawSetting(place, tarsk::row::AlertEMailSendError)));
  const unsigned long threshold = Threshold(RawSetting(place, tarsk::row::AlertEMailQueueSize));
  // A threshold of 0 or unreadable text shows the queue alert as off with an empty field.
  SetChecked("queue", threshold != 0);
  SetText("threshold", threshold != 0 ? std::to_string(threshold) : std::string());
  EnableControls();
}

void AlertDialog::EnableControls() {
  const bool on = Checked("enable");
  // The enable box gates every other setting; the threshold also needs the queue box.
  for (const char* id : {"recipient", "sender", "info", "warning", "error", "queue"}) Enable(id, on);
  Enable("threshold", on && Checked("queue"));
}

void AlertDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (kind != CommandKind::kClick) return;
  if (id == "enable" || id == "queue") {
    EnableControls();
    // Turning on the queue alert while alerts are enabled forces warning alerts on.
    if (Checked("enable") && Checked("queue")) SetChecked("warning", true);
  } else if (id == "warning" && !Checked("warning") && Checked("queue")) {
    (void)port().Box(BoxRequest{"Warning alerts must be enabled to support queue size alerts", kProductTitle,
                                BoxButtons::kOk, BoxIcon::kWarning, 0});
    // Warning alerts cannot be unchecked while the queue alert is on; after the box the check is
    // restored.
    SetChecked("warning", true);
  } else if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  }
}

void AlertDialog::OnOk() {
  const SettingPlace place = tarsk::Place();
  auto text = [&](const char* id) -> std::optional<std::string> {
    std::string value = Text(id);
    // An empty field becomes nullopt, so its key is removed rather than written as empty.
    return value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
  };
  // Off writes "No"; on deletes the key, whose default is yes.
  auto level = [&](const char* id) -> std::optional<std::string> {
    return Checked(id) ? std::nullopt : std::optional<std::string>("No");
  };
  const unsigned long threshold = Threshold(Text("threshold"));
  std::vector<IniChange> changes = {
      SettingChange(place, tarsk::row::AlertEMailRecip, Checked("enable") ? text("recipient") : std::nullopt),
      SettingChange(place, tarsk::row::AlertEMailSender, text("sender")),
      SettingChange(place, tarsk::row::AlertEMailSendInfo, level("info")),
      SettingChange(place, tarsk::row::AlertEMailSendWarning, level("warning")),
      SettingChange(place, tarsk::row::AlertEMailSendError, level("error")),
      SettingChange(place, tarsk::row::AlertEMailQueueSize,
                    Checked("queue") && threshold != 0 ? std::optional<std::string>(std::to_string(threshold))
                                                       : std::nullopt),
  };
  // A refused write leaves the keys as they were; Dorvane has logged why, and the dialog has no message for it.
  (void)IniWriteProfileStrings(place.file.c_str(), changes, nullptr);
  // The dialog ends with kIdOk whether or not the write succeeded.
  EndDialog(kIdOk);
}
