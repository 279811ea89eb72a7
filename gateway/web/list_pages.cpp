// The pages of /DLists and /AddrBook (see list_pages.h).
#include "gateway/web/list_pages.h"

#include "gateway/web/submit_pages.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"

namespace list_pages {

bool SendTemplate(WebRequestContext& context, std::string_view name, const std::vector<Placeholder>& placeholders) {
  // A null result means the template is missing. Nothing has been sent by then.
  const std::shared_ptr<const page::Template> found = page::LoadTemplate(web_pages::ProgramHtml(4096), name);
  if (!found) return false;
  page::Fill fill;
  for (const Placeholder& p : placeholders) {
    std::vector<page::Fill> items;
    // Each item becomes one fill of the placeholder's line. An empty items list makes the line
    // disappear.
    for (const std::string& item : p.items) items.push_back(page::Fill().Text(p.name, item));
    fill.Lines(p.name, std::move(items));
  }
  // The answer starts only after the template is found, so a caller can still send a 404 when this
  // returns false.
  web_pages::Answer(context, HttpStatus::kOk, web_pages::kTypeLower, *found, fill).NoCache();
  return true;
}

void SendTemplateOr404(WebRequestContext& context, std::string_view name,
                       const std::vector<Placeholder>& placeholders) {
  if (SendTemplate(context, name, placeholders)) return;
  // The 404 carries no body.
  context.Answer(HttpStatus::kNotFound);
}

void SendPlainText(WebRequestContext& context, const std::vector<std::string>& lines) {
  HttpAnswer& answer = context.Answer(HttpStatus::kOk);
  answer.Header("Content-type", "text/plain").NoCache();
  // The lines are sent in the given order.
  for (const std::string& line : lines) answer.Line(line);
}

void SendInvalidListName(WebRequestContext& context) {
  SendInvalidParameter(context, page::Markup("A list name may not be empty, begin with \".\", hold \"..\", a control "
                                            "character or any of ? * : / \\ |"));
}

void SendNotSaved(WebRequestContext& context) { SendInternalError(context, "The change could not be saved."); }

bool Changes::Settle(WebRequestContext& context) {
  // This succeeds only when no change failed and either nothing needed flushing or the wait for
  // the flush succeeded.
  if (ok_ && (ticket_ == kNothingToFlush || WaitForFlush(ticket_))) return true;
  SendNotSaved(context);
  return false;
}

}  // namespace list_pages
