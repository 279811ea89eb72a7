// The web port's page families and built-in pages (see web_pages.h).
#include "gateway/web/web_pages.h"

#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"

namespace web_pages {

namespace {

constexpr std::string_view kErrorPage =
    "<HTML><HEAD><TITLE>\n"
    "@@Title@@\n"
    "</TITLE></HEAD><BODY><H1>\n"
    "@@Heading@@\n"
    "</H1>\n"
    "@@BeginIfDetail@@\n"
    "@@Detail@@\n"
    "@@EndIfDetail@@\n"
    "</BODY></HTML>\n";

constexpr std::string_view kNoDetailPage =
    "<HTML><HEAD><TITLE>\n"
    "@@Title@@\n"
    "</TITLE></HEAD><BODY><H1>\n"
    "@@Heading@@\n"
    "</H1></BODY></HTML>\n";

constexpr std::string_view kShortPage =
    "<HTML><HEAD><TITLE>@@Title@@</TITLE></HEAD><BODY><H1>@@Heading@@</H1>\n"
    "@@BeginIfDetail@@\n"
    "@@Detail@@\n"
    "@@EndIfDetail@@\n"
    "</BODY></HTML>\n";

constexpr std::string_view kTitleHeadingPage =
    "<HTML><HEAD><TITLE>\n"
    "@@Title@@</TITLE></HEAD>\n"
    "<BODY><H1>@@Heading@@</H1></BODY></HTML>\n";

constexpr std::string_view kRefusalPage =
    "<HTML><HEAD><TITLE>\n"
    "@@Title@@\n"
    "</TITLE></HEAD><BODY>\n"
    "@@Message@@\n"
    "</BODY></HTML>\n";

}  // namespace

// Searches one folder, the program's, under its "HTML/" subfolder, and passes lineChars to the
// line rule as the caller gives it.
page::Source ProgramHtml(size_t lineChars) {
  page::Source source;
  source.folders = {GetRealProgramDirectory()};
  source.subfolder = "HTML/";
  source.root = GetRealProgramDirectory();
  source.rules.lineChars = lineChars;
  return source;
}

// Uses the same folder as ProgramHtml under "WEBADMIN/". The line length and the NoCrlf rule are
// fixed here rather than chosen by the caller.
page::Source Administration() {
  page::Source source;
  source.folders = {GetRealProgramDirectory()};
  source.subfolder = "WEBADMIN/";
  source.root = GetRealProgramDirectory();
  source.rules.lineChars = 1000;
  source.rules.noCrlfMarkers = true;
  return source;
}

HttpAnswer& Answer(WebRequestContext& context, HttpStatus status, std::string_view typeHeader,
                   const page::Template& page, const page::Fill& fill) {
  // The value is always "text/html"; only the header's spelling comes from the caller. Render's
  // output replaces any body left by context.Answer.
  HttpAnswer& answer = context.Answer(status).Header(typeHeader, "text/html");
  answer.body = page.Render(fill);
  return answer;
}

void AnswerErrorPage(WebRequestContext& context, HttpStatus status, ErrorLayout layout, std::string_view title,
                     std::string_view heading, const page::Fill& detail) {
  // Copies the caller's fill so its entries stay, then adds Title and Heading. The Detail section
  // is kept only when the fill finds an entry "detail", so the default empty fill drops the detail
  // lines.
  page::Fill fill = detail;
  fill.Text("Title", title).Text("Heading", heading).Section("Detail", detail.Find("detail") != nullptr);
  // Any layout other than the three tested here falls to kTitleHeadingPage.
  const std::string_view text = layout == ErrorLayout::kLines      ? kErrorPage
                                : layout == ErrorLayout::kNoDetail ? kNoDetailPage
                                : layout == ErrorLayout::kShort    ? kShortPage
                                                                   : kTitleHeadingPage;
  // Refusal turns the status into 200 for a browser: SendMenuOff's 404 reaches a browser as 200
  // with this page. Every error page gets NoCache.
  Answer(context, context.Refusal(status), kTypeLower, page::BuiltIn(text), fill).NoCache();
}

void AnswerRefusal(WebRequestContext& context, HttpStatus status, std::string_view typeHeader, std::string_view title,
                   std::string_view message) {
  // Unlike AnswerErrorPage, the status is sent as given and no NoCache is added.
  Answer(context, status, typeHeader, page::BuiltIn(kRefusalPage),
         page::Fill().Text("Title", title).Text("Message", message));
}

}  // namespace web_pages
