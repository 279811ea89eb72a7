// The submission kinds' error pages (see submit_pages.h).
#include "gateway/web/submit_pages.h"

#include <string>

#include "gateway/web/web_request.h"

void SendErrorPage(WebRequestContext& context, std::string_view statusLine, std::string_view title,
                   std::string_view message) {
  context.SendLine(context.RefusalStatusLine(statusLine));
  context.SendLine("Content-type: text/html");
  context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  context.SendLine("");
  context.SendLine("<HTML><HEAD><TITLE>");
  context.SendLine(title);
  context.SendLine("</TITLE></HEAD><BODY><H1>");
  context.SendLine("Error:  " + std::string(title));
  context.SendLine("</H1>");
  context.SendLine(message);
  context.SendLine("</BODY></HTML>");
}

void SendInvalidParameter(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, "HTTP/1.0 400 Bad Request", "Invalid Parameter", message);
}

void SendQuotaExceeded(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, "HTTP/1.0 403 Forbidden", "Message Quota Exceeded", message);
}

void SendInternalError(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, "HTTP/1.0 500 Internal Error", "Internal Error", message);
}
