// Address patterns (see pattern_match.h).
#include "centre/core/pattern_match.h"

#include <cstdio>
#include <string>

namespace {

// A literal after "*" longer than this is searched for by its first 499 characters only.
constexpr size_t kMostLiteral = 499;

bool Result(const char* what, std::string_view pattern, std::string_view text, bool match) {
  std::fprintf(stderr, "CheckPatternMatch:  %s - patternString=%.*s - inString=%.*s\r\n", what,
               static_cast<int>(pattern.size()), pattern.data(), static_cast<int>(text.size()), text.data());
  return match;
}

}  // namespace

bool CheckPatternMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  // No backtracking: "a*c" against "abcbc" jumps to the first "c", and the leftover "bc" fails the
  // match.
  while (p < pattern.size() && t < text.size()) {
    const char c = pattern[p];
    // "?" takes any single character but never an empty rest, so "abc*" against "abc" leaves "*"
    // unread and fails.
    if (c == '?') {
      ++p;
      ++t;
    } else if (c == '*') {
      ++p;
      const size_t end = pattern.find_first_of("*?", p);
      const std::string_view literal =
          pattern.substr(p, std::min((end == std::string_view::npos ? pattern.size() : end) - p, kMostLiteral));
      if (literal.empty()) return Result("Found Match1", pattern, text, true);
      const size_t at = text.find(literal, t);
      if (at == std::string_view::npos) return Result("No Match", pattern, text, false);
      // Only the position moves here; the literal is then compared character by character on the
      // next passes.
      t = at;
    } else if (c == text[t]) {
      ++p;
      ++t;
    } else {
      break;
    }
  }
  const bool match = p == pattern.size() && t == text.size();
  return Result(match ? "Found Match2" : "No Match", pattern, text, match);
}
