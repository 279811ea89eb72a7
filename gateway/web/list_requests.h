// What /DLists and /AddrBook share beyond the files and pages: their
// parameters read and cut as the files store them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct WebRequestContext;

namespace list_requests {

constexpr size_t kField = 100;  // names, members and actions
constexpr size_t kFlag = 1024;  // the Replace flags

// The parameter's value, at most size - 1 characters; empty when absent.
std::string Parameter(const WebRequestContext& context, std::string_view name, size_t size);
// A value as large as the request: the import texts and the delete lists.
std::string WholeParameter(const WebRequestContext& context, std::string_view name);
// A member: blanks at both ends removed, then cut where a blank or a control
// character begins (a line break there would add lines to the file).
std::string Member(std::string_view value);
// Leading and trailing blanks removed.
std::string Trimmed(std::string_view value);

}  // namespace list_requests
