// The push recipients' pages (see push_pages.h).
#include "centre/core/push_pages.h"

#include <fcntl.h>

#include <cerrno>

#include "centre/core/image_preview.h"
#include "centre/core/message_pages.h"
#include "centre/core/push_delivery.h"
#include "centre/core/translated_texts.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/message_store.h"
#include "shared/mms/mms_to_file.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

// Built-in WML page template. The FROM and SUBJECT blocks between their BEGIN and END markers are
// kept or dropped per message by ApplyBlock, and the @@...@@ tokens are then filled with
// page-escaped texts.
const std::string_view kMMWapTemplateWML =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n"
    "<card title=\"@@SUBJECT@@\">\r\n"
    "<p>\r\n"
    "@@BEGINFROM@@\r\n"
    "<b>From:</b> @@FROM@@<br/>\r\n"
    "@@ENDFROM@@\r\n"
    "@@BEGINSUBJECT@@\r\n"
    "<b>@@SUBJECT@@</b><br/>\r\n"
    "@@ENDSUBJECT@@\r\n"
    "<br/>\r\n"
    "@@BEGINTEXT@@\r\n"
    "@@TEXT@@<br/>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "@@CONTENTPREVIEW@@@@CONTENTLINK@@<br/>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</p>\r\n"
    "</card>\r\n"
    "</wml>\r\n";

// XHTML counterpart of the WML template. It is read for the .HTM page only when no usable custom
// template is given, since a custom template serves both pages.
const std::string_view kMMWapTemplateHTM =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<title>@@SUBJECT@@</title>\r\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css/qivsms.css\"/>\r\n"
    "<meta name=\"viewport\" content=\"width=320, user-scalable=yes\"/>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "@@BEGINFROM@@\r\n"
    "<p class=\"from\">From:&#160;&#160;@@FROM@@</p>\r\n"
    "@@ENDFROM@@\r\n"
    "@@BEGINSUBJECT@@\r\n"
    "<p class=\"subject\">@@SUBJECT@@</p>\r\n"
    "@@ENDSUBJECT@@\r\n"
    "@@BEGINTEXT@@\r\n"
    "<p class=\"text\">@@TEXT@@</p>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "<p class=\"content\">@@CONTENTPREVIEW@@@@CONTENTLINK@@</p>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</body>\r\n"
    "</html>\r\n";

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
// Submission items starting with this, in any case, name a token. For example,
// "MMWAPTemplate-Footer=Hi" puts "Hi" in place of "@@Footer@@".
constexpr std::string_view kTokenPrefix = "MMWAPTemplate-";
// A template file is read whole, up to a size no page template reaches.
constexpr size_t kTemplateLimit = 16u * 1024u * 1024u;

// The cast makes bytes above 0x7F (such as UTF-8) count as text. Tab, CR, LF and space all count
// as space.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// A block kept or dropped: its begin marker and the space after it always
// go; without keep the text through the end marker goes too, else the end
// marker alone; the space after the end marker goes either way.
void ApplyBlock(std::string& head, std::string_view begin, std::string_view end, bool keep) {
  // The search ignores case and handles only the first occurrence. With no begin marker the head
  // stays untouched, even if an end marker is present.
  const size_t at = FindStringNoCase(head, begin);
  if (at == std::string::npos) return;
  size_t after = at + begin.size();
  while (after < head.size() && IsSpaceOrControl(head[after])) ++after;
  // Trace for "@@BEGINFROM@@\r\nX\r\n@@ENDFROM@@\r\nrest": the begin marker and its CRLF go,
  // leaving "X\r\n@@ENDFROM@@\r\nrest". With keep this becomes "X\r\nrest", and without it "rest".
  head.erase(at, after - at);
  // The search starts at the block, so endAt is relative to at and an earlier end marker is
  // ignored. Without an end marker only the begin marker is removed, and the block's text stays
  // even when keep is false.
  const size_t endAt = FindStringNoCase(std::string_view(head).substr(at), end);
  if (endAt == std::string_view::npos) return;
  size_t endAfter = at + endAt + end.size();
  while (endAfter < head.size() && IsSpaceOrControl(head[endAfter])) ++endAfter;
  const size_t from = keep ? at + endAt : at;
  head.erase(from, endAfter - from);
}

// The submission's "MMWAPTemplate-<name>=<value>" items, put in as given.
void ReplaceSubmissionTokens(const DeliveryCall& call, std::string& text) {
  for (const std::string& item : call.extraParameters) {
    WriteDebugLog(kTag, item.c_str());
    const size_t equals = item.find('=');
    if (!TextStartsWithNoCase(item, kTokenPrefix) || equals == std::string::npos) continue;
    // The name lies between the prefix and the first '='. The value is everything after that '=',
    // so it may itself contain '='.
    const std::string token = "@@" + item.substr(kTokenPrefix.size(), equals - kTokenPrefix.size()) + "@@";
    WriteDebugLog(kTag, token.c_str());
    // The value goes in unescaped. This runs before the template is split, so head and body tokens
    // alike are replaced.
    ReplaceAll(text, token, std::string_view(item).substr(equals + 1));
  }
}

