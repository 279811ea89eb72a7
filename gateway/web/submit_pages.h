// The error pages of the submission kinds: a refused parameter, a refused
// account and a request of which nothing could be queued, each with the
// browser rule of the status line. Used by every web submission kind.
#pragma once

#include <string_view>

#include "shared/http/http_answer.h"
#include "shared/text/page_template.h"

class SubmissionFiles;
struct WebRequestContext;

// The status (the browser rule applied), "Content-type: text/html", the
// no-cache lines, then the title, "Error:  " and the title as heading, and
// the message, each escaped as the page's text.
void SendErrorPage(WebRequestContext& context, HttpStatus status, std::string_view title, std::string_view message);
// The same with a heading of its own; the detail line is left out when empty.
void SendErrorPageWithHeading(WebRequestContext& context, HttpStatus status, std::string_view title,
                              std::string_view heading, std::string_view detail);
// 400 Bad Request, "Invalid Parameter"; a message the code wrote as markup too.
void SendInvalidParameter(WebRequestContext& context, std::string_view message);
void SendInvalidParameter(WebRequestContext& context, const page::Markup& message);
// 403 Forbidden, "Message Quota Exceeded".
void SendQuotaExceeded(WebRequestContext& context, std::string_view message);
// 500 Internal Error, "Internal Error": nothing was queued.
void SendInternalError(WebRequestContext& context, std::string_view message);

// "Message Quota Exceeded" with a refusal text.
void SendReservationRefused(WebRequestContext& context, std::string_view refusalText);
// Waits for the request's files to be durable. False, with the 500 page sent
// and the submit-info entries dropped, when a sync failed or nothing was written.
[[nodiscard]] bool FinishSubmission(WebRequestContext& context, SubmissionFiles& files);
