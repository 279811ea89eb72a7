// The pages of the web port on the template engine (shared/text/page_template.h):
// where each family's templates are found and how their lines are read, the
// pages the gateway carries itself (error and refusal pages), and answering
// a rendered page. Used by every handler that shows a page.
#pragma once

#include <string_view>

#include "shared/http/http_answer.h"
#include "shared/text/page_template.h"
#include "shared/text/page_templates.h"

struct WebRequestContext;

namespace web_pages {

// The program folder's "HTML" pages (lists, the submission reply), line by
// line up to lineChars characters, and the administration's "WEBADMIN"
// pages (999 characters a line, with the NoCrlf markers).
page::Source ProgramHtml(size_t lineChars);
page::Source Administration();

// "Content-type" on the submission, list and menu pages, "Content-Type" on
// the administration and provisioning pages.
inline constexpr std::string_view kTypeLower = "Content-type";
inline constexpr std::string_view kTypeUpper = "Content-Type";

// The page rendered as the answer's body with its content type header.
HttpAnswer& Answer(WebRequestContext& context, HttpStatus status, std::string_view typeHeader,
                   const page::Template& page, const page::Fill& fill);

// The error pages of the submission kinds, each a layout the interface
// fixes: text/html with the no-cache lines, the browser rule applied.
enum class ErrorLayout {
  kLines,        // title, heading and the detail (when the fill has "Detail") on lines of their own
  kNoDetail,     // title and heading on lines of their own, the heading closing the page
  kShort,        // title and heading on one line, then the detail (when given)
  kTitleHeading  // the title, then the heading closing the page on the next line
};
void AnswerErrorPage(WebRequestContext& context, HttpStatus status, ErrorLayout layout, std::string_view title,
                     std::string_view heading, const page::Fill& detail = {});

// A refused connection or request: the title and one line of message.
void AnswerRefusal(WebRequestContext& context, HttpStatus status, std::string_view typeHeader, std::string_view title,
                   std::string_view message);

}  // namespace web_pages