// messageId arrives already URL-encoded from WritePushPages; only the part's file name is encoded
// here.
std::string PartURL(const std::string& messageId, const std::string& name) {
  return "/" + messageId + "/" + URLEncoded(name);
}

// url is always set. preview is set only for parts with a preview file, and the link label depends
// on the part kind.
PartMarkup PushMarkup(PageKind kind, const PagePart& part, const std::string& messageId) {
  PartMarkup m;
  m.url = PartURL(messageId, part.fileName);
  const std::string open = "<a href=\"" + m.url + "\">";
  if (!part.previewName.empty())
    m.preview = open + "<img src=\"" + PartURL(messageId, part.previewName) + "\" alt=\"Image\"/></a>\r\n<br/>\r\n";
  const std::string file = PageEscaped(kind, part.fileName);
  switch (part.kind) {
    case PagePart::Kind::kImage:
      m.link = open + PageEscaped(kind, TranslateDownloadImage()) + " " + file + "</a>\r\n<br/>\r\n";
      break;
    case PagePart::Kind::kVideo:
      m.link = open + PageEscaped(kind, TranslateDownloadVideo()) + " " + file + "</a>\r\n<br/>\r\n";
      break;
    case PagePart::Kind::kProtected: {
      const bool picture =
          TextStartsWithNoCase(part.contentType, "image/") || TextStartsWithNoCase(part.contentType, "video/");
      // Protected parts with an image or video content type get the image label; all others get
      // their content type's download label.
      const std::string& label = picture ? TranslateDownloadImage() : DownloadLabel(part.contentType);
      std::string shown = part.fileName;
      // The last three characters of the file name are dropped ("abcdefg" shows as "abcd"). A name
      // of three or fewer characters is shown whole.
      if (shown.size() > 3) shown.resize(shown.size() - 3);
      m.link = open + PageEscaped(kind, label) + " " + PageEscaped(kind, shown) + "</a>\r\n<br/>\r\n";
      break;
    }
    default:
      // Unlike the other kinds, the label and the name are separated by two spaces.
      m.link = open + PageEscaped(kind, DownloadLabel(part.contentType)) + "  " + file + "</a>\r\n<br/>\r\n";
  }
  return m;
}

// Both texts are unescaped. They are escaped per page kind when rendered.
struct PageTexts {
  std::string subject, senderText;
};

// The head gets its FROM and SUBJECT blocks settled and its tokens filled. The body is rendered by
// RenderPageBody, with PushMarkup supplying each part's markup.
std::string RenderFromTemplate(PageKind kind, const PageTemplate& page, const PageTexts& texts,
                               const std::vector<PagePart>& parts, const std::string& messageId) {
  std::string head = page.head;
  // Blocks are settled before the tokens are filled, so a dropped block's tokens are never
  // substituted. An empty senderText drops the FROM block.
  ApplyBlock(head, "@@BEGINFROM@@", "@@ENDFROM@@", !texts.senderText.empty());
  ApplyBlock(head, "@@BEGINSUBJECT@@", "@@ENDSUBJECT@@", !texts.subject.empty());
  std::string out = FillPageTokens(head, {{"@@FROM@@", PageEscaped(kind, texts.senderText)},
                                          {"@@SUBJECT@@", PageEscaped(kind, texts.subject)}});
  return out + RenderPageBody(kind, page, parts,
                              [&](const PagePart& part) { return PushMarkup(kind, part, messageId); });
}

// The WML page without a usable template.
std::string DirectWML(const DeliveryCall& call, const PageTexts& texts, const std::vector<PagePart>& parts,
                      const std::string& messageId) {
  const auto esc = [](std::string_view v) { return PageEscaped(PageKind::kWML, v); };
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n"
      "    \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "<wml>\r\n";
  out += "<card title=\"" + esc(texts.subject) + "\">\r\n<p>\r\n";
  // The address here is the sender, else the submitter. This differs from PageTexts.senderText,
  // which takes the submitter only when it starts with "VASP:".
  const std::string& address = call.sender.empty() ? call.submitter : call.sender;
  // The From line appears when there is a display name or an address. For example, display name
  // "Ann" and address "+1" give the translated From label followed by "Ann (+1)".
  if (!call.senderDisplayName.empty() || !address.empty()) {
    out += "<b>" + esc(TranslateFrom()) + ":</b> ";
    if (!call.senderDisplayName.empty()) out += esc(call.senderDisplayName) + " ";
    if (!address.empty()) out += "(" + esc(address) + ")";
    out += "<br/>\r\n";
  }
  // The Subject line is left out when the subject equals the translated default that
  // WritePushPages puts in for a missing subject.
  if (texts.subject != TranslateMultimediaMessage())
    out += "<b>" + esc(TranslateSubject()) + ":</b> " + esc(texts.subject) + "\r\n<br/>\r\n";
  out += "<br/>\r\n";
  for (const PagePart& part : parts) {
    if (part.kind == PagePart::Kind::kText) {
      std::string_view rest = part.text;
      // Text parts are copied line by line. Lines are split at LF, a trailing CR is stripped, and
      // each line is escaped and ended with CRLF. "a\r\nb" gives "a\r\nb\r\n", and a final LF adds
      // no empty line.
      while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += esc(line) + "\r\n";
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      }
      out += "<br/>\r\n";
      continue;
    }
    const PartMarkup m = PushMarkup(PageKind::kWML, part, messageId);
    out += m.preview + m.link;
  }
  return out + "</p>\r\n</card>\r\n</wml>\r\n";
}

