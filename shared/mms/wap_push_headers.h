// The WAP push pieces written as hexadecimal text that the gateway's push
// kinds and the centre's push notifications share: the header block after
// the push octet, the href attribute of a service indication or loading
// document, and how many short messages a push needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Pushes as short messages: one message holds up to 266 characters (133
// octets: 140 with the 7-octet header); longer ones go in parts of 256 (128
// octets behind the 12-octet header).
constexpr size_t kWAPPushSingleChars = 266;
constexpr size_t kWAPPushSegmentChars = 256;

// Appends as hexadecimal text the headers length (a uintvar), the content
// type as given in hex ("B0", "AE", "03AE81EA"), Date when [TARSK]
// WAPPushIncludeDate is on, X-Wap-Initiator-URI and Push-Flag (each from its
// argument, else the [TARSK] key of its name, left out when empty).
void AppendWAPPushHeaders(std::string& hex, std::string_view contentTypeHex, std::string_view initiatorURI,
                          std::string_view pushFlag);

// The same without Date, both headers from [TARSK]: the centre's service
// indications.
void AppendSIPushHeaders(std::string& hex, std::string_view contentTypeHex);

// The href attribute of an SI (or SL) document: the start token for the
// URL's prefix (the prefix then dropped), else the plain token with the
// whole URL; then the inline string.
std::string SIHref(std::string_view url);
std::string SLHref(std::string_view url);

// The segments a PDU text of this many characters needs as short messages:
// 1 up to 266 characters or with SendLongMessagesAsIs, else one per 256.
size_t WAPPushSegmentCount(size_t pduChars, bool sendAsIs);
