// Request parameters of HTTP requests: name=value pairs of the request line's
// query and of a form body, URL-decoded. Used by the web interface, the
// multimedia centre's front end and the HTTP link threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class HttpServerRequest;

// Names are compared without regard to case and only as whole names: in the
// request line a name must follow its start, "/", "\", "?" or "&"; in the body
// (what follows the header block) its start, "?" or "&". Header lines are
// never searched. Values run to "?" or "&" (in the request line also to a
// blank), "%XX" gives that byte, "+" a blank; trailing characters at or below
// a blank are removed; out holds at most size - 1 characters.

// The first match, request line before body. 1 when the name is present (also
// with an empty value), else 0 with an empty value.
int GetRequestParameter(std::string_view request, std::string_view name, std::string& out, size_t size);
// The n-th match (n from 1, 0 counts as 1), counted first in the request line, then in the body.
int GetRequestParameterNth(std::string_view request, std::string_view name, int n, std::string& out, size_t size);
// The full name (undecoded, up to "=", "?" or "&") of the n-th parameter whose
// name begins with prefix; 1 when it is not empty.
int GetRequestParameterName(std::string_view request, std::string_view prefix, int n, std::string& out, size_t size);
// A form field of the body only (values also end at a blank); 1 when the value is not empty.
int ParsePostValue(std::string_view request, std::string_view name, std::string& out, size_t size);
int ParsePostValueNth(std::string_view request, std::string_view name, int n, std::string& out, size_t size);

// The same over a request the server frame parsed: its request line and body
// are taken as parsed, not searched for again.
int GetRequestParameter(const HttpServerRequest& request, std::string_view name, std::string& out, size_t size);
int GetRequestParameterNth(const HttpServerRequest& request, std::string_view name, int n, std::string& out,
                           size_t size);
int GetRequestParameterName(const HttpServerRequest& request, std::string_view prefix, int n, std::string& out,
                            size_t size);
int ParsePostValue(const HttpServerRequest& request, std::string_view name, std::string& out, size_t size);
int ParsePostValueNth(const HttpServerRequest& request, std::string_view name, int n, std::string& out,
                      size_t size);
