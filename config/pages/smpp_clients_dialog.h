// "SMPP Client Connections", opened by the status page's "View": the
// accounts connected to the gateway's SMPP server now (from the flag files
// live sessions hold; stale ones are removed by each refresh), each one's
// connections by address and kind and today's and this month's traffic;
// its statistics, its account dialog, and its suspension.
#pragma once

#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "shared/queue/status_figures.h"

class SmppClientsDialog : public FormModel {
 public:
  SmppClientsDialog();
  void OnInit() override;
  void OnTimer(unsigned id) override;
  void OnDestroy() override;
  void OnCommand(const std::string& id, CommandKind kind) override;

  // Refreshes every 5 s.
  static constexpr unsigned kRefreshTimer = 1;

 private:
  void Refresh();
  void ShowDetails();
  std::string SelectedAccount() const;
  void EditAccount();
  void Suspend();

  std::vector<SmppClient> clients_;
};

inline constexpr const char* kSuspendedText =
    "SMPP access disabled for account.\r\nCredit balance for account reset.\r\n\r\nNo more messages may be submitted "
    "by this user, but it may take up to 60 seconds to complete disconnection.\r\n\r\nTo re-enable account, edit "
    "user from SMS Users page.";
