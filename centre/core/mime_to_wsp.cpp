// MIME entities into WSP pieces. Every header value that becomes a WSP text
// loses its NUL octets (a NUL ends a text on the wire); every length comes
// from what the entity holds, so hostile input costs at most its own size
// times the nesting bound.
#include "centre/core/mime_to_wsp.h"

#include <cstdarg>
#include <cstdio>
#include <optional>

#include "centre/core/centre_text.h"
#include "centre/core/random_number.h"
#include "codec/base64.h"
#include "codec/hex.h"
#include "codec/mms_writer.h"
#include "codec/quoted_printable.h"
#include "codec/wsp_numbers.h"
#include "codec/wsp_tables.h"
#include "shared/encoding/extension_types.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_headers.h"
#include "shared/text/text_util.h"

namespace {

// Caps on how much of each header value is kept: longer text is still read past, but only its
// first characters are used. So no value grows beyond these sizes, whatever the entity holds.
constexpr size_t kMostValueChars = 250;
constexpr size_t kMostBoundaryChars = 150;
constexpr size_t kMostTransferEncodingChars = 149;
constexpr size_t kMostMediaChars = 250;
// The marker used when a multipart names no boundary (or an empty one), so the body still goes
// through ConvertParts.
constexpr std::string_view kBogusBoundary = "---bogus-boundary---";
// A multipart media gets this WAP form, e.g. "multipart/mixed" becomes
// "application/vnd.wap.multipart.mixed".
constexpr std::string_view kWapMultipartPrefix = "application/vnd.wap.multipart.";
constexpr std::string_view kApplicationId = "Application-ID";
constexpr std::string_view kReplyApplicationId = "Reply-To-Application-ID";

// The converter's echo of its work; off with the trace's console.
void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Console(const char* format, ...) {
  if (!g_Trace.console.load()) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Any octet at or below space counts, so CR, LF, NUL and other controls too; code that must keep
// line breaks tests for them separately.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string WithoutNul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out += c;
  return out;
}

void AppendText(std::string_view text, std::vector<uint8_t>& out) { mms::AppendTextString(WithoutNul(text), out); }

// Only space and tab, unlike IsBlank, so a line break stops the skip.
size_t SkipWhite(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// A parameter value at pos (after the "="): blanks skipped, quoted to the
// matching quote, else up to a blank, ";" or a quote; at most most
// characters kept, the rest passed over.
std::string ReadParameterValue(std::string_view s, size_t& pos, size_t most) {
  pos = SkipWhite(s, pos);
  std::string value;
  // Quoted: the value runs to the same quote character. An unclosed quote takes the rest of the
  // text. pos ends just past the closing quote, e.g. "\"a b\";x" from 0 gives "a b" with pos 5.
  if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
    const char quote = s[pos++];
    const size_t close = s.find(quote, pos);
    const size_t end = close == std::string_view::npos ? s.size() : close;
    value = s.substr(pos, std::min(end - pos, most));
    pos = close == std::string_view::npos ? s.size() : close + 1;
    return value;
  }
  // Unquoted: a quote also stops the value, so abc"d gives "abc" and leaves pos on the quote.
  const size_t start = pos;
  while (pos < s.size() && !IsBlank(s[pos]) && s[pos] != ';' && s[pos] != '"' && s[pos] != '\'') ++pos;
  return std::string(s.substr(start, std::min(pos - start, most)));
}

// The value of parameter name (with its "=") in a header value, "" when absent.
std::string FindParameter(std::string_view value, std::string_view name) {
  // Only text after a ";" is searched, so the media before the first ";" is never taken for a
  // parameter. name includes its "=", so "filename = x" (blank before "=") is not found.
  for (size_t semi = value.find(';'); semi != std::string_view::npos; semi = value.find(';', semi + 1)) {
    size_t pos = SkipWhite(value, semi + 1);
    if (TextStartsWithNoCase(value.substr(pos), name)) {
      pos += name.size();
      return ReadParameterValue(value, pos, kMostValueChars);
    }
  }
  return {};
}

// One entity's state while its header lines are read. ReadHeaderLine and ReadContentType fill it;
// BuildContentTypePiece and Convert turn it into out.
struct Conversion {
  WSPEntity out;
  bool contentTypeNamed = false;
  bool multipart = false;
  bool hasPartName = false;
  std::string media;             // as named, for the invented part name
  // Stays kUnassignedContentType when the media has no WSP code; the media is then written as
  // text.
  uint8_t mediaCode = kUnassignedContentType;
  std::string wspMedia;          // multipart/ as the WAP form
  std::vector<uint8_t> parameters;
  std::string marker;            // "--" and the boundary
  bool ownApplicationId = false;
  bool ownReplyApplicationId = false;
  std::string transferEncoding;
  std::optional<size_t> contentLength;
};

// Clears the multipart flag, marker, parameters and own application ids first, so the result
// depends on this value alone.
void ReadContentType(std::string_view value, Conversion& c) {
  c.contentTypeNamed = true;
  c.multipart = false;
  c.marker.clear();
  c.parameters.clear();
  c.ownApplicationId = c.ownReplyApplicationId = false;
  size_t pos = SkipWhite(value, 0);
  // A quoted media is read like a parameter value. Otherwise it runs to the first ";" with
  // trailing blanks cut.
  if (pos < value.size() && (value[pos] == '"' || value[pos] == '\'')) {
    c.media = ReadParameterValue(value, pos, kMostMediaChars);
  } else {
    const size_t semi = value.find(';', pos);
    std::string_view media = value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    while (!media.empty() && IsBlank(media.back())) media.remove_suffix(1);
    c.media = media.substr(0, kMostMediaChars);
    pos = semi == std::string_view::npos ? value.size() : semi;
  }
  c.media = WithoutNul(c.media);
  if (c.media.empty()) c.media = std::string(media_type::kOctetStream);
  Console("Content type=%s\r\n", c.media.c_str());
  c.wspMedia = c.media;
  // substr(10) drops the ten characters of "multipart/", so "multipart/related" gives
  // "application/vnd.wap.multipart.related".
  if (TextStartsWithNoCase(c.media, "multipart/")) {
    c.wspMedia = std::string(kWapMultipartPrefix) + c.media.substr(10);
    c.multipart = true;
  }
  c.mediaCode = GetWSPContentTypeCode(c.wspMedia, kCentreLastCodedContentType);

  // A piece with no "=" before the next ";" is passed over, e.g. in "; foo; charset=utf-8" only
  // charset is read.
  for (size_t semi = value.find(';', pos); semi != std::string_view::npos; semi = value.find(';', pos)) {
    pos = SkipWhite(value, semi + 1);
    const size_t eq = value.find('=', pos);
    const size_t next = value.find(';', pos);
    if (eq == std::string_view::npos || (next != std::string_view::npos && next < eq)) {
      pos = next == std::string_view::npos ? value.size() : next;
      continue;
    }
    std::string_view name = value.substr(pos, eq - pos);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    pos = eq + 1;
    const bool boundary = TextEqualsNoCase(name, "boundary");
    const std::string v = WithoutNul(ReadParameterValue(value, pos, boundary ? kMostBoundaryChars : kMostValueChars));
    // Whatever follows a value up to the next ";" is no parameter.
    const size_t after = value.find(';', pos);
    pos = after == std::string_view::npos ? value.size() : after;
    // A parameter with an empty value is dropped whole. An empty boundary leaves marker empty, so
    // the bogus marker is used for a multipart.
    if (v.empty()) continue;
    std::vector<uint8_t>& p = c.parameters;
    if (boundary) {
      c.marker = "--" + v;
      Console("boundary = %s\r\n", v.c_str());
    } else if (TextEqualsNoCase(name, "charset")) {
      Console("charset=%s\r\n", v.c_str());
      const uint32_t mib = GetCharsetCode(v);
      // A charset without a known code is left out rather than written as text.
      if (mib == 0) continue;
      p.push_back(kWSPParamCharset);
      EncodeIntegerValue(mib, p);
    } else if (TextEqualsNoCase(name, "type")) {
      Console("type=%s\r\n", v.c_str());
      p.push_back(kWSPParamType);
      const uint8_t code = GetWSPContentTypeCode(v, kCentreLastCodedContentType);
      // A known type goes as one short-integer octet (0x80 | code), any other as text.
      if (code == kUnassignedContentType) {
        AppendText(v, p);
      } else {
        p.push_back(static_cast<uint8_t>(0x80 | code));
      }
    } else if (TextEqualsNoCase(name, "name")) {
      Console("name=%s\r\n", v.c_str());
      p.push_back(kWSPParamName);
      AppendText(v, p);
      c.hasPartName = true;
    } else if (TextEqualsNoCase(name, "filename")) {
      Console("filename=%s\r\n", v.c_str());
      p.push_back(kWSPParamFilename);
      AppendText(v, p);
    } else if (TextEqualsNoCase(name, "start")) {
      Console("start=%s\r\n", v.c_str());
      p.push_back(kWSPParamStart);
      AppendText(v, p);
    } else if (TextEqualsNoCase(name, kApplicationId) || TextEqualsNoCase(name, kReplyApplicationId)) {
      const bool reply = TextEqualsNoCase(name, kReplyApplicationId);
      (reply ? c.ownReplyApplicationId : c.ownApplicationId) = true;
      AppendText(reply ? kReplyApplicationId : kApplicationId, p);
      AppendText(v, p);
    }
  }
}

// The content type goes out bare (one coded octet or the media text) when there are no parameters.
// Otherwise media and parameters go out together behind a length. The caller's application ids
// follow any the entity named itself.
void BuildContentTypePiece(Conversion& c, std::string_view replyApplicationId, std::string_view applicationId) {
  if (!c.contentTypeNamed) {
    // A part without Content-Type is text/plain (RFC 2045); a WSP part cannot
    // go without a content type.
    c.media = c.wspMedia = std::string(WSPTypeName(kWSPTypeTextPlain));
    c.mediaCode = kWSPTypeTextPlain;
  }
  if (!applicationId.empty() && !c.ownApplicationId) {
    AppendText(kApplicationId, c.parameters);
    AppendText(applicationId, c.parameters);
  }
  if (!replyApplicationId.empty() && !c.ownReplyApplicationId) {
    AppendText(kReplyApplicationId, c.parameters);
    AppendText(replyApplicationId, c.parameters);
  }
  std::vector<uint8_t> media;
  if (c.mediaCode == kUnassignedContentType) {
    AppendText(c.wspMedia, media);
  } else {
    media.push_back(static_cast<uint8_t>(0x80 | c.mediaCode));
  }
  if (c.parameters.empty()) {
    c.out.contentType = std::move(media);
    return;
  }
  media.insert(media.end(), c.parameters.begin(), c.parameters.end());
  mms::AppendWithLength(media, c.out.contentType);
}

// Header names are matched as prefixes without regard to case, values after spaces and tabs. Only
// the headers below reach the WSP headers, other X- headers as name and value texts; all other
// lines are ignored.
void ReadHeaderLine(std::string_view line, Conversion& c, std::optional<std::string_view>& contentTypeValue) {
  auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    if (!TextStartsWithNoCase(line, name)) return std::nullopt;
    return line.substr(SkipWhite(line, name.size()));
  };
  std::vector<uint8_t>& h = c.out.headers;
  if (auto v = value("Content-location:")) {
    h.push_back(WSPFieldOctet(kWSPFieldContentLocation));
    AppendText(*v, h);
    // A non-empty location names the part, so Convert invents no name for it.
    if (!v->empty()) c.hasPartName = true;
  } else if (auto v = value("Content-Length:")) {
    // Leading digits only: "12abc" gives 12 and "abc" gives no length. Growth stops once n reaches
    // 2^40, so a long run of digits cannot overflow.
    size_t n = 0;
    bool digits = false;
    for (char ch : *v) {
      if (ch < '0' || ch > '9') break;
      digits = true;
      if (n < (size_t{1} << 40)) n = n * 10 + static_cast<size_t>(ch - '0');
    }
    if (digits) c.contentLength = n;
  } else if (auto v = value("Content-disposition:")) {
    // A filename here only counts as a name; the disposition itself is not written to the headers.
    if (!FindParameter(*v, "filename=").empty()) c.hasPartName = true;
  } else if (auto v = value("X-WAP-Content-URI:")) {
    h.push_back(WSPFieldOctet(kWSPFieldXWapContentUri));
    AppendText(*v, h);
  } else if (auto v = value("X-WAP-Initiator-URI:")) {
    h.push_back(WSPFieldOctet(kWSPFieldXWapInitiatorUri));
    AppendText(*v, h);
  } else if (auto v = value("Content-ID:")) {
    h.push_back(WSPFieldOctet(kWSPFieldContentId));
    mms::AppendQuotedString(WithoutNul(*v), h);
  } else if (auto v = value("Content-Type:")) {
    // Kept for after the loop, so the content type is built once from the last such line.
    contentTypeValue = *v;  // a later line replaces an earlier one
  } else if (auto v = value("Content-Transfer-Encoding:")) {
    c.transferEncoding = v->substr(0, kMostTransferEncodingChars);
  } else if (TextStartsWithNoCase(line, "X-")) {
    const size_t colon = line.find(':');
    // An X- line without a colon is ignored.
    if (colon == std::string_view::npos) return;
    AppendText(line.substr(0, colon), h);
    AppendText(line.substr(SkipWhite(line, colon + 1)), h);
  }
}

