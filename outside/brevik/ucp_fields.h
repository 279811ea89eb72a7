// Field values of UCP/EMI: IRA text as hexadecimal pairs, the packed 7-bit
// alphanumeric originator (OTOA 5039), XSer items and the message text.
#pragma once

#include <string>
#include <string_view>

namespace brevik {

// Octets as upper-case hexadecimal pairs.
std::string HexOf(std::string_view octets);
// Pairs of hexadecimal digits to octets, at most maxOctets; stops at the
// first pair that is not two digits.
std::string OctetsOfHex(std::string_view hex, size_t maxOctets = 100000);

// An address field cut to what UCP allows: no "/" and no control characters.
std::string SafeField(std::string_view text, size_t limit);

// The alphanumeric originator: the count of useful semi-octets as two hex
// digits, then the GSM characters packed as septets, in hexadecimal.
std::string PackAlphaAddress(std::string_view utf8);
// Its reverse; "" when the field does not decode.
std::string UnpackAlphaAddress(std::string_view field);

// XSer: type, length, data, each item in hexadecimal.
std::string XSerItem(unsigned type, std::string_view octets);
struct XSer {
  std::string udhHex;  // with its length octet
  int dcs = -1;        // -1: none given
};
XSer ParseXSer(std::string_view field);

}  // namespace brevik
