// The tag and attribute scanner (see xml_scan.h). It reads only up to the
// text's NUL and writes names and values through CopyBounded, so hostile
// answers from the network cannot make it read or write out of bounds.
#include "shared/text/xml_scan.h"

#include <cstring>
#include <string_view>

#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kCData = "![CDATA[";
constexpr size_t kMaxName = 100;
constexpr size_t kMaxField = 8192;

bool StartsWith(const char* p, std::string_view s) { return std::strncmp(p, s.data(), s.size()) == 0; }
bool IsSpace(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 0x20; }

// End of a tag name starting at p: ">", white space, the end, or a "/" that is
// not the name's first character.
const char* NameEnd(const char* p) {
  const char* q = p;
  while (*q && *q != '>' && !IsSpace(*q) && !(*q == '/' && q != p)) ++q;
  return q;
}

std::string_view TrimRight(const char* b, const char* e) {
  while (e > b && static_cast<unsigned char>(e[-1]) <= 0x20) --e;
  return std::string_view(b, static_cast<size_t>(e - b));
}

void CopyField(char* out, size_t size, std::string_view s, size_t limit) {
  CopyBounded(out, s.substr(0, limit), size);
}

}  // namespace

const char* XMLNextTag(const char* cursor, char* name, size_t nameSize) {
  CopyBounded(name, "", nameSize);
  if (!cursor) return nullptr;
  const char* p = cursor;
  if (StartsWith(p, kCData)) {
    p = std::strstr(p, "]]>");
    if (!p) return nullptr;
    p += 3;
  }
  for (;;) {
    while (*p && *p != '<') ++p;
    if (!*p) return nullptr;
    ++p;
    while (IsSpace(*p)) ++p;
    if (StartsWith(p, kCData)) {
      CopyField(name, nameSize, kCData, kMaxName);
      return p;
    }
    if (*p == '!') {
      // Declaration or comment: skip to its closing ">", counting nested
      // "<" and ">" (a DOCTYPE with an internal subset).
      int depth = 1;
      for (++p; *p && depth > 0; ++p) {
        if (*p == '<') ++depth;
        else if (*p == '>') --depth;
      }
      continue;
    }
    if (*p == '>') {  // empty tag
      ++p;
      continue;
    }
    if (!*p) return nullptr;
    const char* e = NameEnd(p);
    CopyField(name, nameSize, std::string_view(p, static_cast<size_t>(e - p)), kMaxName);
    return p;
  }
}

int XMLGetAttribute(const char* tag, int n, char* name, size_t nameSize, char* value, size_t valueSize) {
  CopyBounded(name, "", nameSize);
  CopyBounded(value, "", valueSize);
  if (!tag || n < 1 || StartsWith(tag, kCData)) return 0;
  const char* p = NameEnd(tag);
  for (int i = 1;; ++i) {
    while (IsSpace(*p)) ++p;
    if (*p == '\0' || *p == '>' || *p == '/') return 0;
    const char* nb = p;
    while (*p && *p != '=' && *p != '>' && *p != '/') ++p;
    std::string_view attrName = TrimRight(nb, p);
    std::string_view attrValue;
    if (*p == '=') {
      ++p;
      while (IsSpace(*p)) ++p;
      const char* vb;
      const char* ve;
      if (*p == '"' || *p == '\'') {
        char quote = *p++;
        vb = p;
        while (*p && *p != quote) ++p;
        ve = p;
        if (*p) ++p;
      } else {
        vb = p;
        while (*p && !IsSpace(*p) && *p != '>' && *p != '/' && *p != '"' && *p != '\'') ++p;
        ve = p;
      }
      attrValue = TrimRight(vb, ve);
    }
    if (i == n) {
      CopyField(name, nameSize, attrName, kMaxField);
      CopyField(value, valueSize, attrValue, kMaxField);
      return attrName.empty() ? 0 : 1;
    }
    // Each round consumed at least one character (a name character or "="),
    // so the walk ends.
  }
}
