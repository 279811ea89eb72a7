// "@@" template substitution for URLs, command lines, XML and plain texts.
// Each form builds the whole result in a std::string and copies it back cut
// to the caller's size, so nothing is written past the caller's buffer.
#include "shared/text/template.h"

#include <cstring>
#include <new>
#include <algorithm>

#include "shared/text/text_util.h"

namespace {

using Transform = void (*)(std::string& out, std::string_view value);

void AsIs(std::string& out, std::string_view value) { out.append(value); }

bool KeptInURL(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::strchr("$'()-./:=@[]^_`{|}~\x7F", c) != nullptr && c != 0;
}

void URLEscape(std::string& out, std::string_view value) {
  for (unsigned char c : value) {
    if (KeptInURL(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HexDigitChar(c >> 4));
      out.push_back(HexDigitChar(c & 15));
    }
  }
}

void CommandLineEscape(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c >= 0x01 && c <= 0x1F) {
      out.push_back(' ');
      continue;
    }
    if (c == '&' || c == '<' || c == '>' || c == '^' || c == '|') out.push_back('^');
    out.push_back(c);
  }
}

// One pass over the text: the search resumes behind each replaced pattern.
std::string Substitute(std::string_view text, std::string_view pattern, std::string_view value, Transform transform) {
  std::string out;
  std::string transformed;
  transform(transformed, value);
  size_t pos = 0;
  for (;;) {
    size_t at = FindStringNoCase(text.substr(pos), pattern);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at));
    out.append(transformed);
    pos += at + pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string URLEncoded(std::string_view value) {
  std::string out;
  URLEscape(out, value);
  return out;
}

std::string ReplaceFields(std::string_view text, std::span<const TemplateField> fields) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t best = std::string_view::npos;
    const TemplateField* found = nullptr;
    for (const TemplateField& f : fields) {
      if (f.pattern.empty()) continue;
      const size_t at = FindStringNoCase(text.substr(pos), f.pattern);
      if (at < best) {
        best = at;
        found = &f;
      }
    }
    if (found == nullptr) break;
    out.append(text.substr(pos, best));
    out.append(found->value);
    pos += best + found->pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

void SubstituteInPlace(std::string& text, std::string_view pattern, std::string_view value, Transform transform) {
  if (pattern.empty()) return;
  text = Substitute(text, pattern, value, transform);
}

void SubstituteInBuffer(char* buffer, const char* pattern, const char* value, size_t size, Transform transform) {
  if (!buffer || !pattern || !*pattern || size == 0) return;
  try {
    std::string result = Substitute(std::string_view(buffer, strnlen(buffer, size)), pattern, value ? value : "", transform);
    CopyBounded(buffer, result, size);
  } catch (const std::bad_alloc&) {
    // No room for the result: the buffer stays as it was.
  }
}

// ---- XML form -------------------------------------------------------------------

constexpr size_t kMaxFieldWidth = 65536;  // a field width beyond this is a broken template

std::string Cased(std::string_view s, bool upper) {
  std::string r(s);
  for (char& c : r) c = upper ? CharToUpper(c) : CharToLower(c);
  return r;
}

bool StartsUTF8Character(unsigned char c) { return (c & 0xC0) != 0x80; }

// Escaped value cut to width characters and padded to it (width 0: as it is).
std::string XMLField(std::string_view value, size_t width, bool rightAligned) {
  std::string field;
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (StartsUTF8Character(c)) {
      if (width > 0 && chars == width) break;
      ++chars;
    }
    switch (c) {
      case '"': field += "&quot;"; break;
      case '&': field += "&amp;"; break;
      case '<': field += "&lt;"; break;
      case '>': field += "&gt;"; break;
      default: field.push_back(static_cast<char>(c));
    }
  }
  if (width > chars) {
    std::string pad(width - chars, ' ');
    field = rightAligned ? pad + field : field + pad;
  }
  return field;
}

std::string SubstituteXML(std::string_view text, std::string_view variable, std::string_view value) {
  const std::string forms[3] = {std::string(variable), Cased(variable, false), Cased(variable, true)};
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = std::string_view::npos;
    for (const std::string& f : forms) at = std::min(at, text.find(f, pos));
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    size_t p = at + variable.size();
    size_t width = 0;
    bool rightAligned = false;
    if (p < text.size() && text[p] == ':') {
      ++p;
      if (p < text.size() && text[p] == '-') {
        rightAligned = true;
        ++p;
      }
      for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        if (width <= kMaxFieldWidth) width = width * 10 + static_cast<size_t>(text[p] - '0');
      if (width > kMaxFieldWidth) width = kMaxFieldWidth;
    }
    out.append(XMLField(value, width, rightAligned));
    pos = p;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

void ReplaceAll(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteInBuffer(buffer, pattern, replacement, size, AsIs);
}
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  SubstituteInPlace(text, pattern, replacement, AsIs);
}

void ReplaceAllURLEncoded(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteInBuffer(buffer, pattern, replacement, size, URLEscape);
}
void ReplaceAllURLEncoded(std::string& text, std::string_view pattern, std::string_view replacement) {
  SubstituteInPlace(text, pattern, replacement, URLEscape);
}

void ReplaceAllCommandLine(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteInBuffer(buffer, pattern, replacement, size, CommandLineEscape);
}
void ReplaceAllCommandLine(std::string& text, std::string_view pattern, std::string_view replacement) {
  SubstituteInPlace(text, pattern, replacement, CommandLineEscape);
}

std::string XMLEscaped(std::string_view value) { return XMLField(value, 0, false); }

void ReplaceAllXMLEscaped(std::string& text, std::string_view variable, std::string_view replacement) {
  if (variable.empty()) return;
  text = SubstituteXML(text, variable, replacement);
}

void ReplaceAllXMLEscaped(char* buffer, const char* variable, const char* replacement, size_t size) {
  if (!buffer || !variable || !*variable || size == 0) return;
  try {
    std::string result = SubstituteXML(std::string_view(buffer, strnlen(buffer, size)), variable, replacement ? replacement : "");
    CopyBounded(buffer, result, size);
  } catch (const std::bad_alloc&) {
    // No room for the result: the buffer stays as it was.
  }
}
