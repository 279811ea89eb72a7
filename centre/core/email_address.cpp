// Addresses, display names and the display-name index (see email_address.h).
#include "centre/core/email_address.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "outside/pavodll/pavodll.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

namespace {

// Both extractors read no further than 250 characters of the text.
constexpr size_t kMaxChars = 250;

// Any byte at or below 13 ends the line, so a tab ends it as well. For example, "a\tb <c>" reads
// as "a".
std::string FirstLine(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, kMaxChars)) {
    if (static_cast<unsigned char>(c) <= 13) break;
    out += c;
  }
  return out;
}

// The offset of the first "<" outside quotes and comments, or npos.
size_t OpeningBracket(std::string_view text) {
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c == '(') ++comment;
    else if (c == ')') comment = std::max(0, comment - 1);
    else if (c == '<' && comment == 0) return i;
  }
  return std::string_view::npos;
}

// The end of what opens at `open` (its matching close, nesting counted), or the text's end.
size_t MatchingClose(std::string_view text, size_t open, char opener, char closer) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == opener) ++depth;
    else if (text[i] == closer && --depth == 0) return i;
  }
  return text.size();
}

// With no closing character, the text from after `open` to the end is taken. For example, "<a@b"
// gives "a@b".
std::string Between(std::string_view text, size_t open, char opener, char closer) {
  const size_t close = MatchingClose(text, open, opener, closer);
  return std::string(text.substr(open + 1, close - open - 1));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// TrimEnd removes every control character as well as spaces, while TrimStart removes only spaces
// and tabs.
void TrimEnd(std::string& s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
}

void TrimStart(std::string& s) {
  size_t skip = 0;
  while (skip < s.size() && IsBlank(s[skip])) ++skip;
  s.erase(0, skip);
}

// Blanks at the end, and enclosing pairs, again and again.
void StripPairs(std::string& s) {
  static constexpr std::array<std::pair<char, char>, 5> kPairs = {
      {{'"', '"'}, {'\'', '\''}, {'<', '>'}, {'(', ')'}, {'[', ']'}}};
  for (bool changed = true; changed;) {
    changed = false;
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
    for (auto [open, close] : kPairs) {
      if (s.size() >= 2 && s.front() == open && s.back() == close) {
        s = s.substr(1, s.size() - 2);
        changed = true;
        break;
      }
    }
  }
}

// A leading "\"...\"" quoting left by some mailers, then a leading \"...\".
void StripEscapedQuotes(std::string& s) {
  if (s.rfind("\"\\\"", 0) == 0) {
    const size_t end = s.find("\\\"\"", 3);
    if (end != std::string::npos) s = s.substr(3, end - 3) + s.substr(end + 3);
  }
  if (s.rfind("\\\"", 0) == 0) {
    const size_t end = s.find("\\\"", 2);
    if (end != std::string::npos) s = s.substr(2, end - 2) + s.substr(end + 2);
  }
}

}  // namespace

// Two branches. When a "<" lies outside quotes and comments, the text between it and its match is
// the address. Otherwise the loop below builds the address.
std::string ExtractEMailAddress(std::string_view text) {
  const std::string line = FirstLine(text);
  std::string out;
  if (const size_t open = OpeningBracket(line); open != std::string::npos) {
    out = Between(line, open, '<', '>');
  } else {
    // No bracket outside quotes: the first comment outside braces goes, a
    // bracket outside braces is the address.
    int braces = 0;
    bool commentGone = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // The braces themselves are copied too, along with everything between them, even "(" and
      // "<".
      if (c == '{') ++braces;
      else if (c == '}') braces = std::max(0, braces - 1);
      if (braces != 0) {
        out += c;
      } else if (c == '(' && !commentGone) {
        commentGone = true;
        // Jumping to the matching ")" lets the loop's ++i step past it. An unmatched "(" drops the
        // rest of the line.
        i = MatchingClose(line, i, '(', ')');
      } else if (c == '<') {
        out = Between(line, i, '<', '>');
        break;
      } else {
        out += c;
      }
    }
    TrimEnd(out);
    TrimStart(out);
  }
  StripPairs(out);
  StripEscapedQuotes(out);
  return out;
}

