// What the SMSC connection dialogs (SMPP, UCP/EMI, CIMD2, HTTP) share: the
// page's buffer taken apart (test mode, display name, pending entries), the
// shown values (pending entry first, then the connection's section), the
// sender and routing groups, the display name and its "#n" numbering, the
// checks, the service stopped around a test, and the changed keys returned.
// Each kind derives from it; the connections page runs them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/frame/form_model.h"
#include "config/pages/connection_settings_string.h"
#include "config/pages/status_page.h"
#include "shared/settings/setting_table.h"

// "MMS Settings" of a display name (see ShowMMSSettings); empty: the button does nothing.
using MMSSettingsOpener = std::function<int(UiPort& port, const std::string& displayName)>;

// What a dialog is given besides the buffer.
struct ConnectionDialogContext {
  std::vector<std::string> listedNames;  // the display names of the page's items
  ServiceSources service;
  bool sslAvailable = false;
  // The gateway account names for "Route SMS to Local User:".
  std::function<std::vector<std::string>()> accounts;
  // Opened by "MMS Settings" with the display name the dialog was opened with.
  MMSSettingsOpener mmsSettings;
};
// The text stored for a key of a connection's section, empty when it is
// missing (not the row's default): what the dialogs compare their values with.
std::string StoredSetting(const std::string& section, const SettingRow& row, unsigned n = 0);

// The account file's names in file order; none when it does not open.
std::vector<std::string> GatewayAccountNames();

class ConnectionDialog : public FormModel {
 public:
  ConnectionDialog(std::string title, std::string_view prefix, ConnectionDialogContext context, std::string& buffer);

  void OnInit() override;
  void OnOk() override;
  void OnCommand(const std::string& id, CommandKind kind) override;

  // The display name built for host and port, numbered against the listed
  // names when it is not the name the dialog opened with.
  std::string NumberedName(const std::string& host, unsigned port) const;

 protected:
  // Fill the controls from the pending entries and the section.
  virtual void Fill() = 0;
  // The kind's checks after the common ones; false after RejectField.
  virtual bool CheckFields() { return true; }
  // Whether the test asks to stop a running service (HTTP never does).
  virtual bool StopsService() const { return true; }
  // The connection test; false after its message.
  virtual bool RunTest() = 0;
  // The entries, in the kind's order, through Changed().
  virtual void AppendEntries() = 0;
  // After a control's act (the kind's enabling rules).
  virtual void Command(const std::string& id, CommandKind kind) {}

  // The shown value of a key: the pending entry, else the stored one.
  std::string Shown(const SettingRow& row, unsigned n = 0) const;
  // Appends key=value when it differs (without regard to case) from the
  // value stored in the section of the new display name.
  void Changed(const SettingRow& row, const std::string& value, unsigned n = 0);
  void Changed(const SettingRow& row, const std::string& value, const std::string& storedWhenEmpty);
  // Entries appended as they are ("\tK=V..."), another dialog's result.
  void AppendRaw(const std::string& entries) { result_.AppendEntriesOf("-" + entries); }
  void Error(const std::string& text, std::string_view field);
  void Information(const std::string& text);

  // The common groups.
  void AddSenderGroup(size_t senderLimit);
  void FillSender();
  void AppendSender();
  void AddRoutingGroup();
  void FillRouting();
  void AppendRouting();
  // "OK" (the default button) and "Cancel", last.
  void AddOkCancel();
  // "Route SMS to Local User:" with "(disabled)" and the accounts.
  void AddLocalUser(const char* label);
  std::string LocalUser() const;
  void FillLocalUser();

  // The routing list's room (5000 lines; a modem's 10000).
  void set_maxRouteLines(size_t lines) { maxRouteLines_ = lines; }
  // Stored values are shown cut at this many characters.
  void set_shownChars(size_t chars) { shownChars_ = chars; }
  bool testMode() const { return testMode_; }
  bool editing() const { return !openedName_.empty(); }
  const std::string& entries() const { return entries_; }
  const std::string& openedSection() const { return section_; }
  const std::string& host() const { return host_; }
  unsigned serverPort() const { return port_; }
  const std::string& newName() const { return newName_; }
  const ConnectionDialogContext& context() const { return context_; }
  // Whether the operator routed nothing but still sends (for the receive-only rule).
  bool AnyTraffic() const { return Checked("anyTraffic"); }
  size_t RouteCount() const { return Find("routes")->rows.size(); }

 private:
  void RouteAdd();
  void RouteRemove();
  bool CheckCommon();
  bool Test();

  std::string prefix_;
  ConnectionDialogContext context_;
  std::string& buffer_;
  bool testMode_ = false;
  size_t shownChars_ = 500;
  size_t maxRouteLines_ = 5000;
  std::string openedName_;
  std::string entries_;
  std::string section_;     // of the name opened with
  std::string newSection_;  // of the name returned
  std::string host_;
  unsigned port_ = 0;
  std::string newName_;
  SettingsStringBuilder result_{""};
};
