// "SMPP Connection" (DIALOG_SMPP) and its "SMPP Advanced Configuration
// Options" (DIALOG_SMPPADV): an SMPP connection's keys, tested against the
// SMSC through Corvale's bound calls before they are accepted. Run by the
// connections page with its buffer.
#pragma once

#include <string>

#include "config/pages/connection_dialog.h"
#include "config/service/libraries.h"

class SmppAdvancedDialog : public FormModel {
 public:
  // text: a display name and the pending advanced entries; rebuilt on OK.
  explicit SmppAdvancedDialog(std::string& text);
  void OnInit() override;
  void OnOk() override;
  void OnCommand(const std::string& id, CommandKind kind) override;

 private:
  std::string& text_;
  std::string name_;
  std::string entries_;
  std::string section_;
};

// The advanced keys among a connection's pending entries, in the advanced
// table's order, after its display name.
std::string SmppAdvancedText(const std::string& name, const std::string& entries);

// corvale: nullptr when Corvale is not bound: the settings are then accepted without a test.
int RunSmppDialog(UiPort& port, const CorvaleShellApi* corvale, ConnectionDialogContext context, std::string& buffer);
