// The configuration program's two readings of a typed IPv4 address: a
// pattern whose parts may be "*" (the Web page's allowed and blocked lists)
// and a plain address (the connection dialogs). Both rewrite the text in
// its plain form: no leading zeros, missing parts 0.
#pragma once

#include <string>

// "010.001.*.9" -> "10.1.*.9", "10.1" -> "10.1.0.0", blanks -> "0.0.0.0"; an
// octet ending in "*" is a wildcard ("1*"). False, the text unchanged, for
// anything else (a part above 255, a fifth part, other characters).
[[nodiscard]] bool NormaliseIPPattern(std::string& text);
// The same without wildcards: "*" is a character like any other.
[[nodiscard]] bool NormaliseIPAddress(std::string& text);
