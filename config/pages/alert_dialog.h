// "Manage Alerts" of the Service page: the [TARSK] keys that decide which
// alerts the services mail and to whom. Written when the dialog ends with
// OK, apart from the sheet's apply; the sheet is not marked changed.
#pragma once

#include <string>

#include "config/frame/form_model.h"

class AlertDialog : public FormModel {
 public:
  AlertDialog();
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;

 private:
  void EnableControls();
};
