// Until the menu is served, every request that is no submission gets the
// answer of a gateway whose menu is off.
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"

void ServeWebMenu(WebRequestContext& context) {
  context.SendLine(context.RefusalStatusLine("HTTP/1.0 400 Bad Request"));
  context.SendLine("Content-type: text/html");
  context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  context.SendLine("");
  context.SendLine("<HTML><HEAD><TITLE>");
  context.SendLine("Unknown Request");
  context.SendLine("</TITLE></HEAD><BODY><H1>");
  context.SendLine("Error: No valid parameters specified, menu not enabled");
  context.SendLine("</H1></BODY></HTML>");
}