// The encoding is matched by its start without regard to case; any other (7bit, binary, empty) is
// copied as it is.
std::string DecodeBody(std::string_view body, const std::string& transferEncoding) {
  if (TextStartsWithNoCase(transferEncoding, "base64")) {
    Console("Before base64 decode, len = %u\r\n", static_cast<unsigned>(body.size()));
    std::string out = DecodeBase64Buffer(body);
    Console("After base64 decode\r\n");
    return out;
  }
  if (TextStartsWithNoCase(transferEncoding, "quoted-printable")) {
    Console("Before quoted printable decode\r\n");
    std::string out = QuotedPrintableDecodeToBuffer(body);
    Console("After quoted printable decode\r\n");
    return out;
  }
  Console("Before content copy\r\n");
  std::string out(body);
  Console("After content copy\r\n");
  return out;
}

WSPEntity Convert(std::string_view entity, std::string_view replyApplicationId, std::string_view applicationId,
                  unsigned depth);

// The parts between the markers, each converted; nothing when the body
// holds more than kMaxMimeParts or the nesting is too deep.
std::vector<WSPEntity> ConvertParts(std::string_view body, const std::string& marker, unsigned depth) {
  std::vector<WSPEntity> parts;
  // At the nesting bound the parts are dropped and the multipart body carries a count of zero.
  if (depth >= kMaxMimeNesting) return parts;
  // Text before the first marker is skipped. The marker is found anywhere in the body, not only at
  // a line start.
  size_t at = FindInBuffer(body, marker);
  while (at != std::string_view::npos) {
    size_t start = at + marker.size();
    // A marker followed by "--" is the closing delimiter and ends the walk.
    if (body.substr(start, 2) == "--") {
      Console("Found end boundary\r\n");
      break;
    }
    if (start < body.size() && body[start] == '\r') ++start;
    if (start < body.size() && body[start] == '\n') ++start;
    const size_t found = FindInBuffer(body.substr(start), marker);
    const size_t next = found == std::string_view::npos ? std::string_view::npos : start + found;
    std::string_view part = body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // The line break before the next marker belongs to the delimiter, e.g. "ab\r\n" becomes "ab".
    // A part of two characters or fewer is kept as it is.
    if (part.size() > 2) {
      if (part.back() == '\n') part.remove_suffix(1);
      if (part.back() == '\r') part.remove_suffix(1);
    }
    // One part too many drops every part, not just the excess.
    if (parts.size() == kMaxMimeParts) return {};
    parts.push_back(Convert(part, {}, {}, depth + 1));
    at = next;
  }
  return parts;
}

