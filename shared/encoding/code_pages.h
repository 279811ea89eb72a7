// Windows code pages on Linux: conversions between UTF-8 and a code page
// through iconv, and character-set names to code page numbers. Used by the
// HTTP and e-mail paths, the links with a Charset setting and the centre.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr unsigned kCodePageWindows1252 = 1252;
inline constexpr unsigned kCodePageArabic = 1256;   // Arabic-Indic digits become ASCII digits
inline constexpr size_t kWideWorkValues = 16384;    // ConvertToUTF8 reads this many UTF-16 values
// A character that the target code page (or the source bytes) cannot express.
inline constexpr char kNoCodePageCounterpart = '-';

// The character-set table shipped with the program: searched as text, without
// regard to case, for the name followed by "=".
inline constexpr std::string_view kBuiltInCharsetTable =
    "[Charset]\r\n"
    "iso-8859-1=1252\r\n"
    "us-ascii=1252\r\n"
    "big5=950\r\n"
    "big-5=950\r\n"
    "gbk=936\r\n"
    "gb2312=936\r\n"
    "gb2312-80=936\r\n"
    "shift-jis=932\r\n"
    "shift_jis=932\r\n"
    "iso-8859-2=1250\r\n"
    "iso-8859-4=1257\r\n"
    "iso-8859-5=1251\r\n"
    "iso-8859-6=1256\r\n"
    "iso-8859-7=1253\r\n"
    "iso-8859-8=1255\r\n"
    "iso-8859-9=1254\r\n";

// Code page for a character-set name: the built-in table first (a name that
// ends a table name matches too: "ascii" gives 1252), then the character-set
// database shipped with the program (aliases followed, at most 11 names).
// 0 when unknown or empty.
unsigned CharsetToCodePage(std::string_view name);

// Every character-set name those two know, in table order (the built-in
// table's, then the database's not already listed, compared without regard
// to case): the lists of the configuration program's character-set choices.
std::vector<std::string> CharsetNames();

// iconv's name for a code page ("CP1252", "UTF-8", ...).
std::string CodePageIconvName(unsigned codePage);

// UTF-8 -> Windows-1252 (at most kUCS2WorkValues characters). The buffer form
// converts the NUL-terminated text in place within size bytes and returns the
// bytes written including the NUL, 0 on failure (text unchanged).
size_t UTF8ToWindows1252(char* text, size_t size);
std::string UTF8ToWindows1252(std::string_view text);

// UTF-8 -> the given code page (for 1256 the Arabic-Indic digits become
// "0"-"9" first). On failure (unknown code page, result larger than the area)
// the trace "Error %u from WideCharToMultiByte" is written under
// "UTF8ToLocalString" and the text is left as it was.
[[nodiscard]] bool UTF8ToLocalString(char* text, size_t size, unsigned codePage);
std::optional<std::string> UTF8ToLocalString(std::string_view text, unsigned codePage);

// Windows-1252 (at most kUCS2WorkValues values) or any code page (at most
// kWideWorkValues values) -> UTF-8. The buffer forms convert in place within
// size bytes, stopping while 8 bytes of room are left, and return the length
// of the result. An unknown code page leaves the text as it was.
size_t Windows1252ToUTF8(char* text, size_t size);
std::string Windows1252ToUTF8(std::string_view text);
size_t ConvertToUTF8(char* text, size_t size, unsigned codePage);
std::string ConvertToUTF8(std::string_view text, unsigned codePage);
// The centre's form: the whole text, however long, from the code page
// straight to UTF-8 (bytes that form no character become "-"); nothing for a
// code page iconv does not know.
std::optional<std::string> CodePageToUTF8(std::string_view text, unsigned codePage);
// The same by iconv's name of a character set ("ISO-8859-5").
std::optional<std::string> CharsetOctetsToUTF8(std::string_view text, const std::string& iconvName);
