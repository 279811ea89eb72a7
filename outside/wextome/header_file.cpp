// Reading the header file's lines (see header_file.h).
#include "outside/wextome/header_file.h"

#include "shared/text/text_util.h"

namespace wextome {

namespace {

// Lines with this prefix are taken by the parser; those not known below are dropped, not kept as
// headers.
constexpr std::string_view kPrivatePrefix = "X-QivMMS-";
constexpr std::string_view kLocation = "X-QivMMS-Content-Location";
constexpr std::string_view kContentId = "X-QivMMS-Content-ID";
constexpr std::string_view kContentHeader = "X-QivMMS-Content-Header";
constexpr std::string_view kBlanks = " \t\r";

// "name: value"; nothing when the line has no colon or no name.
bool SplitLine(std::string_view line, HeaderLine& out) {
  // Split at the first colon, so the value may hold colons.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = TrimBlanks(line.substr(0, colon));
  if (name.empty()) return false;
  out.name = std::string(name);
  out.value = std::string(TrimBlanks(line.substr(colon + 1)));
  return true;
}

// "file[;type][;charset=name]"; parameters in any order after the file.
PartLines LocationOf(std::string_view value) {
  // For example, "a.jpg; image/jpeg; charset=utf-8". The first non-empty parameter that is not
  // charset= is the content type, and later ones are ignored. A later charset= replaces an earlier
  // one.
  PartLines part;
  size_t semi = value.find(';');
  part.location = std::string(TrimBlanks(value.substr(0, semi)));
  while (semi != std::string_view::npos) {
    const size_t next = value.find(';', semi + 1);
    const std::string_view parameter =
        TrimBlanks(value.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1));
    if (TextStartsWithNoCase(parameter, "charset=")) {
      part.charset = std::string(TrimBlanks(parameter.substr(8)));
    } else if (part.contentType.empty() && !parameter.empty()) {
      part.contentType = std::string(parameter);
    }
    semi = next;
  }
  return part;
}

}  // namespace

// The CR is stripped too, so CRLF lines read like LF ones. An all-blank string gives an empty
// view.
std::string_view TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// A Content-Location line opens a new part. Content-ID and Content-Header lines belong to the
// latest part and are dropped before any part. A location with no file opens nothing, so the lines
// after it go to the previous part.
HeaderFile ParseHeaderFile(std::string_view text) {
  HeaderFile file;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    HeaderLine h;
    if (!SplitLine(line, h)) continue;
    if (TextEqualsNoCase(h.name, kLocation)) {
      PartLines part = LocationOf(h.value);
      if (!part.location.empty()) file.parts.push_back(std::move(part));
    } else if (TextEqualsNoCase(h.name, kContentId)) {
      // A second ID line replaces the first.
      if (!file.parts.empty()) file.parts.back().contentId = h.value;
    } else if (TextEqualsNoCase(h.name, kContentHeader)) {
      HeaderLine extra;
      // The value is itself a "name: value" line; one without a colon is dropped.
      if (!file.parts.empty() && SplitLine(h.value, extra)) file.parts.back().extraHeaders.push_back(std::move(extra));
    } else if (!TextStartsWithNoCase(h.name, kPrivatePrefix)) {
      // All other lines stay in their order as the message's headers.
      file.headers.push_back(std::move(h));
    }
  }
  return file;
}

}  // namespace wextome
