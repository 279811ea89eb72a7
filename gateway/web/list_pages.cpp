// The pages of /DLists and /AddrBook (see list_pages.h).
#include "gateway/web/list_pages.h"

#include <unistd.h>

#include "gateway/web/submit_pages.h"
#include "gateway/web/web_request.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace list_pages {

namespace {

constexpr size_t kMaxTemplate = 1024u * 1024u;

bool ReadTemplate(std::string_view name, std::string& text) {
  UniqueFd fd = OpenProgramFile("HTML\\" + std::string(name));
  if (!fd) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    if (text.size() + static_cast<size_t>(n) > kMaxTemplate) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Each placeholder fills the line once, in order: a value that looks like a
// placeholder is never filled again.
void SendLineFilled(HttpAnswer& answer, const std::string& line, const std::vector<Placeholder>& placeholders,
                    size_t from = 0) {
  for (size_t i = from; i < placeholders.size(); ++i) {
    const Placeholder& p = placeholders[i];
    if (FindStringNoCase(line, p.name) == std::string::npos) continue;
    for (const std::string& item : p.items) {
      std::string filled = line;
      ReplaceAllXMLEscaped(filled, p.name, item);
      SendLineFilled(answer, filled, placeholders, i + 1);
    }
    return;
  }
  answer.Line(line);
}

}  // namespace

bool SendTemplate(WebRequestContext& context, std::string_view name, const std::vector<Placeholder>& placeholders) {
  std::string text;
  if (!ReadTemplate(name, text)) return false;
  HttpAnswer& answer = context.Answer(HttpStatus::kOk).Header("Content-type", "text/html").NoCache();
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    SendLineFilled(answer, std::string(line), placeholders);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

void SendTemplateOr404(WebRequestContext& context, std::string_view name,
                       const std::vector<Placeholder>& placeholders) {
  if (SendTemplate(context, name, placeholders)) return;
  context.Answer(HttpStatus::kNotFound);
}

void SendPlainText(WebRequestContext& context, const std::vector<std::string>& lines) {
  HttpAnswer& answer = context.Answer(HttpStatus::kOk);
  answer.Header("Content-type", "text/plain").NoCache();
  for (const std::string& line : lines) answer.Line(line);
}

void SendInvalidListName(WebRequestContext& context) {
  SendInvalidParameter(context, "A list name may not be empty, begin with \".\", hold \"..\", a control character "
                                "or any of ? * : / \\ |");
}

void SendNotSaved(WebRequestContext& context) { SendInternalError(context, "The change could not be saved."); }

bool Changes::Settle(WebRequestContext& context) {
  if (ok_ && (ticket_ == kNothingToFlush || WaitForFlush(ticket_))) return true;
  SendNotSaved(context);
  return false;
}

}  // namespace list_pages
