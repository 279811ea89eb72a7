// The compilers of the WAP push content for browsers: service indication
// (SI), service loading (SL) and cache operation (CO), and the packed date of
// service indications and e-mail notifications. Used by the push proxy, the
// push and settings requests and push message construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The compiler call of wbxml_compiler.h.
size_t PushSICompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);
size_t PushSLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);
size_t PushCOCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);

// The decimal digits of a date text two to an octet, the first in the high
// half (a last odd digit gets 0 in the low half), trailing zero octets left
// off but the first: "2009-08-31T12:30:00Z" is 20 09 08 31 12 30. Empty for a
// text without digits.
std::vector<uint8_t> EncodeWBXMLDateTime(std::string_view text);
