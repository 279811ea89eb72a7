// The header text of a multimedia message, both ways, over the one field
// table of codec/mms_fields.h: one "Name: value" line (CR LF) per field the
// table knows and per application header, then the Content-type line; and
// the header file's text (header lines and part lines) read back into fields
// by the same table. The gateway's dump and inbound unpacking write with the
// default style; the notification's text lines, the submission's header file
// and the centre's header files name their own style. The compiler
// (Wextome) reads with the reader here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/mms_fields.h"
#include "codec/mms_message.h"

namespace mms {

// Dates are HTTP dates in UTC; the conversion lives above the codec and is
// handed in (shared/http/http_date.h: MMSTextDates()).
struct TextDates {
  // Appends the date of seconds since 1970; false, with nothing appended, when it cannot.
  bool (*format)(uint64_t seconds, std::string& out) = nullptr;
  // Seconds since 1970 of a date text, nothing when it is none.
  std::optional<uint32_t> (*parse)(std::string_view text) = nullptr;
};

// How a field's name is spelled.
enum class Spelling : uint8_t {
  Label,       // the gateway's header files: "Message-type", "X-Mms-Retrieve-Status"
  Standard,    // the encapsulation's: "X-Mms-Message-Type", "Content-Type"
  Submission,  // the encapsulation's with the prefix "X-MMS-": "X-MMS-Message-Type", "Subject"
  Centre,      // the labels, but "Content-Location" and "Content-Type" (the centre's header files)
};
struct TextStyle {
  Spelling spelling = Spelling::Label;
  // The gateway writes every well-known content-type parameter; the centre
  // only Q, charset and the named ones.
  bool everyParameter = true;
  // A From address with a character set: the gateway writes "?charset?address",
  // the centre an encoded word (utf-8 as its bytes).
  bool fromAsEncodedWord = false;
  // The highest well-known content type written by its name.
  uint8_t lastNamedType = kLastDecodedContentType;
};

std::string FieldName(const Field& row, Spelling spelling);
// The name of a field by its code in a style ("" for a code without a row).
std::string FieldName(uint8_t code, Spelling spelling);

// The text of a field's value as its line has it; nothing when the value's
// form writes no line.
std::optional<std::string> FieldText(const Field& row, const Value& value, const TextDates& dates,
                                     const TextStyle& style = {});
// The Content-type line's value: the media and the parameters the style shows.
std::string ContentTypeText(const ContentType& type, const TextDates& dates, const TextStyle& style = {});
// Appends one line per field the table knows (values kept on their line:
// control characters become blanks) and per application header, then the
// Content-type line when the message has one.
void AppendHeaderText(const MmsMessage& message, std::string& out, const TextDates& dates,
                      const TextStyle& style = {});
// "Name: value" and CR LF, each kept on the line.
void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value);

// ---- Reading -------------------------------------------------------------------------------

struct HeaderLine {
  std::string name;   // as written, without the colon
  std::string value;  // blanks around it removed
};
struct PartLines {
  std::string location;     // the part file, relative to the header file's folder ("dir\file" or "file")
  std::string contentType;  // empty: from the file's extension
  std::string charset;      // empty: none
  std::string contentId;    // empty: none
  std::vector<HeaderLine> extraHeaders;
};
struct HeaderFile {
  std::vector<HeaderLine> headers;
  std::vector<PartLines> parts;
};
// Lines end in CR LF or LF; lines without a colon or with an empty name are
// passed over. "X-QivMMS-Content-Location:" opens a part ("name;type" with an
// optional ";charset=..."); "X-QivMMS-Content-ID:" and
// "X-QivMMS-Content-Header:" belong to the part before them; other
// "X-QivMMS-" lines are no header of the message. Names are compared without
// regard to case.
HeaderFile ParseHeaderFile(std::string_view text);
// Blanks, tabs and CRs at both ends removed.
std::string_view TrimBlanks(std::string_view s);

// The row of a header line's name: every spelling (with or without "X-MMS-"),
// any case, and the aliases Read-Report, D-TO and D-CC. Two rows share the
// name Recommended-Retrieval-Mode: the token row for its token, else the text
// row. nullptr: an application header.
const Field* FieldByName(std::string_view name, std::string_view value);
// A line's value in its row's form; nothing when it does not fit the form.
std::optional<Value> FieldValue(const Field& row, std::string_view text, const TextDates& dates);
// "media; name=value; ...": charset, name, filename, start and type by their
// codes, Q left out, others named; quotes around values dropped.
ContentType ContentTypeOfText(std::string_view text);
// "1.0" to "1.3" and the like (a major alone has the minor 15); nothing for
// "Auto" or a value that is none.
std::optional<uint8_t> VersionOctet(std::string_view value);
// The message of a header text, lines in order: a field per line the table
// knows, an application header (texts) per other line, the content type of
// its line; a line whose value does not fit its form is left out and, when
// refused is given, named there. Part lines are not read here (ParseHeaderFile).
MmsMessage ReadHeaderText(std::string_view text, const TextDates& dates, std::vector<std::string>* refused = nullptr);

}  // namespace mms
