// The submission kinds' error pages (see submit_pages.h).
#include "gateway/web/submit_pages.h"

#include <string>

#include "shared/accounts/submission_files.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"

namespace {

void SendPage(WebRequestContext& context, HttpStatus status, std::string_view title, const page::Fill& detail) {
  // The page's heading is "Error:  " followed by the title, the detail filled in as lines.
  web_pages::AnswerErrorPage(context, status, web_pages::ErrorLayout::kLines, title, "Error:  " + std::string(title),
                             detail);
}

}  // namespace

void SendErrorPage(WebRequestContext& context, HttpStatus status, std::string_view title, std::string_view message) {
  SendPage(context, status, title, page::Fill().Text("Detail", message));
}

void SendErrorPageWithHeading(WebRequestContext& context, HttpStatus status, std::string_view title,
                              std::string_view heading, std::string_view detail) {
  page::Fill fill;
  // An empty detail leaves Detail unfilled, so the layout shows no detail line.
  if (!detail.empty()) fill.Text("Detail", detail);
  web_pages::AnswerErrorPage(context, status, web_pages::ErrorLayout::kLines, title, heading, fill);
}

void SendInvalidParameter(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, HttpStatus::kBadRequest, "Invalid Parameter", message);
}

void SendInvalidParameter(WebRequestContext& context, const page::Markup& message) {
  // The message is filled in as markup, not escaped as text.
  SendPage(context, HttpStatus::kBadRequest, "Invalid Parameter", page::Fill().Html("Detail", message));
}

void SendQuotaExceeded(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, HttpStatus::kForbidden, "Message Quota Exceeded", message);
}

void SendInternalError(WebRequestContext& context, std::string_view message) {
  SendErrorPage(context, HttpStatus::kInternalError, "Internal Error", message);
}

void SendReservationRefused(WebRequestContext& context, std::string_view refusalText) {
  // A refusal from reserving quota or credit is answered as 403 Message Quota Exceeded.
  SendQuotaExceeded(context, refusalText);
}

bool FinishSubmission(WebRequestContext& context, SubmissionFiles& files) {
  // The reply waits until every file is durable.
  if (!files.Finish()) {
    // The entries are dropped because the error page takes the place of the reply that would list
    // them.
    context.submitInfo.clear();
    SendInternalError(context, "The message could not be stored; nothing was queued.");
    return false;
  }
  // Finish succeeded yet nothing was published, as when every Publish of the request failed.
  if (files.written() == 0) {
    context.submitInfo.clear();
    SendInternalError(context, "No message could be queued.");
    return false;
  }
  return true;
}
