// ExtraParms reading and building, the concatenation element of a user data
// header and the wildcard matchers. Used by the SMPP library, the links, the
// inbound sink and the routing tables; none of it keeps state.
#include "shared/queue/extra_parms.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "codec/hex.h"
#include "codec/udh.h"
#include "shared/text/text_util.h"

namespace {

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
  // An empty `what` matches at `from` itself when that lies within the text.
  if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    if (TextEqualsNoCase(text.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// What each escape stands for. Upper-case digits only: a stored text's "%3b"
// was never written by us and stays as it is.
struct Escape {
  char plain;
  char code[2];
};
// EscapeAt compares both digits exactly, so only these seven upper-case codes are undone.
constexpr Escape kEscapes[] = {{';', {'3', 'B'}},  {'=', {'3', 'D'}}, {'\r', {'0', 'D'}}, {'\n', {'0', 'A'}},
                               {' ', {'2', '0'}},  {'\t', {'0', '9'}}, {'%', {'2', '5'}}};

// The character the escape starting at `at` stands for; nullptr when none does.
const Escape* EscapeAt(std::string_view text, size_t at) {
  if (at + 3 > text.size() || text[at] != '%') return nullptr;
  for (const Escape& e : kEscapes) {
    if (text[at + 1] == e.code[0] && text[at + 2] == e.code[1]) return &e;
  }
  return nullptr;
}

const Escape* EscapeOf(char c) {
  for (const Escape& e : kEscapes) {
    if (e.plain == c) return &e;
  }
  return nullptr;
}

// Calls fn(name, value) for each "name=value" item; fn returns true to stop.
template <typename Fn>
void ForEachItem(std::string_view parms, Fn fn) {
  // pos may equal size, so an empty item after a final ";" is still visited. Items without "=" are
  // skipped.
  size_t pos = 0;
  while (pos <= parms.size()) {
    size_t end = parms.find(';', pos);
    if (end == std::string_view::npos) end = parms.size();
    std::string_view item = parms.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      std::string_view value = item.substr(eq + 1);
      while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
      // Names are trimmed on both sides but values only at the front, so trailing blanks stay part
      // of a value.
      if (fn(TrimBlanks(item.substr(0, eq)), value)) return;
    }
    if (end == parms.size()) break;
    pos = end + 1;
  }
}

}  // namespace

// The blank rule applies only to the first character. A "%" is escaped only when the next two
// characters would read as an escape: "%3B" becomes "%253B", while "%x" stays as it is.
std::string EscapeExtraParm(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool escape = c == ';' || c == '=' || c == '\r' || c == '\n' || (i == 0 && IsBlank(c)) ||
                        (c == '%' && EscapeAt(value, i) != nullptr);
    const Escape* e = escape ? EscapeOf(c) : nullptr;
    if (e == nullptr) {
      out += c;
      continue;
    }
    out += '%';
    out.append(e->code, 2);
  }
  return out;
}

// A single left-to-right pass that skips an escape's two digits, so "%253B" gives "%3B", not ";".
std::string UnescapeExtraParm(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const Escape* e = EscapeAt(value, i);
    if (e == nullptr) {
      out += value[i];
    } else {
      out += e->plain;
      i += 2;
    }
  }
  return out;
}

// The first item with the name wins. The cut comes after unescaping, so limit counts plain
// characters.
std::string GetExtraParm(std::string_view parms, std::string_view name, size_t limit, bool* found) {
  std::string result;
  bool hit = false;
  ForEachItem(parms, [&](std::string_view itemName, std::string_view value) {
    if (!TextEqualsNoCase(itemName, name)) return false;
    result = UnescapeExtraParm(value).substr(0, limit);
    hit = true;
    return true;
  });
  if (found) *found = hit;
  return result;
}

bool HasExtraParm(std::string_view parms, std::string_view name) {
  bool found = false;
  // A limit of 0 asks for `found` alone.
  GetExtraParm(parms, name, 0, &found);
  return found;
}

std::vector<std::pair<std::string, std::string>> SplitExtraParms(std::string_view parms, size_t limit) {
  std::vector<std::pair<std::string, std::string>> items;
  ForEachItem(parms, [&](std::string_view name, std::string_view value) {
    // Empty names are dropped; duplicate names are kept, in order.
    if (!name.empty()) items.emplace_back(std::string(name), UnescapeExtraParm(value).substr(0, limit));
    return false;
  });
  return items;
}

bool AppendExtraParm(std::string& parms, std::string_view name, std::string_view value, size_t limit) {
  if (!parms.empty()) parms += "; ";
  parms.append(name);
  parms += '=';
  parms += EscapeExtraParm(value);
  // The name is appended unescaped.
  return CutExtraParms(parms, limit);
}

