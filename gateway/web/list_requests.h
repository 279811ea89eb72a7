// What /DLists and /AddrBook share beyond the files and pages: how their
// parameters are cut as the files store them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace list_requests {

// The maximum length of names, members and actions, and of the Replace
// flags; import texts and delete lists are taken whole.
constexpr size_t kField = 99;
constexpr size_t kFlag = 1023;
// A member: blanks at both ends removed, then cut where a blank or a control
// character begins (a line break there would add lines to the file).
std::string Member(std::string_view value);
// Leading and trailing blanks removed.
std::string Trimmed(std::string_view value);

}  // namespace list_requests
