// "View Log Files" of the status page: a modal chooser over the log folder
// with the filters of the system's file dialog, the chosen file shown as
// plain text in a new tab. The browser names a listed entry, never a path.
#pragma once

#include <string>
#include <vector>

#include "config/frame/form_model.h"

class LogChooser : public FormModel {
 public:
  LogChooser();
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;
  // The full path of the chosen file, or empty.
  const std::string& chosen() const { return chosen_; }

 private:
  void List();
  void ShowNames();
  std::vector<std::string> names_;
  std::string chosen_;
};

// Shows the chooser; the chosen file opens through the port.
void ChooseAndShowLog(UiPort& port);
