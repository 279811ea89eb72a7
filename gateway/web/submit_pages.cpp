// The submission kinds' error pages (see submit_pages.h).
#include "gateway/web/submit_pages.h"

#include <string>

#include "gateway/web/submission_files.h"
#include "gateway/web/web_request.h"
#include "shared/text/template.h"

namespace {

void SendPage(WebRequestContext& context, HttpStatus status, std::string_view title, std::string_view heading,
              std::string_view detail, bool detailLine) {
  HttpAnswer& answer = context.Answer(context.Refusal(status)).Header("Content-type", "text/html").NoCache();
  answer.Line("<HTML><HEAD><TITLE>").Line(title).Line("</TITLE></HEAD><BODY><H1>").Line(heading).Line("</H1>");
  if (detailLine) answer.Line(detail);
  answer.Line("</BODY></HTML>");
}

}  // namespace

void SendErrorPage(WebRequestContext& context, HttpStatus status, std::string_view title, std::string_view message) {
  SendPage(context, status, title, "Error:  " + std::string(title), message, true);
}

void SendErrorPageWithHeading(WebRequestContext& context, HttpStatus status, std::string_view title,
                              std::string_view heading, std::string_view detail) {
  SendPage(context, status, title, heading, detail, !detail.empty());
}

void SendInvalidParameter(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, HttpStatus::kBadRequest, "Invalid Parameter", message);
}

void SendQuotaExceeded(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, HttpStatus::kForbidden, "Message Quota Exceeded", message);
}

void SendInternalError(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, HttpStatus::kInternalError, "Internal Error", message);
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
