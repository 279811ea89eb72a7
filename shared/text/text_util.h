// Small text routines every part of the gateway and the centre uses: yes/no
// settings, blanks, case-insensitive search (with the
// "@@" variable rule of the templates), host/port and URL texts, comparisons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/hex.h"

// ---- Yes/no and characters ----------------------------------------------------
// 1 when the first character is "Y", "y" or "1", or the whole text is "TRUE"
// or "On" in any case; else 0 (also for nullptr).
int IsYes(const char* text);
int IsYes(std::string_view text);

// The configuration program's readings, beside the services': "On" is not
// yes; a search has no template rule and an empty pattern never matches.
namespace config {
int IsYes(std::string_view text);
// Offset of the first case-insensitive match, or npos.
size_t FindStringNoCase(std::string_view text, std::string_view pattern);
// Offset just after the first match, or npos.
size_t FindStringNoCaseEnd(std::string_view text, std::string_view pattern);
}  // namespace config

// First character that is not a blank (0x20 only); nullptr stays nullptr.
const char* SkipBlanks(const char* text);
char* SkipBlanks(char* text);
// First character above 0x20; nullptr stays nullptr.
const char* SkipWhiteSpace(const char* text);
char* SkipWhiteSpace(char* text);
// Removes trailing characters up to 0x20 in place.
void TrimTrailingBlanks(char* text);
void TrimTrailingBlanks(std::string& text);
// Ends the text at its first blank; the position of the cut, or nullptr.
char* CutAtBlank(char* text);

// ASCII case mapping of one byte; bytes 0x80 and above are left alone, since
// texts are UTF-8 and a single byte of a sequence has no case of its own.
char CharToUpper(char c);
char CharToLower(char c);


// ---- Search ---------------------------------------------------------------------
// Start of the first case-insensitive match, or nullptr. A pattern beginning
// "@@" is a template variable: it is matched only at "@@" markers, which pair
// up as opening and closing markers from the start of the text, the last two
// "@" of a longer run counting as the opening marker.
const char* FindStringNoCase(const char* text, const char* pattern);
char* FindStringNoCase(char* text, const char* pattern);
// The same on a string: offset of the match or npos.
size_t FindStringNoCase(std::string_view text, std::string_view pattern);
// Position just after the first case-insensitive match (no template rule).
const char* FindStringNoCaseEnd(const char* text, const char* pattern);
char* FindStringNoCaseEnd(char* text, const char* pattern);

// ---- UTF-8 ------------------------------------------------------------------------
// Length of the UTF-8 sequence starting at text[i]; 0 when it is none
// (overlong forms, surrogates, code points past U+10FFFF, a cut sequence).
size_t Utf8Length(std::string_view text, size_t i);
// The text with every byte that starts no sequence written as U+FFFD.
std::string Utf8Replaced(std::string_view text);
// Bytes of the first `characters` characters, as an edit control cuts; a
// byte that is no UTF-8 counts as one character.
size_t Utf8CharacterBytes(std::string_view text, size_t characters);

// ---- Bounded text ------------------------------------------------------------------
// Appends as much of the text as fits: the content stays below size bytes.
void AppendBounded(char* buffer, const char* text, size_t size);
// Copies text into out cut to size - 1 bytes, NUL-terminated (size 0: nothing).
void CopyBounded(char* out, std::string_view text, size_t size);

// Line breaks kept on one line, as queue files, logs and settings store them:
// CR -> "\r", LF -> "\n", "\" -> "\\"; and back, any other backslash staying.
std::string EscapeCRLF(std::string_view text);
void AppendEscapedCRLF(std::string& out, std::string_view text);  // the same, onto out
std::string UnescapeCRLF(std::string_view text);

// 1 when value equals an item of the comma-separated list, case-insensitively;
// blanks after each comma are skipped, other blanks belong to the item.
int InCommaList(const char* value, const char* list);

// True when both texts are equal without regard to ASCII case.
bool TextEqualsNoCase(std::string_view a, std::string_view b);
// True when text begins with prefix, without regard to ASCII case.
bool TextStartsWithNoCase(std::string_view text, std::string_view prefix);
// The decimal digits text begins with (0 for none), stopping at the first
// other character; values past UINT32_MAX give UINT32_MAX.
uint32_t ParseLeadingDecimal(std::string_view text);
// Appends value as "%0*u" writes it: at least width digits, zero-padded.
void AppendZeroPadded(std::string& out, unsigned value, int width);

// -1, 0 or 1; comparison without regard to ASCII case, bytes compared unsigned.
int CompareTextNoCase(const char* a, const char* b);
// qsort comparisons of two (const char*) elements.
int CompareStringPtrNoCase(const void* a, const void* b);
// Compares what follows the first word: the text after its first blank, with
// further blanks, one "-" and the blanks after it skipped.
int CompareStringPtrAfterFirstWord(const void* a, const void* b);

// ---- Hosts, URLs, names ------------------------------------------------------------
// "host[:port]": host copied (cut to hostSize); with a colon the host ends
// there and *port gets the decimal value after it; without one *port is kept.
void SplitHostPort(const char* text, char* host, size_t hostSize, int* port);
void SplitHostPort(std::string_view text, std::string& host, int& port);
// URL without a leading "http://" or "https://" (any case), cut at the first
// "\" and then at the first "/". A port stays.
void GetURLHost(const char* url, char* host, size_t hostSize);
std::string GetURLHost(std::string_view url);
// The text after the last "/" or "\" (the whole path when there is none).
void GetFileNamePart(const char* path, char* name, size_t nameSize);
std::string GetFileNamePart(std::string_view path);

// 1 for a dotted IPv4 address: four decimal parts, exactly three dots, each
// part at most 255 (an empty part counts 0), the first non-zero, leading
// blanks allowed. The char* form removes trailing characters up to 0x20 in
// place first (callers rely on that); the string form trims its own copy.
int IsDottedIPAddress(char* text);
int IsDottedIPAddress(std::string_view text);

// Removes, as often as they occur, a pair of double quotes, single quotes or
// angle brackets that encloses the whole text.
void StripEnclosingQuotes(char* text);
void StripEnclosingQuotes(std::string& text);

// True when the text holds a byte below 0x20 or 0x7F: such a value would
// break the line it is written into.
bool HoldsControlCharacter(std::string_view text);