// Reads the header block (up to GetRequestHeaderLength) and builds the content type, inventing a
// name for an unnamed single part. It then cuts the body by Content-Length and decodes it. A
// multipart body is rewritten as the part count, then for each part its header length, body
// length, content type, headers and body.
WSPEntity Convert(std::string_view entity, std::string_view replyApplicationId, std::string_view applicationId,
                  unsigned depth) {
  Conversion c;
  const size_t headerLength = GetRequestHeaderLength(entity);
  std::string headerText(entity.substr(0, headerLength));
  // Folded lines join their header line.
  for (size_t i = 0; i + 1 < headerText.size(); ++i) {
    // A line break followed by a space or tab becomes tabs, joining the continuation to its line:
    // "Subject: a\r\n b" turns into "Subject: a\t\t b".
    if (headerText[i] != '\r' && headerText[i] != '\n') continue;
    size_t j = i + 1;
    if (headerText[i] == '\r' && headerText[j] == '\n') ++j;
    if (j < headerText.size() && IsBlank(headerText[j]) && headerText[j] != '\r' && headerText[j] != '\n') {
      for (size_t k = i; k < j; ++k) headerText[k] = '\t';
    }
  }
  std::optional<std::string_view> contentTypeValue;
  std::string_view rest = headerText;
  while (!rest.empty()) {
    size_t skip = 0;
    while (skip < rest.size() && IsBlank(rest[skip])) ++skip;
    rest.remove_prefix(skip);
    const size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    ReadHeaderLine(line, c, contentTypeValue);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (contentTypeValue) ReadContentType(*contentTypeValue, c);
  BuildContentTypePiece(c, replyApplicationId, applicationId);

  // The name is eight hex digits of a random number plus the media's extension, e.g. 42 gives
  // "0000002A" and the extension. A part with no Content-Type gets none.
  if (!c.multipart && !c.hasPartName && c.contentTypeNamed) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", NextRandomNumber());
    c.out.headers.push_back(WSPFieldOctet(kWSPFieldContentLocation));
    AppendText(std::string(name) + GetContentTypeExtension(c.media), c.out.headers);
  }

  std::string_view body = entity.substr(headerLength);
  // A Content-Length only shortens the body; a larger one is ignored.
  if (c.contentLength && *c.contentLength < body.size()) {
    body = body.substr(0, *c.contentLength);
    Console("Used content-length: %u\r\n", static_cast<unsigned>(*c.contentLength));
  }
  std::string decoded = DecodeBody(body, c.transferEncoding);
  if (!c.multipart) {
    c.out.body.assign(decoded.begin(), decoded.end());
    return std::move(c.out);
  }

  const std::string marker = c.marker.empty() ? std::string(kBogusBoundary) : c.marker;
  std::vector<WSPEntity> parts = ConvertParts(decoded, marker, depth);
  // The decoded body is freed before packing and each part is cleared once copied, so the parts
  // and the packed body are not all held twice.
  decoded = {};
  std::vector<uint8_t>& out = c.out.body;
  // The count and both lengths are uintvars, read by the receiver before it reaches the bytes they
  // measure.
  EncodeUintvar(static_cast<uint32_t>(parts.size()), out);
  for (WSPEntity& part : parts) {
    const size_t headerLen = part.contentType.size() + part.headers.size();
    Console("headerLen = %u, contentTypeLen = %u, bodyLen = %u\r\n", static_cast<unsigned>(headerLen),
            static_cast<unsigned>(part.contentType.size()), static_cast<unsigned>(part.body.size()));
    EncodeUintvar(static_cast<uint32_t>(headerLen), out);
    EncodeUintvar(static_cast<uint32_t>(part.body.size()), out);
    out.insert(out.end(), part.contentType.begin(), part.contentType.end());
    out.insert(out.end(), part.headers.begin(), part.headers.end());
    out.insert(out.end(), part.body.begin(), part.body.end());
    part = {};
  }
  c.out.partCount = static_cast<uint32_t>(parts.size());
  return std::move(c.out);
}

}  // namespace

