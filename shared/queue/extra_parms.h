// ExtraParms, the "name=value; name=value" text that travels with a message
// between the SMPP library, the links and the inbound sink; the concatenation
// element of a user data header; the wildcard matchers of the routing tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writers bound the whole text; the SMPP library keeps it within this many
// characters (a receive callback's text area is 250 octets with its NUL).
constexpr size_t kExtraParmsMax = 249;
// Readers take a value up to this many characters unless they say otherwise.
constexpr size_t kExtraParmValueMax = 99;

// Values are written escaped, so that a value (often one the SMSC or a client
// chose) can never end its item or start another: ";" "=" CR LF become %3B %3D
// %0D %0A, a blank or tab that starts the value %20 or %09 (readers skip
// blanks after "="), and "%" becomes %25 only where it would otherwise read as
// one of these. Readers undo exactly these seven, in upper case; any other "%"
// is itself. A value holding none of them is written as it is, so texts of
// plain values are what they always were.
std::string EscapeExtraParm(std::string_view value);
std::string UnescapeExtraParm(std::string_view value);

// The value of item `name` ("ServiceType", without the "="), or nullopt-like
// `found` false when no item has that name. The name must start an item (the
// text's start, or after ";" and blanks) and is compared without regard to
// case, so "LocalUser" never finds "RouteToLocalUser=". Blanks after "=" are
// skipped; the value runs to the next ";" or the end, its escapes undone, cut
// at `limit`.
std::string GetExtraParm(std::string_view parms, std::string_view name, size_t limit = kExtraParmValueMax,
                         bool* found = nullptr);
bool HasExtraParm(std::string_view parms, std::string_view name);

// Every item in order, as (name, value): names with blanks around them removed,
// values with leading blanks removed, escapes undone and cut at `limit`. Items
// without "=" are left out.
std::vector<std::pair<std::string, std::string>> SplitExtraParms(std::string_view parms,
                                                                 size_t limit = kExtraParmValueMax);

// Appends "name=value" with the value escaped, preceded by "; " when the text
// is not empty, and cuts the whole text at `limit` characters (never inside an
// escape). Returns false when something was cut.
bool AppendExtraParm(std::string& parms, std::string_view name, std::string_view value,
                     size_t limit = kExtraParmsMax);
// Appends a text of items already written (escaped), preceded by "; " when
// both are not empty, and cuts the whole as CutExtraParms does.
bool JoinExtraParms(std::string& parms, std::string_view items, size_t limit = kExtraParmsMax);
// Cuts a text at `limit` characters, shorter where the cut would split an escape.
// False when something was cut.
bool CutExtraParms(std::string& parms, size_t limit);

// The concatenation element of a user data header given as hexadecimal text
// (starting with its length octet). Outputs are 0 when absent; the result is 1
// when count and sequence are both non-zero.
int GetUDHConcatInfo(std::string_view udhHex, unsigned* reference, unsigned* count, unsigned* sequence);

// "?" is any one character; "*" jumps to the first case-insensitive occurrence
// of the literal after it (no backtracking); other characters compare without
// regard to case. 1 on a match.
int MatchWildcard(std::string_view pattern, std::string_view text);
// 1 when the text matches one pattern of a comma-separated list (blanks after
// each comma skipped).
int MatchWildcardList(std::string_view list, std::string_view text);
