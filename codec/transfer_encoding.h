// MIME transfer encodings of the centre's mail, MM4 and MM7 writers and its
// mail readers: choosing a part's encoding, quoted-printable with soft line
// breaks, base64 in lines, markup broken after tags, boundary lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

enum class TransferEncoding { kUnchanged = 0, kQuotedPrintable = 1, kBase64 = 2 };

// The encoding a part travels in. Octets that mark a part (control octets,
// 8-bit octets, bare CR or LF, TAB, lines over 80 characters) are counted up
// to 20: none sends it unchanged, 20 or more in base64, else quoted-printable;
// a NUL, or a "." that starts a line, asks for base64 at once. An MM7 part
// that would be quoted-printable goes unchanged unless qpAllowedForMM7.
TransferEncoding SelectTransferEncoding(std::string_view data, bool mm7, bool qpAllowedForMM7);

// Quoted-printable lines: CR LF kept, a lone CR or LF written as CR LF, "=",
// 8-bit and control octets (ESC kept) as "=XX", a blank before a line end as
// "=20" (mail transport drops it otherwise), and a soft break "=" CR LF after
// the 79th character of a line when more follows (an escape counts as one).
// With escapeLeadingDot a "." that starts a line becomes "=2E", for text that
// goes into an SMTP conversation as it is.
std::string QuotedPrintableEncodeLines(std::string_view data, bool escapeLeadingDot = false);
// The same appended to out, which grows once.
void AppendQuotedPrintableLines(std::string& out, std::string_view data, bool escapeLeadingDot = false);
// The same in place in a buffer of size bytes holding a NUL-terminated text;
// the result is cut to size - 1 bytes, never inside an escape or a line end.
void QuotedPrintableEncode(char* text, size_t size);

// Quoted-printable decoded: "=XX" the octet, "=" before CR LF, CR or LF a
// soft break removed with it, every other "=" kept.
std::string QuotedPrintableDecode(std::string_view text);
// The same into out, which has room for text.size() octets; the octets written.
size_t QuotedPrintableDecodeTo(std::string_view text, char* out);
// In place in a NUL-terminated text; the new length.
size_t QuotedPrintableDecodeInPlace(char* text);

// Base64 with "=" padding and CR LF after every 80 characters.
std::string Base64EncodeLines(std::string_view data);
// The same appended to out, which grows once (a mail built around its parts).
void AppendBase64Lines(std::string& out, std::string_view data);

// The same two encodings handed to write piece by piece (some tens of KB
// each, through one buffer), for output that goes to a file: the pieces
// joined are the text above. False as soon as a write fails.
[[nodiscard]] bool QuotedPrintableEncodePieces(std::string_view data, bool escapeLeadingDot,
                                               const std::function<bool(std::string_view)>& write);
[[nodiscard]] bool Base64EncodePieces(std::string_view data, const std::function<bool(std::string_view)>& write);

// Base64 decoded in groups of four: a group gives one octet when its first
// two characters are in the alphabet, two with the third, three with the
// fourth ("=" and other characters are outside); nothing when either of the
// first two is outside. Appends to out and returns the characters taken:
// only whole groups, unless lastGroupShort takes the short rest too.
size_t Base64DecodeWholeGroups(std::string_view text, std::string& out, bool lastGroupShort);
// The same into out, which has room for (text.size() + 3) / 4 * 3 octets; the
// octets written, and the characters taken in *taken.
size_t Base64DecodeGroupsTo(std::string_view text, char* out, bool lastGroupShort, size_t* taken);

// Every ">" followed by one CR LF (an existing CR, LF or CR LF behind it is
// taken as that line end).
std::string BreakLinesAfterTags(std::string_view text);
// In place in a buffer of size bytes holding a NUL-terminated text; cut to
// size - 1 bytes.
void BreakLinesAfterTags(char* text, size_t size);

// A line that begins with the boundary (its "--" included, compared without
// regard to case), then optionally "--", then only blanks, tabs or a line
// end. An empty boundary matches nothing.
bool IsBoundaryLine(std::string_view line, std::string_view boundary);
// The boundary followed by "--", then only blanks, tabs or a line end.
bool IsClosingBoundaryLine(std::string_view line, std::string_view boundary);
