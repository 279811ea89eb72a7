// "SMPP Server Configuration Options", opened by the Web page's "SMPP
// Options": the [SMPP] character set and TLV use and the [TARSK] enquire
// link and connection limit of the gateway's SMPP server. Written when the
// dialog ends with OK, apart from the sheet's apply.
#pragma once

#include <string>

#include "config/frame/form_model.h"

class SmppServerDialog : public FormModel {
 public:
  SmppServerDialog();
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;
};
