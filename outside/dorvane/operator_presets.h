// The operators' GPRS presets the configuration program's "Lookup Operator
// Settings" offers: read from OPERATORS.TXT in the program folder (one line
// per operator: name, access point, login, password, WAP gateway address,
// multimedia server URL, separated by tabs; "#" starts a comment line).
// ChooseOperatorSettings' parentWindow is an OperatorSettingsChooser here.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kOperatorPresetsFile = "OPERATORS.TXT";

struct OperatorPreset {
  std::string name, accessPoint, login, password, wapGateway, mmsServerUrl;
};
// The presets of the file in the program folder; none when it is missing.
std::vector<OperatorPreset> ReadOperatorPresets();

// What stands in for the parent window: the caller's modal chooser, given
// the operators' names, answering the index picked or -1.
struct OperatorSettingsChooser {
  int (*choose)(void* context, const std::vector<std::string>& names);
  void* context;
};
