// "Edit User" and "Statistics": the dialogs of one gateway account, opened by
// the SMS Users page and by the SMPP clients dialog with the account file
// their caller holds open. The account dialog stores what it edits when it
// ends with OK (the record through the shared account edits, then the credit
// and the routing key), so a refused rename leaves it open and nothing changed.
#pragma once

#include <functional>
#include <string>

#include "config/frame/form_model.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"

class AccountDialog : public FormModel {
 public:
  // record: the account as stored (a name of "" for a new one). keepName:
  // the record keeps its name whatever is typed (the clients dialog's edit).
  AccountDialog(SMSUserFileHandle file, const GatewayUserRecord& record, bool keepName = false);
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;
  void OnOk() override;
  // The record as stored by OK.
  const GatewayUserRecord& record() const { return record_; }

 private:
  void EnableControls();
  bool Refuse(const char* id, const std::string& text);

  SMSUserFileHandle file_;
  GatewayUserRecord record_;
  std::string storedName_;
  bool keepName_;
  bool defaultsSet_ = false;
};

// The account's statistics: a line per day with messages and per month's
// total, the last line selected. A connection's come from its counter files
// (the second form: the file of each year).
class StatisticsDialog : public FormModel {
 public:
  explicit StatisticsDialog(std::string account);
  explicit StatisticsDialog(std::function<std::string(int year)> fileOfYear);
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;

 private:
  std::function<std::string(int year)> fileOfYear_;
};

// The web menu entries and the record's byte for each (0xB0 + index).
inline constexpr const char* kWebMenuOptions[] = {"All Options Enabled", "Text SMS Only", "SMS, MMS Only",
                                                  "SMS, WAP Multimedia Only", "SMS, MMS, WAP MM Only"};
