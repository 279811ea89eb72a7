// The connection list item's text (see connection_settings_string.h).
#include "config/pages/connection_settings_string.h"

#include "shared/text/text_util.h"

SplitItem SplitSettingsString(std::string_view item) {
  const size_t tab = item.find('\t');
  // With no tab, the whole text is the name. Otherwise the entries keep their leading tab.
  if (tab == std::string_view::npos) return {std::string(item), {}};
  return {std::string(item.substr(0, tab)), std::string(item.substr(tab))};
}

// Example: "\tA=1\tB=x=y" gives {A,"1"} and {B,"x=y"}. Text without a leading tab is split the
// same way, its first segment also being an entry.
std::vector<SettingsEntry> SettingsEntries(std::string_view entries) {
  std::vector<SettingsEntry> out;
  if (!entries.empty() && entries.front() == '\t') entries.remove_prefix(1);
  else if (entries.empty()) return out;
  while (true) {
    const size_t tab = entries.find('\t');
    const std::string_view entry = entries.substr(0, tab);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) out.push_back({std::string(entry), {}});
    else out.push_back({std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))});
    if (tab == std::string_view::npos) break;
    entries.remove_prefix(tab + 1);
  }
  return out;
}

bool GetPendingSetting(std::string_view entries, std::string_view key, std::string& value) {
  value.clear();
  for (SettingsEntry& e : SettingsEntries(entries)) {
    if (TextEqualsNoCase(e.key, key)) {
      value = std::move(e.value);
      return true;
    }
  }
  return false;
}

bool HasFieldBreak(std::string_view text) {
  // The length 4 makes the set include the NUL. A plain C string literal would end at it.
  return text.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string_view::npos;
}

void SettingsStringBuilder::Append(std::string_view key, std::string_view value) {
  text_ += '\t';
  text_ += key;
  text_ += '=';
  text_ += value;
}

// Text without a tab adds nothing. AppendRaw prefixes "-" so that the tab starting its entries is
// kept.
void SettingsStringBuilder::AppendEntriesOf(std::string_view item) {
  const size_t tab = item.find('\t');
  if (tab != std::string_view::npos) text_ += item.substr(tab);
}
