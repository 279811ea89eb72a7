// The submission kinds' error pages (see submit_pages.h).
#include "gateway/web/submit_pages.h"

#include <string>

#include "gateway/web/submission_files.h"
#include "gateway/web/web_request.h"
#include "shared/text/template.h"

namespace {

void SendPage(WebRequestContext& context, std::string_view statusLine, std::string_view title,
              std::string_view heading, std::string_view detail, bool detailLine) {
  context.SendLine(context.RefusalStatusLine(statusLine));
  context.SendLine("Content-type: text/html");
  context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  context.SendLine("");
  context.SendLine("<HTML><HEAD><TITLE>");
  context.SendLine(title);
  context.SendLine("</TITLE></HEAD><BODY><H1>");
  context.SendLine(heading);
  context.SendLine("</H1>");
  if (detailLine) context.SendLine(detail);
  context.SendLine("</BODY></HTML>");
}

}  // namespace

void SendErrorPage(WebRequestContext& context, std::string_view statusLine, std::string_view title,
                   std::string_view message) {
  SendPage(context, statusLine, title, "Error:  " + std::string(title), message, true);
}

void SendErrorPageWithHeading(WebRequestContext& context, std::string_view statusLine, std::string_view title,
                              std::string_view heading, std::string_view detail) {
  SendPage(context, statusLine, title, heading, detail, !detail.empty());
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

void SendReservationRefused(WebRequestContext& context, std::string_view refusalText) {
  std::string page = "@@Reason@@";
  ReplaceAllXMLEscaped(page, "@@Reason@@", refusalText);
  SendQuotaExceeded(context, page);
}

bool FinishSubmission(WebRequestContext& context, SubmissionFiles& files) {
  // The reply waits until every file is durable.
  if (!files.Finish()) {
    context.submitInfo.clear();
    SendInternalError(context, "The message could not be stored; nothing was queued.");
    return false;
  }
  if (files.written() == 0) {
    context.submitInfo.clear();
    SendInternalError(context, "No message could be queued.");
    return false;
  }
  return true;
}
