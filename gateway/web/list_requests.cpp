// Parameters of /DLists and /AddrBook (see list_requests.h).
#include "gateway/web/list_requests.h"

#include "gateway/web/list_files.h"

namespace list_requests {

// Only spaces and tabs are removed. Other control characters stay, for Member to cut at.
std::string Trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

// " 0612 x" gives "0612": trimmed first, then cut at the first blank by MemberOf.
std::string Member(std::string_view value) { return std::string(list_files::MemberOf(Trimmed(value))); }

}  // namespace list_requests
