// The CIMD2 character set of user data (parameter 033): the GSM characters
// that have no plain form travel as "_" and two characters ("_Oa" for "@",
// "_XX" for the escape to the extension table).
#pragma once

#include <string>
#include <string_view>

namespace talvorn {

// UTF-8 text to CIMD2 user data, at most maxChars GSM characters; replaced,
// when given, gets the characters written as "-" for want of a GSM one.
std::string CimdTextOfUTF8(std::string_view utf8, size_t maxChars = 160, size_t* replaced = nullptr);
// CIMD2 user data to UTF-8; an unknown "_" combination stays as it is.
std::string UTF8OfCimdText(std::string_view cimd);

}  // namespace talvorn