WSPEntity ConvertMIMEToWSPMultipart(std::string_view entity, std::string_view replyApplicationId,
                                    std::string_view applicationId) {
  return Convert(entity, replyApplicationId, applicationId, 0);
}

// Encoded words are decoded but their octets are kept unconverted, and the last charset named
// becomes the string's charset. Without one, any octet below 0x20 or above 0x7F makes it utf-8.
// With none at all a plain text string is written, and an unknown charset falls back to utf-8's
// code.
std::vector<uint8_t> ConvertHeaderToWSPString(std::string_view header) {
  std::string lastCharset;
  EncodedWordRules rules;
  rules.otherLetterAsQ = true;
  rules.textToNextQuestionMark = true;
  rules.blanksBetweenKept = true;
  rules.convert = [&lastCharset](std::string_view charset, std::string_view octets) {
    lastCharset = charset;
    return std::string(octets);
  };
  DecodedHeaderText decoded = DecodeEncodedWords(header, rules);
  const std::string text = WithoutNul(decoded.text);
  std::string charset = lastCharset.empty() ? decoded.charset : lastCharset;
  if (charset.empty()) {
    for (char ch : text) {
      const auto octet = static_cast<unsigned char>(ch);
      if (octet < 0x20 || octet > 0x7F) {
        charset = "utf-8";
        break;
      }
    }
  }
  std::vector<uint8_t> out;
  if (charset.empty()) {
    mms::AppendTextString(text, out);
    return out;
  }
  uint32_t mib = GetCharsetCode(charset);
  if (mib == 0) mib = GetCharsetCode("utf-8");
  mms::AppendEncodedString(mib, text, out);
  return out;
}

std::string QuotedPrintableDecodeToBuffer(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Decoding stops at the first NUL; "=41" gives 'A'.
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const char ch = text[i];
    if (ch != '=') {
      out += ch;
      continue;
    }
    if (i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      out += static_cast<char>(HexDigitOrNone(text[i + 1]) * 16 + HexDigitOrNone(text[i + 2]));
      i += 2;
    } else if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
      while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
    }
    // any other "=" is dropped
  }
  return out;
}
