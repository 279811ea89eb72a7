// "MMS Settings" of a connection: where multimedia messages received on it
// go and how it reaches the operator's multimedia centre over GPRS, written
// into the connection's section at once on OK, with the dial-up test through
// Orbell. Opened from the modem dialog and the SMSC connection dialogs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/frame/ui_port.h"
#include "shared/frame/orbell_binding.h"

struct MMSSettingsSources {
  std::function<const OrbellApi*()> orbell;               // nullptr when Orbell cannot be bound
  std::function<std::vector<std::string>()> namedModems;  // ListTAPIModems
  std::function<std::vector<std::string>()> comPorts;     // OpenableComPorts
  std::function<std::vector<std::string>()> mm7Routes;    // VASPOUT routes whose protocol is MM7
  std::function<std::vector<std::string>()> smtpAccounts; // gateway accounts with their SMTP flag
};
MMSSettingsSources RealMMSSettingsSources();

// 1 when OK wrote the keys, 0 on Cancel, a refusal, or an empty display name.
int ShowMMSSettings(UiPort& port, const std::string& displayName, MMSSettingsSources sources);

// The MM7 routes of a VASPOUT folder: its directories (not beginning ".",
// none holding a control character) whose VASP.INI [VASP] Protocol is "MM7".
std::vector<std::string> MM7RouteNames(const std::string& vaspOutFolder);

inline constexpr const char* kCOMPortWarning =
    "Warning:  Receiving MMS messages will usually not work when connecting directly to a COM port without a "
    "Windows Modem Driver.\r\n\r\nFor best results, please use Phone & Modem Options in the Windows Control Panel "
    "to define a modem driver for this modem.  Then define the modem to QivSMS using the named modem driver "
    "instead of a direct COM port reference.\r\n\r\nIf your modem does not have a modem driver, use the Windows "
    "Standard 33600bps Modem Driver.\r\n\r\nContinue defining MMS Settings using this modem as a direct COM port "
    "reference?";
