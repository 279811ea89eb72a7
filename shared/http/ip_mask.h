// Client address masks ("192.168.*.*") and the test whether an address is
// one of this host's own. Used by the web and SMPP servers' access lists and
// by the multimedia centre.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

// Four parts 0-255, -1 for "*"; false (all parts -2) when the text is no mask.
// At most 249 characters are read; trailing and leading blanks are ignored;
// missing trailing parts are 0 ("10.1" is 10.1.0.0).
bool ParseIPMask(std::string_view text, std::array<int, 4>& parts);
// 1 when both parse and each part of the mask is "*" or equal to the address's.
int MatchIPMask(std::string_view mask, std::string_view address);
// 1 when the address matches one mask of the list ("," or ";" separated,
// blanks ignored, at most 499 characters; an empty item ends the list) or the
// list is empty; else 0.
int IPInMaskList(std::string_view address, std::string_view list);
// The same over a list already split into entries: 1 when it is empty or
// one entry matches.
int IPInMaskEntries(std::string_view address, std::span<const std::string> entries);
// A typed address pattern with an optional port ("010.1.*.2:8080") read as
// ParseIPMask reads it and rewritten in its plain form ("10.1.*.2:8080"; a
// port of 0 left out). False, the text unchanged, when it is no pattern or
// its first part is 0; a part above 255 is an error, never a wildcard.
[[nodiscard]] bool NormalizeIPAddressPattern(std::string& text);

// 1 for "127.0.0.1" or an address of one of this host's network interfaces
// (IPv4 or IPv6 text, compared without regard to case), else 0.
int IsLocalAddress(std::string_view address);
