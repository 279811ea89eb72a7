// The centre's address patterns ("*" and "?"), as the domain mapping and the
// outbound routing table match a recipient against their entries.
#pragma once

#include <string_view>

// Case-sensitive, without backtracking: "?" takes one character; "*" takes
// the text up to the first occurrence of the literal behind it (up to the
// next "*" or "?"), and matches the rest at once when no literal follows.
// Each result is written as a line to the standard error stream.
bool CheckPatternMatch(std::string_view pattern, std::string_view text);
