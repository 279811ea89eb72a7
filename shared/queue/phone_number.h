// Phone numbers as the gateway stores and routes them, and the expansion of
// recipient texts through distribution lists (DLists/<name>.TXT, written by
// the web interface). Used by every submission path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/string_list.h"

// Keeps a leading "+" and the decimal digits of the rest; the text after the
// last ":" (a port or type given with the number) is cut off and copied to
// the suffix when one is given and it is still empty.
// "+44 (0)20 7946-0000:8800" -> "+4402079460000", suffix "8800".
void CleanPhoneNumber(char* number, char* suffix, size_t suffixSize);
std::string CleanPhoneNumber(std::string_view number, std::string* suffix = nullptr);

// The address without its "/TYPE=" suffix (searched without regard to case).
std::string_view WithoutTypeSuffix(std::string_view address);

// One leading "+", then only decimal digits (at least one): up to the end,
// or with kTypeSuffix up to a "/TYPE=" suffix.
enum class PhoneNumberEnd : uint8_t { kWhole, kTypeSuffix };
bool IsPhoneNumber(std::string_view address, PhoneNumberEnd end = PhoneNumberEnd::kWhole);
// 1 for a leading "+" and the decimal digits that follow it without a break.
size_t CountDialDigits(std::string_view number);
// The international prefixes, "+1" to "+998" (270 entries, none beginning another).
extern const std::string_view kCountryCodeTable[270];
// The country code that begins the number ("+44"), empty when none does or
// the number has no "+".
std::string_view LookUpCountryCode(std::string_view number);

// The rules a number is normalised by ([PAVO] settings of the centre).
struct NumberRules {
  uint32_t shortCodeMaxLength = 5;  // 0: no short codes
  uint32_t localNumberMaxLength = 0;
  std::string localNumberPrefix;
  uint32_t cityCodeLength = 0;
  std::string nationalPrefix = "0";  // MSISDNHeaderLocalPrefix
  std::string dnCode;
  uint32_t dnOffsetMin = 0, dnOffsetMax = 0;
  // A country's own national prefix by its code's digits ("44"); empty
  // answers fall back to nationalPrefix.
  std::string (*countryPrefix)(std::string_view digits) = nullptr;
};
// The number in international form where the sender's number tells its
// country (and city): short codes kept, local numbers completed, "00" and,
// for +1, "011" as "+", the national prefix and the DN code removed.
std::string NormalizePhoneNumber(std::string_view sender, std::string_view number, const NumberRules& rules);
// The first "from:to" item (comma separated, cut at 1000 characters) whose
// from begins the number (without regard to case) replaces it with to.
std::string ApplyRecipientPrefixConvert(std::string_view number, std::string_view setting);

// The one rule for a name that becomes a file or folder name under DLists
// (a list, the account's folder), kept by the web pages that write lists and
// by the expansion that reads them: not empty, no leading ".", no "..", no
// control character, and none of "?", "*", ":", "/", "\" and "|".
bool IsSafePathPart(std::string_view name);
// <program data>DLists/, with "<account>/" when there is an account.
std::string DistributionListFolder(std::string_view account);
// The entry of folder named file: file itself when it exists, else the first
// entry whose name matches it without regard to case, else empty. Users type
// list names in any case; writer and reader find the same file.
std::string FindListFileNoCase(const std::string& folder, std::string_view file);

// Splits the recipient text into names at ",", ";" and characters up to 0x20
// (a name keeps at most 100 characters). A name for which the list file
// <program data>DLists/[<account>/]<name>.TXT exists contributes each line of
// it (byte-order mark skipped, the first 249 characters of each line cut at
// its first blank, cleaned as a phone number unless it is a dotted IPv4
// address, results without digits left out);
// any other name is taken the same way itself. The first ":" suffix met goes
// to the suffix while it is empty. Names and accounts that would lead out of
// the DLists folder (IsSafePathPart) are never opened as lists, and a list
// file is opened only when it is a regular file, never through a link.
void ExpandDistributionLists(const char* account, const char* recipients, StringList** list, char* suffix,
                             size_t suffixSize);
// The same with the recipients appended to a vector. With strays, a name
// that is no list and holds a letter or a path character before its ":"
// suffix ("x/y2", "Injected=1") is added there instead of being cleaned into
// a number it never was.
void ExpandDistributionLists(std::string_view account, std::string_view recipients, std::vector<std::string>& out,
                             std::string& suffix, std::vector<std::string>* strays = nullptr);
