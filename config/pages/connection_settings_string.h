// A connection's list item on the connections page: its display name and the
// pending Key=Value changes its dialog returned, tab-separated, until Apply
// writes them. Read and built by the connections page and the connection
// dialogs; the browser only ever sees the display name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The page's buffer for one item: 32,767 characters and the NUL.
inline constexpr size_t kSettingsStringChars = 32767;
// The texts a field holding a tab, CR, LF or NUL and a result past the buffer are refused with.
inline constexpr const char* kInvalidCharacter = "Invalid character in field";
inline constexpr const char* kMaximumEntries = "Maximum entries in list";

struct SettingsEntry {
  std::string key;
  std::string value;  // empty: the key is deleted
};

// The display name (up to the first tab) and the entries after it ("" or "\tK=V...").
struct SplitItem {
  std::string name;
  std::string entries;
};
SplitItem SplitSettingsString(std::string_view item);

// Every entry in order; only the first "=" of an entry separates key and
// value (an entry without "=" is a key with an empty value).
std::vector<SettingsEntry> SettingsEntries(std::string_view entries);

// The first entry whose key is key (without regard to case); an empty value
// counts as found. value is cleared first.
bool GetPendingSetting(std::string_view entries, std::string_view key, std::string& value);

// True when the text holds a tab, CR, LF or NUL, any of which would break the
// item's entries (or the file's lines) apart.
bool HasFieldBreak(std::string_view text);

// Builds a result: the display name, then the entries appended in order.
class SettingsStringBuilder {
 public:
  explicit SettingsStringBuilder(std::string name) : text_(std::move(name)) {}
  void Append(std::string_view key, std::string_view value);
  // Everything after the first tab of another string (the advanced dialog's entries).
  void AppendEntriesOf(std::string_view item);
  const std::string& text() const { return text_; }
  // Whether the result fits the page's buffer; a result that does not is refused, never cut.
  bool Fits() const { return text_.size() <= kSettingsStringChars; }

 private:
  std::string text_;
};
