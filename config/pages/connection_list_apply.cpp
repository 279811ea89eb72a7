// The connections page's apply (see connection_list_apply.h).
#include "config/pages/connection_list_apply.h"

#include "config/pages/connection_settings_string.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/section_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Keys 1 to this are always visited, gaps included.
constexpr unsigned kAlwaysVisited = 201;

// Sections whose connection is gone are removed; "IPModem - " ones are kept
// (added by hand, nothing here would bring them back).
constexpr std::string_view kOwnedPrefixes[] = {"HTTP - ", "SMPP - ", "UCP - ", "CIMD - ", "Modem - "};

}  // namespace

// Keys 1 to kAlwaysVisited are read even across gaps. Past that, the first empty key ends the
// read. Empty values are skipped, so the list has no holes.
std::vector<std::string> ReadConnectionList(size_t limit) {
  const SettingPlace place = tarsk::Place();
  std::vector<std::string> items;
  for (unsigned n = 1;; ++n) {
    std::string value = RawSetting(place, tarsk::row::Modem, n);
    if (value.empty() && n > kAlwaysVisited) break;
    if (value.size() > limit) value.resize(limit);
    if (!value.empty()) items.push_back(std::move(value));
  }
  return items;
}

// The loop covers at least keys 1..201 and every item. Past that, it continues while the previous
// index wrote or deleted something. Example: with 3 items and Modem1..Modem5 stored, keys 1-3 are
// rewritten and keys 4-5 deleted. The scan stops after key 201, unless key 201 itself had
// something to write or delete.
ListApplyResult ApplyConnectionList(const std::vector<std::string>& items) {
  const SettingPlace place = tarsk::Place();
  std::vector<IniChange> changes;
  std::vector<std::string> names;
  names.reserve(items.size());
  bool stillWriting = true;
  for (unsigned i = 1; i <= kAlwaysVisited || stillWriting || i <= items.size(); ++i) {
    stillWriting = false;
    if (i <= items.size()) {
      const SplitItem item = SplitSettingsString(items[i - 1]);
      if (!item.entries.empty()) {
        const std::string section = ConnectionSectionName(item.name);
        // An empty pending value becomes nullopt, a delete of that key in the item's section.
        for (SettingsEntry& e : SettingsEntries(item.entries)) {
          changes.push_back(IniChange{section, std::move(e.key),
                                      e.value.empty() ? std::nullopt : std::optional<std::string>(std::move(e.value))});
        }
      }
      // Modem<i> gets the bare display name; the pending entries go only into the section.
      changes.push_back(SettingChange(place, tarsk::row::Modem, item.name, i));
      names.push_back(item.name);
      stillWriting = true;
    } else if (!RawSetting(place, tarsk::row::Modem, i).empty()) {
      changes.push_back(SettingChange(place, tarsk::row::Modem, std::nullopt, i));
      stillWriting = true;
    }
  }
  // A section with an owned prefix whose connection is no longer among the names is dropped
  // through an IniChange with no key and no value. The modem section prefix is stripped before the
  // comparison, because the list holds a modem by its bare name.
  for (const std::string& section : IniGetSectionNames(place.file.c_str())) {
    std::string name = UnescapeSectionName(section);
    bool owned = false;
    for (std::string_view p : kOwnedPrefixes) owned = owned || TextStartsWithNoCase(name, p);
    if (!owned) continue;
    if (TextStartsWithNoCase(name, kModemSectionPrefix)) name.erase(0, kModemSectionPrefix.size());
    bool listed = false;
    for (const std::string& n : names) listed = listed || TextEqualsNoCase(n, name);
    if (!listed) changes.push_back(IniChange{section, std::nullopt, std::nullopt});
  }
  ListApplyResult result;
  // All changes go in one write. On failure the items come back with their pending entries, so the
  // next Apply writes them again.
  result.written = IniWriteProfileStrings(place.file.c_str(), changes, nullptr) != 0;
  result.items = result.written ? std::move(names) : items;
  return result;
}
