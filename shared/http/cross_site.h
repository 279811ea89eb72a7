// The cross-site test every server page that changes state makes: an Origin
// or Referer header naming another site than the request's Host, or a
// browser's Sec-Fetch-Site naming another site. The
// gateway's administration and provisioning pages refuse on it; the
// configuration program's UI adds stricter rules of its own.
#pragma once

#include <string>
#include <string_view>

class HttpServerRequest;

// "host:port" of an authority text, lower case, with defaultPort when it
// names none (an IPv6 literal's colons inside its brackets do not count).
std::string HostAuthority(std::string_view text, std::string_view defaultPort);
// The authority of an Origin or Referer URL ("http://h:8/x" -> "h:8", the
// user part dropped, the scheme's port by default); empty when it has none
// (an opaque origin "null", a relative URL).
std::string UrlAuthority(std::string_view url);

// True when the request carries an Origin or Referer whose authority is not
// its Host's (tls: the default port is 443, else 80), or carries one without
// a Host, or a Sec-Fetch-Site other than "same-origin" or "none". A request
// with none of the three is not cross-site by this test.
bool IsCrossSiteRequest(const HttpServerRequest& request, bool tls);