// True only when OpenRegularFile yields a result that converts to true.
bool RegularFileThere(const std::string& path) { return static_cast<bool>(OpenRegularFile(path, O_RDONLY)); }

}  // namespace

// Examples: "page.xhtml" passes, while "a/b.wml", "x..wml", "page", "page." and "msg.Hdr" fail.
// Only the extension after the last dot is checked, so "x.htm.wml" passes.
bool UsableWebTemplateName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string_view extension = name.substr(dot + 1);
  for (std::string_view own : {"INI", "MMS", "HDR", "HTM"})
    if (TextEqualsNoCase(extension, own)) return false;
  return true;
}

void WritePushPages(const DeliveryCall& call, CallWork& work) {
  const std::string store = MessageStoreRoot();
  const std::string stem = store + call.messagePath;
  const std::string headerPath = stem + ".HDR";
  MMSFileSources sources;
  sources.sender = call.sender;
  FlushTicket ticket = kNothingToFlush;
  PublishedHeaderFile published;
  // The header file must come first: the parts are read from it and from its published text. If it
  // fails, no page is written.
  if (!ParseMMSMessageToFile(call.pdu, sources, headerPath, &ticket, &published)) {
    WriteDebugLogF(kTag, "Error creating file %s", headerPath.c_str());
    return;
  }
  // Noting the ticket lets the call's work wait for this file's flush.
  work.Note(ticket);
  const std::string& headerText = published.text;

  std::string wmlTemplate, htmTemplate;
  // A usable custom template that is present as a regular file in the store is used as the text of
  // both pages. Otherwise each page reads its own store template, with the built-in text passed
  // along.
  if (UsableWebTemplateName(call.webTemplate) && RegularFileThere(store + call.webTemplate)) {
    wmlTemplate = ReadPageTemplate(store + call.webTemplate, kMMWapTemplateWML, kTemplateLimit);
    htmTemplate = wmlTemplate;
  } else {
    wmlTemplate = ReadPageTemplate(store + "mmwap-template.wml", kMMWapTemplateWML, kTemplateLimit);
    htmTemplate = ReadPageTemplate(store + "mmwap-template.htm", kMMWapTemplateHTM, kTemplateLimit);
  }
  ReplaceSubmissionTokens(call, wmlTemplate);
  const PageTemplate wml = SplitPageTemplate(wmlTemplate, "MMWAP-TEMPLATE.WML");
  ReplaceSubmissionTokens(call, htmTemplate);
  const PageTemplate htm = SplitPageTemplate(htmTemplate, "MMWAP-TEMPLATE.HTM");

  PageTexts texts;
  // A missing subject becomes the translated default, so the SUBJECT block is always kept in
  // template pages.
  texts.subject = HeaderFileSubject(headerText);
  if (texts.subject.empty()) texts.subject = TranslateMultimediaMessage();
  texts.senderText = call.senderDisplayName;
  // Examples: display name "Ann" with sender "+1" gives "Ann (+1)", and sender "+1" alone gives
  // "+1". With no sender and a submitter not starting with "VASP:", only the display name is used,
  // which may be empty.
  if (!call.sender.empty() || TextStartsWithNoCase(call.submitter, "VASP:")) {
    const std::string& address = call.sender.empty() ? call.submitter : call.sender;
    texts.senderText = texts.senderText.empty() ? address : texts.senderText + " (" + address + ")";
  }

  PagePartRules rules;
  rules.videoPreviews = true;
  rules.previewWidth = GetImagePreviewWidth();
  rules.previewHeight = GetImagePreviewHeight();
  const std::vector<PagePart> parts = ReadPageParts(headerPath, headerText, rules, &published);
  // This is the same encoded path that PartURL puts before every part file name.
  const std::string messageId = URLEncoded(call.messagePath);

  // The WML page falls back to DirectWML when its template did not load. The HTM page then stays
  // empty but is still published.
  const std::string wmlPage = wml.loaded ? RenderFromTemplate(PageKind::kWML, wml, texts, parts, messageId)
                                         : DirectWML(call, texts, parts, messageId);
  const std::string htmPage = htm.loaded ? RenderFromTemplate(PageKind::kXHTML, htm, texts, parts, messageId)
                                         : std::string();
  // The WML page's extension comes from the web template. If one page fails, that failure is
  // logged and the other page is still published.
  for (const auto& [path, page] : {std::pair{stem + WAPPageExtension(call.webTemplate), &wmlPage},
                                   std::pair{stem + ".HTM", &htmPage}}) {
    FlushTicket t = kNothingToFlush;
    if (!PublishPage(path, *page, &t)) {
      WriteDebugLogF(kTag, "Error creating file %s", path.c_str());
      continue;
    }
    work.Note(t);
  }
}
