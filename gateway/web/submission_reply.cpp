// The submission reply page (see submission_reply.h).
#include "gateway/web/submission_reply.h"

#include <string>

#include "gateway/web/web_request.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kContinueUrl = "@@ContinueURL@@";
constexpr std::string_view kSubmitInfo = "@@SubmitInfo@@";
constexpr size_t kTemplateLineSize = 2048;
// A reply page larger than this is not a page: the built-in one is sent.
constexpr size_t kTemplateLimit = 1 << 20;

void SendWithContinueUrl(HttpAnswer& answer, std::string line, std::string_view continueUrl) {
  ReplaceAllURLEncoded(line, kContinueUrl, continueUrl);
  answer.Line(line);
}

void SendEntry(HttpAnswer& answer, std::string line, const std::string& entry) {
  ReplaceAllXMLEscaped(line, kSubmitInfo, entry);
  answer.Line(line);
}

}  // namespace

void SendSubmissionReply(WebRequestContext& context, std::string_view continueUrl) {
  std::string page;
  bool havePage = false;
  if (UniqueFd file = OpenProgramFile(kSubmitReplyTemplate)) havePage = ReadRestOfFile(file.get(), page, kTemplateLimit);
  HttpAnswer& answer = context.Answer(HttpStatus::kOk).Header("Content-type", "text/html").NoCache();
  if (havePage) {
    std::string line;
    std::string_view rest = page;
    while (TakeTextLine(rest, line, kTemplateLineSize)) {
      if (FindStringNoCase(line, kContinueUrl) != std::string::npos) {
        SendWithContinueUrl(answer, line, continueUrl);
      } else if (FindStringNoCase(line, kSubmitInfo) != std::string::npos) {
        // Once per entry; without entries the line goes.
        for (const std::string& entry : context.submitInfo) SendEntry(answer, line, entry);
      } else {
        answer.Line(line);
      }
    }
    return;
  }
  answer.Line("<HTML>").Line("<HEAD><TITLE>Message Submitted</TITLE></HEAD>").Line("<BODY>").Line("<p>Message Submitted<p>");
  SendWithContinueUrl(answer, "<a href=\"" + std::string(kContinueUrl) + "\">Continue</a>", continueUrl);
  for (const std::string& entry : context.submitInfo) SendEntry(answer, std::string(kSubmitInfo), entry);
  answer.Line("<p>").Line("</BODY></HTML>");
}
