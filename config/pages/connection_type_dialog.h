// "SMSC Connection Type" (DIALOG_SMSCTYPE): the kind of a new connection.
// Opened by the connections page's "&Add" when Corvale is bound.
#pragma once

#include "config/frame/form_model.h"

class ConnectionTypeDialog : public FormModel {
 public:
  // UCP/EMI and CIMD2 are offered only with their libraries bound.
  ConnectionTypeDialog(bool ucp, bool cimd);
  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;
  // 0 modem, 1 SMPP, 2 HTTP, 3 UCP/EMI, 4 CIMD2, -1 none chosen.
  int chosen() const { return chosen_; }

 private:
  int chosen_ = -1;
};

// Shows the dialog; the kind chosen, -1 on Cancel.
int ChooseConnectionType(UiPort& port, bool ucp, bool cimd);
