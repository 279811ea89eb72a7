// The pages of /DLists and /AddrBook: their HTML templates from the folder of
// shipped files, filled line by line, the plain-text listings, the 404 for a
// missing template and the refusal of a list name. Used by both handlers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"

struct WebRequestContext;

namespace list_pages {

// A placeholder of a template; a line that holds it is sent once per item
// with the item in its place, escaped (no item: the line is left out).
struct Placeholder {
  std::string_view name;  // "DListMembers" for "@@DListMembers@@"
  std::vector<std::string> items;
};

// 200, text/html, the no-cache lines, then the template
// ("DList Index.htm", ...) filled. False, with nothing sent, when the
// template is missing.
[[nodiscard]] bool SendTemplate(WebRequestContext& context, std::string_view name,
                                const std::vector<Placeholder>& placeholders);
// The template, else 404 Not Found with nothing more.
void SendTemplateOr404(WebRequestContext& context, std::string_view name,
                       const std::vector<Placeholder>& placeholders);
// 200, text/plain, the no-cache lines, then the lines.
void SendPlainText(WebRequestContext& context, const std::vector<std::string>& lines);
// The "Invalid Parameter" page for a list name or account that cannot be a file name.
void SendInvalidListName(WebRequestContext& context);
// The 500 page for a change that could not be saved.
void SendNotSaved(WebRequestContext& context);

// The changes of one request, waited for before its answer.
class Changes {
 public:
  FlushTicket* ticket() { return &ticket_; }
  void Failed() { ok_ = false; }
  // False, with the 500 page sent, when a change failed or is not durable.
  [[nodiscard]] bool Settle(WebRequestContext& context);

 private:
  FlushTicket ticket_ = kNothingToFlush;
  bool ok_ = true;
};

}  // namespace list_pages
