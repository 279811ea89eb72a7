// The error pages of the submission kinds: a refused parameter, a refused
// account and a request of which nothing could be queued, each with the
// browser rule of the status line. Used by every web submission kind.
#pragma once

#include <string_view>

struct WebRequestContext;

// status line (the browser rule applied), "Content-type: text/html", the
// no-cache lines, then the title, "Error:  " and the title as heading, and
// the message.
void SendErrorPage(WebRequestContext& context, std::string_view statusLine, std::string_view title,
                   std::string_view message);
// "HTTP/1.0 400 Bad Request", "Invalid Parameter".
void SendInvalidParameter(WebRequestContext& context, std::string_view message);
// "HTTP/1.0 403 Forbidden", "Message Quota Exceeded".
void SendQuotaExceeded(WebRequestContext& context, std::string_view message);
// "HTTP/1.0 500 Internal Error", "Internal Error": nothing was queued.
void SendInternalError(WebRequestContext& context, std::string_view message);
