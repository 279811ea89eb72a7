// Matching a failure code against a reject-code list.
#include "gateway/links/reject_list.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/text/text_util.h"

namespace {

// Strips only spaces and tabs.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  // The <= also reads the piece after a trailing separator; empty pieces are dropped, so "1,,2;"
  // gives "1" and "2".
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string_view::npos) end = list.size();
    std::string item = Trim(list.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

bool IsLinkOwnFailure(int code) { return code == -1 || code == -2 || code == -3; }

}  // namespace

bool CodeInRejectList(std::string_view list, int code, const RejectListForm& form) {
  bool hex = form.form == CodeForm::Hexadecimal;
  char text[16];
  // Renders the code as the list spells it, e.g. 255 in hexadecimal form is "FF".
  snprintf(text, sizeof text, hex ? "%X" : "%u", static_cast<unsigned>(code));
  for (const std::string& raw : SplitList(list)) {
    std::string_view item = raw;
    // A kept code skips "All" but may still match an explicit item later in the list.
    if (TextEqualsNoCase(item, "All")) {
      bool kept = IsLinkOwnFailure(code) ||
                  std::find(form.keptFromAll.begin(), form.keptFromAll.end(), code) != form.keptFromAll.end();
      if (!kept) return true;
      continue;
    }
    if (hex) {
      if (TextStartsWithNoCase(item, "0x")) item.remove_prefix(2);
      while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
    }
    if (TextEqualsNoCase(item, text)) return true;
  }
  return false;
}

// Uses the default form: decimal, with an empty keptFromAll.
bool DecimalCodeInList(std::string_view list, int code) { return CodeInRejectList(list, code, {}); }
