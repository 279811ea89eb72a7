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

void SendWithContinueUrl(WebRequestContext& context, std::string line, std::string_view continueUrl) {
  ReplaceAllURLEncoded(line, kContinueUrl, continueUrl);
  context.SendLine(line);
}

void SendEntry(WebRequestContext& context, std::string line, const std::string& entry) {
  ReplaceAllXMLEscaped(line, kSubmitInfo, entry);
  context.SendLine(line);
}

}  // namespace

void SendSubmissionReply(WebRequestContext& context, std::string_view continueUrl) {
  std::string page;
  bool havePage = false;
  if (UniqueFd file = OpenProgramFile(kSubmitReplyTemplate)) havePage = ReadRestOfFile(file.get(), page, kTemplateLimit);
  context.SendLine("HTTP/1.0 200 OK");
  context.SendLine("Content-type: text/html");
  context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  context.SendLine("");
  if (havePage) {
    std::string line;
    std::string_view rest = page;
    while (TakeTextLine(rest, line, kTemplateLineSize)) {
      if (FindStringNoCase(line, kContinueUrl) != std::string::npos) {
        SendWithContinueUrl(context, line, continueUrl);
      } else if (FindStringNoCase(line, kSubmitInfo) != std::string::npos) {
        // Once per entry; without entries the line goes.
        for (const std::string& entry : context.submitInfo) SendEntry(context, line, entry);
      } else {
        context.SendLine(line);
      }
    }
    return;
  }
  context.SendLine("<HTML>");
  context.SendLine("<HEAD><TITLE>Message Submitted</TITLE></HEAD>");
  context.SendLine("<BODY>");
  context.SendLine("<p>Message Submitted<p>");
  SendWithContinueUrl(context, "<a href=\"" + std::string(kContinueUrl) + "\">Continue</a>", continueUrl);
  for (const std::string& entry : context.submitInfo) SendEntry(context, std::string(kSubmitInfo), entry);
  context.SendLine("<p>");
  context.SendLine("</BODY></HTML>");
}
