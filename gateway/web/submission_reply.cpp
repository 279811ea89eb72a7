// The submission reply page (see submission_reply.h).
#include "gateway/web/submission_reply.h"

#include <string>
#include <vector>

#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"

namespace {

// A reply page larger than this is not a page: the built-in one is sent.
constexpr size_t kTemplateLimit = 1 << 20;

constexpr std::string_view kBuiltInReply =
    "<HTML>\n"
    "<HEAD><TITLE>Message Submitted</TITLE></HEAD>\n"
    "<BODY>\n"
    "<p>Message Submitted<p>\n"
    "<a href=\"@@ContinueURL@@\">Continue</a>\n"
    "@@SubmitInfo@@\n"
    "<p>\n"
    "</BODY></HTML>\n";

}  // namespace

void SendSubmissionReply(WebRequestContext& context, std::string_view continueUrl) {
  page::Source source = web_pages::ProgramHtml(2048);
  source.limit = kTemplateLimit;
  const std::shared_ptr<const page::Template> found = page::LoadTemplate(source, kSubmitReplyTemplate);
  page::Fill fill;
  // The default link is the gateway's own: it goes back a page.
  if (continueUrl == kHistoryBack) {
    fill.CodeUrl("ContinueURL", continueUrl, page::UrlForm::kEncoded);
  } else {
    fill.Url("ContinueURL", continueUrl, page::UrlForm::kEncoded);
  }
  std::vector<page::Fill> entries;
  for (const std::string& entry : context.submitInfo) entries.push_back(page::Fill().Text("SubmitInfo", entry));
  fill.Lines("SubmitInfo", std::move(entries));
  web_pages::Answer(context, HttpStatus::kOk, web_pages::kTypeLower, found ? *found : page::BuiltIn(kBuiltInReply),
                    fill)
      .NoCache();
}
