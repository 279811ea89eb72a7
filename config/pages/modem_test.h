// The configuration program's modem self-test: opens a modem by whatever
// its name implies (an IP modem, a "COMn:" port, a named modem of the by-id
// folder), finds a rate, resets a modem that does not answer, and runs the
// AT-command script that proves it can send SMS, every outcome in a box.
// Used by the connections page's Test and the add-modem dialog; the modem
// lists of the modem dialogs come from here too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/frame/ui_port.h"

// The whole test with its boxes; true when the modem passed. A PIN other
// than digits is refused before anything is sent.
[[nodiscard]] bool TestModem(UiPort& port, const std::string& name, const std::string& pin);

// The named modems (the entries of the by-id folder); a missing folder is an empty list.
std::vector<std::string> ListTAPIModems();
// "COM%u:" of every mapped port that opens for this program alone: 1 to 50
// always, above 50 until the first that does not.
std::vector<std::string> OpenableComPorts();

// A PIN is digits only (it goes into an AT command); an empty one is no PIN.
bool IsValidPin(std::string_view pin);
inline constexpr const char* kInvalidPinText = "The modem PIN may contain digits only.";
