// The parameters of a request, found once (see http_form.h).
#include "shared/http/http_form.h"

#include <cctype>

#include "shared/http/http_headers.h"
#include "shared/http/http_server_request.h"
#include "shared/text/text_util.h"

namespace {

// A boundary, part name or file name longer than this is cut to 199 characters, not refused.
constexpr size_t kMaxToken = 199;  // a multipart boundary, field or file name

// Whether a field may start just after this character. In the request line "GET /a=1?b=2 HTTP/1.1"
// fields start at "GET /a", at "a" after "/" and at "b" after "?".
bool IsBoundary(char before, bool requestLine) {
  return before == '?' || before == '&' || (requestLine && (before == '/' || before == '\\'));
}

// The value of key (a whole word: "name=" is not the end of "filename=") in a
// part's header lines: quotes dropped, at most 199 characters.
std::string PartHeaderParameter(std::string_view headers, std::string_view key) {
  size_t from = 0;
  // Every occurrence is tried, and one preceded by a letter is passed over, so a search for
  // "name=" does not stop inside "filename=".
  for (size_t at; (at = FindStringNoCase(headers.substr(from), key)) != std::string_view::npos;) {
    at += from;
    from = at + key.size();
    if (at > 0 && std::isalpha(static_cast<unsigned char>(headers[at - 1]))) continue;
    std::string_view value = headers.substr(from);
    const bool quoted = !value.empty() && value.front() == '"';
    if (quoted) value.remove_prefix(1);
    std::string out;
    for (char c : value) {
      // A quoted value stops at its closing quote, an unquoted one at ";"; both stop at a control
      // byte or after 199 characters.
      if (out.size() == kMaxToken || c == '"' || static_cast<unsigned char>(c) < 0x20 || (!quoted && c == ';')) break;
      out += c;
    }
    return out;
  }
  return {};
}

// The file name without the client's folders.
std::string LocalFileName(std::string_view name) {
  // Either separator counts, so "C:\dir\a.txt" and "dir/a.txt" both give "a.txt"; a name ending in
  // a separator gives "".
  const size_t cut = name.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// A value as the URL-encoded body carries it back unchanged.
void AppendFormValue(std::string& out, std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
  // The characters AddFieldsOf splits on and those PercentDecoded would change are escaped, so the
  // text reads back as the same value; trailing blanks and control bytes were dropped first.
  for (char c : value) {
    switch (c) {
      case ' ': out += '+'; break;
      case '+': out += "%2B"; break;
      case '&': out += "%26"; break;
      case '?': out += "%3F"; break;
      case '%': out += "%25"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string PercentDecoded(std::string_view text, bool plusIsBlank, size_t maxChars) {
  std::string out;
  // The cap counts decoded characters: "%41%42" with maxChars 1 gives "A".
  for (size_t i = 0; i < text.size() && out.size() < maxChars; ++i) {
    const char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Example: "%2B" gives 2*16+11 = 43, a "+", which is kept and not turned into a blank.
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

HttpForm::HttpForm(const HttpServerRequest& request) {
  // Request-line fields go in first, so when both places carry a name, Nth finds the request
  // line's value first.
  AddFieldsOf(request.RequestLine(), Where::kRequestLine);
  AddParts(request.Head(), request.Body());
  // A multipart body is read only as parts; any other body is read as a URL-encoded form.
  if (!multipart_) AddFieldsOf(request.Body(), Where::kBody);
}

HttpForm HttpForm::OfText(std::string_view text) {
  HttpForm form;
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
  form.AddFieldsOf(text.substr(0, end), Where::kRequestLine);
  // Without a blank line ending the header block, no body fields are added.
  const size_t body = FindHTTPBody(text);
  if (body != std::string_view::npos) form.AddFieldsOf(text.substr(body), Where::kBody);
  return form;
}

// A field at every place a name may start; names and values end where the
// readers end them.
void HttpForm::AddFieldsOf(std::string_view text, Where where) {
  const bool line = where == Where::kRequestLine;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (pos > 0 && !IsBoundary(text[pos - 1], line)) continue;
    Field field;
    field.where = where;
    // A name that ends at "?" or "&" has no value: Nth skips it, but NamesWithPrefix still lists
    // it.
    size_t end = text.find_first_of("=?&", pos);
    if (end == std::string_view::npos) end = text.size();
    field.name = text.substr(pos, end - pos);
    field.hasValue = end < text.size() && text[end] == '=';
    if (field.hasValue) {
      const size_t valueStart = end + 1;
      // In the request line a blank also ends the value, so the protocol text after the target is
      // not taken in.
      size_t valueEnd = text.find_first_of(line ? "?& " : "?&", valueStart);
      if (valueEnd == std::string_view::npos) valueEnd = text.size();
      field.value = text.substr(valueStart, valueEnd - valueStart);
    }
    fields_.push_back(field);
  }
}

void HttpForm::AddParts(std::string_view head, std::string_view body) {
  if (FindStringNoCase(head, "multipart/form-data") == std::string_view::npos &&
      FindStringNoCase(head, "multipart\\form-data") == std::string_view::npos) {
    return;
  }
  const size_t boundaryAt = FindStringNoCase(head, "boundary=");
  if (boundaryAt == std::string_view::npos) return;
  // 9 is the length of "boundary=".
  std::string_view rest = head.substr(boundaryAt + 9);
  if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  std::string boundary;
  for (char c : rest) {
    if (boundary.size() == kMaxToken || c == '"' || static_cast<unsigned char>(c) < 0x20) break;
    boundary += c;
  }
  if (boundary.empty()) return;
  multipart_ = true;

  while (!body.empty() && static_cast<unsigned char>(body.front()) < '!') body.remove_prefix(1);
  // Each part runs from the line after one boundary to the next boundary; after the last delimiter
  // no further boundary is found, which ends the loop.
  for (size_t at = FindBytes(body, boundary); at != std::string_view::npos;) {
    const size_t lineEnd = body.find('\n', at + boundary.size());
    if (lineEnd == std::string_view::npos) break;
    const size_t start = lineEnd + 1;
    size_t next = FindBytes(body.substr(start), boundary);
    if (next == std::string_view::npos) break;
    next += start;
    // The part ends at the CR LF before "--" and the next boundary.
    size_t end = next;
    // The boundary was found after the "--" that starts its delimiter, so "data\r\n--XYZ" loses
    // "--", then LF, then CR, leaving "data".
    if (end >= start + 2 && body.substr(end - 2, 2) == "--") end -= 2;
    if (end > start && body[end - 1] == '\n') --end;
    if (end > start && body[end - 1] == '\r') --end;
    const std::string_view part = body.substr(start, end - start);
    const size_t contentAt = FindHTTPBody(part);
    // A part without a blank line is all headers, with empty content.
    const std::string_view headers = part.substr(0, contentAt == std::string_view::npos ? part.size() : contentAt);
    const std::string_view content = contentAt == std::string_view::npos ? std::string_view() : part.substr(contentAt);
    const std::string name = PartHeaderParameter(headers, "name=");
    const std::string fileName = PartHeaderParameter(headers, "filename=");
    const bool upload = !fileName.empty();  // a file, even one whose name is only folders
    if (upload) uploads_.push_back({LocalFileName(fileName), content});
    if (!name.empty()) {
      Field field;
      field.where = Where::kPart;
      field.hasValue = true;
      // The name is copied into partTexts_, a deque whose strings stay in place as more are added,
      // because fields_ hold views into them.
      field.name = partTexts_.emplace_back(name);
      // The file name gets its own copy rather than a view into uploads_, whose strings may move
      // when that vector grows.
      field.value = upload ? std::string_view(partTexts_.emplace_back(uploads_.back().fileName)) : content;
      fields_.push_back(field);
    }
    at = next;
  }
}

// n counts only matching fields that have a value; bodyOnly skips request-line fields but keeps
// body and part fields.
const HttpForm::Field* HttpForm::Nth(std::string_view name, size_t n, bool bodyOnly) const {
  if (name.empty()) return nullptr;
  for (const Field& field : fields_) {
    if (!field.hasValue || (bodyOnly && field.where == Where::kRequestLine)) continue;
    // The size comparison first rules out most names before the case-blind comparison.
    if (field.name.size() != name.size() || !TextEqualsNoCase(field.name, name)) continue;
    if (n-- == 0) return &field;
  }
  return nullptr;
}

std::string HttpForm::Read(const Field& field, bool bodyOnly, size_t maxChars, bool trim) {
  std::string_view raw = field.value;
  std::string out;
  if (field.where == Where::kPart) {
    // Part content is only cut to maxChars, never percent-decoded.
    out.assign(raw.substr(0, maxChars));
  } else {
    // With trimming, a body value ends at its first raw blank; ExactBodyValue passes trim false
    // and keeps the value whole.
    if (bodyOnly && trim) raw = raw.substr(0, raw.find(' '));
    out = PercentDecoded(raw, true, maxChars);
  }
  while (trim && !out.empty() && static_cast<unsigned char>(out.back()) <= ' ') out.pop_back();
  return out;
}

bool HttpForm::Has(std::string_view name) const { return Nth(name, 0, false) != nullptr; }

std::string HttpForm::Value(std::string_view name, size_t maxChars) const {
  const Field* field = Nth(name, 0, false);
  return field ? Read(*field, false, maxChars) : std::string();
}

std::optional<std::string> HttpForm::Given(std::string_view name, size_t maxChars) const {
  const Field* field = Nth(name, 0, false);
  if (!field) return std::nullopt;
  return Read(*field, false, maxChars);
}

std::vector<std::string> HttpForm::Values(std::string_view name, size_t maxChars) const {
  std::vector<std::string> values;
  // Nth scans from the start for each n, so k values take k scans of the fields.
  for (size_t n = 0; const Field* field = Nth(name, n, false); ++n) values.push_back(Read(*field, false, maxChars));
  return values;
}

std::vector<std::string> HttpForm::NamesWithPrefix(std::string_view prefix, size_t maxChars) const {
  std::vector<std::string> names;
  if (prefix.empty()) return names;
  for (const Field& field : fields_) {
    if (!TextStartsWithNoCase(field.name, prefix)) continue;
    // Names without a value are included too, and a name cut to nothing by maxChars 0 is left out.
    std::string name(field.name.substr(0, maxChars));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string HttpForm::BodyValue(std::string_view name, size_t maxChars) const {
  const Field* field = Nth(name, 0, true);
  return field ? Read(*field, true, maxChars) : std::string();
}

std::string HttpForm::ExactBodyValue(std::string_view name, size_t maxChars) const {
  const Field* field = Nth(name, 0, true);
  return field ? Read(*field, true, maxChars, false) : std::string();
}

std::vector<std::string> HttpForm::BodyValues(std::string_view name, size_t maxChars) const {
  std::vector<std::string> values;
  for (size_t n = 0; const Field* field = Nth(name, n, true); ++n) {
    std::string value = Read(*field, true, maxChars);
    // Collecting stops at the first value that is empty after trimming, even if later ones are
    // not.
    if (value.empty()) break;
    values.push_back(std::move(value));
  }
  return values;
}

std::string HttpForm::FieldsText() const {
  std::string text;
  for (const Field& field : fields_) {
    // Only multipart fields are listed, each followed by "&"; an upload's value is its file name,
    // not its content.
    if (field.where != Where::kPart) continue;
    text.append(field.name).append("=");
    AppendFormValue(text, field.value);
    text += '&';
  }
  return text;
}
