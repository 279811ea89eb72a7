// The operators' GPRS presets (see operator_presets.h).
#include "outside/dorvane/operator_presets.h"

#include <cstring>
#include <fstream>

#include "outside/dorvane/dorvane.h"

// Reads the presets file from the program directory, one preset per line with tab-separated
// fields; a file that cannot be opened gives an empty list.
std::vector<OperatorPreset> ReadOperatorPresets() {
  std::vector<OperatorPreset> presets;
  std::ifstream in(GetRealProgramDirectory() + kOperatorPresetsFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing carriage return so CRLF files split the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    // Splits on every tab and keeps empty fields: "a\t\tb" gives "a", "" and "b".
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // Fields after the sixth are ignored.
    if (fields.size() < 6 || fields[0].empty()) continue;  // a line that is not a preset
    presets.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
  }
  return presets;
}

// Reads and parses the whole file only to learn whether it holds at least one preset.
int OperatorSettingsListAvailable() { return ReadOperatorPresets().empty() ? 0 : 1; }

int ChooseOperatorSettings(void* parentWindow, char* accessPoint, char* login, char* password, char* wapGateway,
                           char* mmsServerUrl) {
  // Nothing picked: the outputs are left empty rather than undefined.
  char* outs[] = {accessPoint, login, password, wapGateway, mmsServerUrl};
  for (char* out : outs)
    if (out != nullptr) out[0] = '\0';
  // parentWindow is taken as an OperatorSettingsChooser; without it or its choose callback, 0 is
  // returned.
  const auto* chooser = static_cast<const OperatorSettingsChooser*>(parentWindow);
  if (chooser == nullptr || chooser->choose == nullptr) return 0;
  const std::vector<OperatorPreset> presets = ReadOperatorPresets();
  std::vector<std::string> names;
  for (const OperatorPreset& p : presets) names.push_back(p.name);
  // The callback sees names in file order and returns an index; when there are no presets it is
  // not called.
  const int picked = names.empty() ? -1 : chooser->choose(chooser->context, names);
  if (picked < 0 || picked >= static_cast<int>(presets.size())) return 0;
  const OperatorPreset& p = presets[static_cast<size_t>(picked)];
  const std::string* values[] = {&p.accessPoint, &p.login, &p.password, &p.wapGateway, &p.mmsServerUrl};
  // Only non-null outputs are written.
  for (size_t i = 0; i < 5; ++i) {
    if (outs[i] == nullptr) continue;
    const size_t n = std::min(values[i]->size(), kOperatorSettingSize - 1);  // cut to the 104-byte texts
    std::memcpy(outs[i], values[i]->data(), n);
    outs[i][n] = '\0';
  }
  return 1;
}
