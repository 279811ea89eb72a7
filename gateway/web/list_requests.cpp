// Parameters of /DLists and /AddrBook (see list_requests.h).
#include "gateway/web/list_requests.h"

#include "gateway/web/list_files.h"
#include "gateway/web/web_request.h"
#include "shared/http/http_parameters.h"
#include "shared/http/http_server_request.h"

namespace list_requests {

std::string Parameter(const WebRequestContext& context, std::string_view name, size_t size) {
  std::string value;
  (void)GetRequestParameter(*context.request, name, value, size);  // absent: empty
  return value;
}

std::string WholeParameter(const WebRequestContext& context, std::string_view name) {
  return Parameter(context, name, context.request->Raw().size() + 1);
}

std::string Trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

std::string Member(std::string_view value) { return std::string(list_files::MemberOf(Trimmed(value))); }

}  // namespace list_requests
