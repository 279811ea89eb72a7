// The SMPP server's options (see smpp_server_dialog.h).
#include "config/pages/smpp_server_dialog.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "config/pages/settings_write.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Width of both edit fields, passed to each EditControl.
constexpr size_t kFieldChars = 49;
// Corvale reads [SMPP] SMSCCharset through its own table; this is the key as
// the dialog writes it.
constexpr SettingRow kSmscCharset{"SMSCCharset", ""};
// Index i here pairs with kCharsetValues[i]; OnInit and OnOk both depend on that pairing and on
// there being exactly three entries.
constexpr const char* kCharsetItems[] = {"Default", "IA5 (GSM)", "iso-8859-1 (Latin)"};
// The stored value of each entry; "Default" deletes the key.
constexpr const char* kCharsetValues[] = {nullptr, "IA5", "iso-8859-1"};

// Corvale's settings file, section [SMPP]. The TLV and charset keys go here, and the two numeric
// keys go to tarsk::Place().
SettingPlace SmppPlace() { return SettingPlace{SMSIniGetFilename(), "SMPP"}; }

// An empty field becomes nullopt, so its key is removed and the next OnInit shows the default
// again.
std::optional<std::string> TextOrDelete(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

SmppServerDialog::SmppServerDialog() : FormModel("SMPP Server Configuration Options") {
  // Every control of the dialog is added with marksChange off.
  auto add = [&](Control c) {
    c.marksChange = false;
    Add(std::move(c));
  };
  add(CheckBoxControl("useTLV", "Use TLV parameters for port numbers and segmentation", false));
  add(ComboBoxControl("charset", "SMSC Character Set:",
                      std::vector<std::string>(std::begin(kCharsetItems), std::end(kCharsetItems))));
  add(EditControl("enquireLink", "Enquire Link Timeout:", "", kFieldChars));
  add(EditControl("maxConnections", "Max Connections Per Client:", "", kFieldChars));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  add(std::move(ok));
  add(ButtonControl("cancel", "Cancel"));
}

void SmppServerDialog::OnInit() {
  const SettingPlace smpp = SmppPlace();
  const SettingPlace place = tarsk::Place();
  // The link rows' default ("No") is the links'; the server's box is off unless the key says yes.
  SetChecked("useTLV", config::IsYes(RawSetting(smpp, SettingRow{smpp_row::useTLV.key, ""})));
  const std::string charset = RawSetting(smpp, kSmscCharset);
  // Index 0 (Default) stays selected when the key is missing or matches neither value. The
  // comparison ignores case, so a stored "ia5" selects "IA5 (GSM)".
  int selected = 0;
  for (int i = 1; i < 3; ++i)
    if (CompareTextNoCase(charset.c_str(), kCharsetValues[i]) == 0) selected = i;
  At("charset").selected = selected;
  At("charset").value = kCharsetItems[selected];
  const std::string enquire = RawSetting(place, SettingRow{tarsk::row::SMPPServerEnquireLink.key, ""});
  // A missing or empty key shows 120.
  SetText("enquireLink", enquire.empty() ? "120" : enquire);
  // strtol yields 0 for an empty, non-numeric or zero value, and each of these shows 4: a stored
  // "abc" displays as 4.
  const long connections =
      std::strtol(RawSetting(place, SettingRow{tarsk::row::SMPPServerMaxConnectionsPerUser.key, ""}).c_str(), nullptr, 10);
  SetText("maxConnections", std::to_string(connections == 0 ? 4 : connections));
}

void SmppServerDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (kind != CommandKind::kClick) return;
  if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  }
}

void SmppServerDialog::OnOk() {
  // The values are written as typed; a line break would start another line of the file.
  for (const char* id : {"enquireLink", "maxConnections"}) {
    // Both fields are checked before anything is written, so a rejected field leaves every key
    // untouched.
    if (HoldsControlCharacter(Text(id))) {
      RejectField(id, kControlCharacterText, kProductTitle);
      return;
    }
  }
  const SettingPlace smpp = SmppPlace();
  const SettingPlace place = tarsk::Place();
  const int selected = At("charset").selected;
  // Index 0, or anything outside 1..2, gives nullptr, and the key is deleted rather than written.
  const char* charset = selected > 0 && selected < 3 ? kCharsetValues[selected] : nullptr;
  const std::vector<IniChange> changes = {
      SettingChange(smpp, smpp_row::useTLV, Checked("useTLV") ? std::optional<std::string>("Yes") : std::nullopt),
      SettingChange(smpp, kSmscCharset, charset ? std::optional<std::string>(charset) : std::nullopt),
      SettingChange(place, tarsk::row::SMPPServerEnquireLink, TextOrDelete(Text("enquireLink"))),
      SettingChange(place, tarsk::row::SMPPServerMaxConnectionsPerUser, TextOrDelete(Text("maxConnections"))),
  };
  // On a failed write the dialog stays open with its values as typed.
  if (!WriteSettingChanges(*this, place.file, changes)) return;
  EndDialog(kIdOk);
}
