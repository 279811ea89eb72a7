// The dialog a UI port shows to let the user choose one entry of a listing
// (the stand-in for the system's file dialogs): a list and OK and Cancel.
#pragma once

#include <string>
#include <vector>

#include "config/frame/form_model.h"

class ChooserDialog : public FormModel {
 public:
  ChooserDialog(std::string title, const std::vector<std::string>& entries);
  int chosen() const { return chosen_; }

  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;

 private:
  int chosen_ = -1;
};
