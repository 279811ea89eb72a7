// The "@@" template substitution that fills variables in URLs, command
// lines, mails, XML requests and web pages (HTTP link, accounting callbacks,
// 2-way commands, bulk jobs, the centre's pages).
//
// Each call replaces every occurrence in one pass: the search goes on behind
// each inserted value, so a value that holds the pattern (or "@@") is never
// scanned again and the substitution always ends.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Occurrences are found as FindStringNoCase finds them (a pattern beginning
// "@@" only at template markers). The buffer forms replace in the caller's
// buffer, cutting the result to size - 1 bytes and a NUL; when memory for the
// result cannot be had the buffer is left as it was.

// The replacement as it is.
void ReplaceAll(char* buffer, const char* pattern, const char* replacement, size_t size);
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

// The replacement URL-escaped: bytes outside the kept set (letters, digits and
// $ ' ( ) - . / : = @ [ ] ^ _ ` { | } ~ 0x7F) become "%XX"; a blank is "%20".
void ReplaceAllURLEncoded(char* buffer, const char* pattern, const char* replacement, size_t size);
void ReplaceAllURLEncoded(std::string& text, std::string_view pattern, std::string_view replacement);

// The value URL-escaped as ReplaceAllURLEncoded escapes it.
std::string URLEncoded(std::string_view value);

// Several patterns replaced in one pass over the text: the earliest match of
// any field is replaced by its value as given and the search goes on behind
// it, so no inserted value (a message text holding "@@Password@@") is ever
// searched for another field's pattern. Empty patterns are left out.
struct TemplateField {
  std::string_view pattern;
  std::string value;
};
std::string ReplaceFields(std::string_view text, std::span<const TemplateField> fields);

// The replacement made safe for a command line: 0x01-0x1F become blanks and
// "&", "<", ">", "^", "|" get a "^" in front.
void ReplaceAllCommandLine(char* buffer, const char* pattern, const char* replacement, size_t size);
void ReplaceAllCommandLine(std::string& text, std::string_view pattern, std::string_view replacement);

// The replacement XML-escaped (&quot; &amp; &lt; &gt;). The variable is found
// with its exact case, all lower case or all upper case. A suffix ":N" makes a
// field of N characters, left-aligned and padded with blanks, ":-N" a
// right-aligned one; a longer value is cut to N characters. Characters are
// counted as UTF-8 characters, an escaped character counting as one.
void ReplaceAllXMLEscaped(char* buffer, const char* variable, const char* replacement, size_t size);
// The escape those apply, alone: for values written into XML without a template.
std::string XMLEscaped(std::string_view value);
void ReplaceAllXMLEscaped(std::string& text, std::string_view variable, std::string_view replacement);

// ---- The centre's page and WML texts ------------------------------------------------
// Every occurrence of the pattern, found with its exact case, all lower case
// or all upper case (as ReplaceAllXMLEscaped finds it), replaced as given.
void ReplacePattern(char* buffer, const char* pattern, const char* replacement, size_t size);
void ReplacePattern(std::string& text, std::string_view pattern, std::string_view replacement);

// The UTF-8 value escaped for XML by 16-bit code units: the five named
// entities, "&#N;" for code units of 128 and above (a surrogate pair as one
// character), control characters other than TAB, CR and LF as blanks (XML
// has no form for them). "[[[" and "]]]" bracket raw markup that is copied
// as it is, written "<" and ">" (they nest: a counter goes up at each "[[[" and
// down, not below 0, at each "]]]"). With forWML also "$" as "$$" and TAB as a
// blank. A width (0: none) writes at most width code units and pads the rest
// with blanks, after the text, or before it when rightAligned.
std::string XMLNumericEscaped(std::string_view value, bool forWML, size_t width = 0, bool rightAligned = false);
// The variable found as ReplaceAllXMLEscaped finds it, with its ":N" or
// ":-N" width, replaced by the value so escaped.
void ReplaceAllXMLNumeric(char* buffer, const char* variable, const char* value, size_t size);
void ReplaceAllXMLNumeric(std::string& text, std::string_view variable, std::string_view value);
// The text escaped for WML and XHTML (XMLNumericEscaped with forWML) and
// written to the file in one write: the bytes written, 0 when the write failed.
[[nodiscard]] size_t WriteWMLText(int fd, std::string_view text);
