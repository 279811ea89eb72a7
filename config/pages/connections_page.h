// The "SMSC" page ("Modems" without Corvale): the list of the gateway's
// connections ([TARSK] Modem<n>), each carrying its pending changes until
// Apply writes them and removes the sections of connections gone; the type
// chooser, the connection dialogs and the tests; the live status lines.
// Made by the sheet's page rows; tests give it fake sources.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/frame/config_page.h"
#include "config/pages/status_page.h"
#include "shared/frame/orbell_binding.h"

// The kinds DIALOG_SMSCTYPE offers, numbered as it returns them.
enum class ConnectionKind : int { kModem = 0, kSmpp = 1, kHttp = 2, kUcp = 3, kCimd = 4 };
// The kinds of a list item by its prefix; -1 for a modem or IP modem.
int ConnectionKindOf(const std::string& item);

struct ConnectionSources {
  ServiceSources service;
  bool corvale = false;  // bound at start: the page is "SMSC" and offers the type chooser
  bool brevik = false;
  bool talvorn = false;
  // Orbell's table, nullptr when it cannot be bound.
  std::function<const OrbellApi*()> orbell;
  // How long the modem test waits for the modem to be free.
  uint32_t modemWaitSeconds = 60;
  // The connection dialog of a kind with the page's buffer and the listed
  // display names: >0 OK (the new item text left in buffer), 0 Cancel, -1 it cannot run.
  std::function<int(FormModel& page, ConnectionKind kind, std::string& buffer, const std::vector<std::string>& names)>
      connectionDialog;
  // The routing dialog of modems and IP modems, same contract.
  std::function<int(FormModel& page, std::string& buffer)> routingDialog;
  // The add-modem dialog: >0 with the new item text in buffer.
  std::function<int(FormModel& page, std::string& buffer)> addModemDialog;
  // The connection statistics of a display name.
  std::function<void(FormModel& page, const std::string& name)> statistics;
  // The modem self-test: true when the modem works.
  std::function<bool(FormModel& page, const std::string& name, const std::string& pin)> testModem;
};
ConnectionSources RealConnectionSources();

std::unique_ptr<ConfigPage> MakeConnectionsPage(ConnectionSources sources);
std::unique_ptr<FormModel> MakeConnectionsPage();

// The texts of the page that tests and other pages compare.
inline constexpr const char* kNoConnectionsText =
    "No SMSC connections are currently defined.  Please select the button below to define an SMS-compatible modem or "
    "direct SMSC connection.";
inline constexpr const char* kNoConnectionsQuestion =
    "No SMSC connections or modems are defined.  SMS Gateway will be inactive.\r\n\r\nContinue?";