bool JoinExtraParms(std::string& parms, std::string_view items, size_t limit) {
  if (!items.empty()) {
    if (!parms.empty()) parms += "; ";
    parms.append(items);
  }
  return CutExtraParms(parms, limit);
}

// When an escape starts one or two characters before the cut, the cut moves back to its "%".
// Example: with limit 10 and "%3B" at 9..11, back 1 finds it and the text is cut to 9. The back <=
// cut test keeps the index from going below 0.
bool CutExtraParms(std::string& parms, size_t limit) {
  if (parms.size() <= limit) return true;
  size_t cut = limit;
  for (size_t back = 1; back <= 2 && back <= cut; ++back) {
    if (EscapeAt(parms, cut - back) != nullptr) {
      cut -= back;
      break;
    }
  }
  parms.resize(cut);
  return false;
}

int GetUDHConcatInfo(std::string_view udhHex, unsigned* reference, unsigned* count, unsigned* sequence) {
  unsigned ref = 0, total = 0, seq = 0;
  // The header as far as its digits go, its length octet cut to 149; an odd
  // last digit is the high nibble of a last octet.
  constexpr size_t kMaxHeader = 149;
  std::vector<uint8_t> header;
  if (udhHex.size() >= 2 && IsHexDigit(udhHex[0]) && IsHexDigit(udhHex[1])) {
    // The length octet sets how many octets to take. "05" takes 5, and "FF" (255) is cut to 149.
    const size_t udhl = std::min<size_t>(HexDigitValue(udhHex[0]) * 16 + HexDigitValue(udhHex[1]), kMaxHeader);
    header.push_back(static_cast<uint8_t>(udhl));
    for (size_t i = 0; i < udhl; ++i) {
      const size_t at = 2 + i * 2;
      if (at >= udhHex.size() || !IsHexDigit(udhHex[at])) break;
      const int low = at + 1 < udhHex.size() ? HexDigitOrNone(udhHex[at + 1]) : -1;
      // A missing or invalid low digit becomes nibble 0 and ends the header.
      header.push_back(static_cast<uint8_t>(HexDigitValue(udhHex[at]) * 16 + (low < 0 ? 0 : low)));
      if (low < 0) break;
    }
  }
  // The last concatenation element counts; octets the header cut read as 0.
  udh::ForEachElement(header, kMaxHeader, [&](const udh::Element& e) {
    if (std::optional<udh::Concat> c = udh::ReadConcat(e)) {
      // Only the low octet of a 16-bit reference: it picks the queue bucket.
      ref = c->reference & 0xFF;
      total = c->total;
      seq = c->sequence;
    }
  });
  if (reference) *reference = ref;
  if (count) *count = total;
  if (sequence) *sequence = seq;
  return total != 0 && seq != 0 ? 1 : 0;
}

// Greedy: "*" takes the first occurrence of its literal and never retries. Example: "*b" against
// "abc" finds b at 1, then leaves "c" unmatched, so the result is 0.
int MatchWildcard(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  while (p < pattern.size() && t < text.size()) {
    char c = pattern[p];
    if (c == '?') {
      ++p;
      ++t;
    } else if (c == '*') {
      ++p;
      size_t end = pattern.find_first_of("*?", p);
      if (end == std::string_view::npos) end = pattern.size();
      std::string_view literal = pattern.substr(p, end - p);
      // A "*" at the end or before "?"/"*" swallows the rest of the text. The match then holds
      // only if the pattern is used up or only "*" remains.
      if (literal.empty()) {
        t = text.size();
        continue;
      }
      size_t at = FindNoCase(text, literal, t);
      if (at == std::string_view::npos) return 0;
      t = at + literal.size();
      p = end;
    } else {
      // An exact compare is tried first, then an upper-case compare.
      if (c != text[t] && CharToUpper(c) != CharToUpper(text[t])) return 0;
      ++p;
      ++t;
    }
  }
  // With an empty text the loop never runs, so only "" or "*" matches.
  if (t != text.size()) return 0;
  return p == pattern.size() || pattern.substr(p) == "*" ? 1 : 0;
}

int MatchWildcardList(std::string_view list, std::string_view text) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view pattern = list.substr(pos, end - pos);
    while (!pattern.empty() && IsBlank(pattern.front())) pattern.remove_prefix(1);
    if (MatchWildcard(pattern, text)) return 1;
    if (end == list.size()) break;
    pos = end + 1;
  }
  return 0;
}