// When a bracket is found, the name is whatever remains once the <...> part is erased. For
// example, "\"Doe, John\" <j@x>" becomes "Doe, John" after trimming and pair stripping. Otherwise
// the first parenthesis outside braces supplies the name. A text with neither is returned whole,
// so "j@x" names itself.
std::string ExtractEMailName(std::string_view text) {
  std::string name = FirstLine(text);
  if (const size_t open = OpeningBracket(name); open != std::string::npos) {
    const size_t close = MatchingClose(name, open, '<', '>');
    // An unmatched "<" erases everything from it to the end.
    name.erase(open, close == name.size() ? std::string::npos : close - open + 1);
  } else {
    int braces = 0;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '{') ++braces;
      else if (name[i] == '}') braces = std::max(0, braces - 1);
      else if (name[i] == '(' && braces == 0) {
        name = Between(name, i, '(', ')');
        break;
      }
    }
  }
  TrimEnd(name);
  TrimStart(name);
  StripPairs(name);
  return name;
}

namespace {

// An account name that IsSafePathPart refuses gives an empty path, which both callers treat as
// failure.
std::string NameIndexPath(std::string_view account) {
  if (!IsSafePathPart(account)) return {};
  return GetUsersDirectory(account) + "EMNAME";
}

// The handle is closed when the Index leaves scope, on every return path. The callers reset it to
// null after a failed open, so only a handle that was actually opened or created is closed.
struct Index {
  IndexFileHandle handle = nullptr;
  ~Index() {
    if (handle) IndexFileClose(handle);
  }
};

}  // namespace

bool AddEMailName(std::string_view account, std::string_view address, std::string_view name) {
  const std::string path = NameIndexPath(account);
  if (path.empty() || address.empty()) return false;
  Index index;
  // When the index cannot be opened, its directory is created, and then the index itself.
  if (IndexFileOpen(path.c_str(), &index.handle, PAVO_FILE_READWRITE) == 0) {
    index.handle = nullptr;
    if (!CreateDirectoryPath(path) ||
        IndexFileCreate(path.c_str(), kIndexRecordSize, kIndexKeyLength, &index.handle) == 0)
      return false;
  }
  // The record starts zero-filled, with the address key at offset 0 and the name at offset 256. At
  // most kIndexRecordSize - 257 name bytes are copied, so the record's last byte stays zero and
  // the stored name always ends in a zero.
  std::array<char, kIndexRecordSize> record{};
  // A longer address is cut to kIndexKeyLength, so two addresses that agree up to that length
  // share a key.
  std::memcpy(record.data(), address.data(), std::min<size_t>(address.size(), kIndexKeyLength));
  std::memcpy(record.data() + 256, name.data(), std::min<size_t>(name.size(), kIndexRecordSize - 257));
  return IndexFileInsertRecord(index.handle, record.data(), record.size()) != 0;
}

std::optional<std::string> FindEMailName(std::string_view account, std::string_view address) {
  const std::string path = NameIndexPath(account);
  if (path.empty() || address.empty()) return std::nullopt;
  Index index;
  if (IndexFileOpen(path.c_str(), &index.handle, PAVO_FILE_READ) == 0) {
    index.handle = nullptr;
    return std::nullopt;
  }
  std::array<char, kIndexRecordSize> record{};
  // The key is cut the same way AddEMailName cuts it, so a long address finds the record that was
  // stored for it.
  const std::string key(address.substr(0, kIndexKeyLength));
  if (IndexFileFindRecord(index.handle, key.c_str(), record.data(), record.size()) == 0) return std::nullopt;
  // The name runs to its first zero byte, bounded by the space after offset 256.
  return std::string(record.data() + 256, strnlen(record.data() + 256, kIndexRecordSize - 256));
}
