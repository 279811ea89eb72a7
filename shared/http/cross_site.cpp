// The Origin/Referer-against-Host test (see cross_site.h).
#include "shared/http/cross_site.h"

#include "shared/http/http_server_request.h"
#include "shared/text/text_util.h"

std::string HostAuthority(std::string_view text, std::string_view defaultPort) {
  std::string out;
  for (char c : text) out += CharToLower(c);
  // An IPv6 literal's colons sit inside its brackets.
  const size_t bracket = out.rfind(']');
  const size_t colon = out.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    out += ':';
    out += defaultPort;
  }
  return out;
}

std::string UrlAuthority(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view name = url.substr(0, scheme);
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return {};
  return HostAuthority(rest, TextEqualsNoCase(name, "https") ? "443" : "80");
}

bool IsCrossSiteRequest(const HttpServerRequest& request, bool tls) {
  const bool hasOrigin = request.HasHeader("Origin");
  const bool hasReferer = request.HasHeader("Referer");
  // A browser names where every request comes from, even when a page hides
  // its Origin and Referer; programs send none of the three.
  if (request.HasHeader("Sec-Fetch-Site")) {
    const std::string_view site = request.Header("Sec-Fetch-Site");
    if (!TextEqualsNoCase(site, "same-origin") && !TextEqualsNoCase(site, "none")) return true;
  }
  if (!hasOrigin && !hasReferer) return false;
  if (request.Header("Host").empty()) return true;
  const std::string host = HostAuthority(request.Header("Host"), tls ? "443" : "80");
  if (hasOrigin && UrlAuthority(request.Header("Origin")) != host) return true;
  return hasReferer && UrlAuthority(request.Header("Referer")) != host;
}
