// A multimedia message rendered as a WML page and an XHTML page for phones
// that cannot fetch it: the page templates with their sections, and the walk
// over the header file's parts (texts converted to UTF-8, previews of images,
// protected parts opened for their inner type). Used by the pages of
// recipients told by text message (mmssms_pages) and of push recipients
// (push_pages), each with its own link forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"
#include "shared/mms/mms_header_file.h"

enum class PageKind : uint8_t { kWML, kXHTML };

// A template cut at its markers. trailing holds the text after each end
// marker, in template order, appended after all parts; empty unless both end
// markers were found.
struct PageTemplate {
  bool loaded = false;
  std::string head, textSection, contentSection, trailing;
};

// The file's text, at most limit bytes of it; builtIn when the file is
// missing, empty, or not a regular file of its own (a link is not followed).
std::string ReadPageTemplate(const std::string& path, std::string_view builtIn, size_t limit);
// A page written whole: linked in place when its name is free (the usual
// case, beside a message or code just claimed), else replacing the page there.
[[nodiscard]] bool PublishPage(const std::string& path, std::string_view page, FlushTicket* ticket);
// The template cut at @@BEGINTEXT@@ and @@BEGINCONTENT@@ (found without
// regard to case). Without either it is not loaded, and traces
// "Invalid <traceName> file -- no @@BEGINTEXT@@ marker" (or CONTENT).
PageTemplate SplitPageTemplate(std::string_view text, std::string_view traceName);

// A value as each page writes it: WML with numeric references by 16-bit
// code units ("$" doubled), XHTML with the named entities.
std::string PageEscaped(PageKind kind, std::string_view value);
// The line holding token removed whole (from the character after the line
// break before it through the line break after it).
void RemoveLineHolding(std::string& text, std::string_view token);
// Fills the tokens of one section (or head) in one pass, so that no value is
// searched for another token.
struct PageToken {
  std::string_view token;
  std::string value;
};
std::string FillPageTokens(std::string_view section, const std::vector<PageToken>& tokens);

// One part of the message as the pages show it.
struct PagePart {
  enum class Kind : uint8_t { kText, kImage, kVideo, kProtected, kOther };
  Kind kind = Kind::kOther;
  std::string fileName;     // the part's file in the part folder (".dm" for a protected part)
  std::string contentType;  // as the header file names it; a protected part's inner type
  std::string text;         // kText: the text as UTF-8
  std::string previewName;  // a preview made in the part folder, else empty
  std::string innerName;    // kProtected: the inner name ("" when none was read)
};

struct PagePartRules {
  bool videoPreviews = false;  // video parts previewed and linked as images are
  unsigned previewWidth = 80, previewHeight = 80;
};
// Every "X-QivMMS-Content-Location:" line of the header text in order; SMIL
// parts and parts whose file is missing or names anything outside the part
// folder are left out. Previews ("<name>-<n>-small.jpg") are made in the
// part folder; a protected part is renamed to end in ".dm". A text part the
// writer just stored (published) is taken from there, not read back.
std::vector<PagePart> ReadPageParts(const std::string& headerPath, std::string_view headerText,
                                    const PagePartRules& rules, const PublishedHeaderFile* published = nullptr);

// The last "Subject:" line of the header text decoded to UTF-8; empty when none.
std::string HeaderFileSubject(std::string_view headerText);

// The translated label of a content type: "Download image", "... audio"
// (audio/ and text/x-imelody), "... video", else "Download file".
const std::string& DownloadLabel(std::string_view contentType);

// A part file's name with its extension replaced by "-<n>-small.jpg".
std::string PreviewName(std::string_view fileName, unsigned number);

// What one non-text part puts in a page: the preview markup (empty for
// none), the link markup and the part's URL.
struct PartMarkup {
  std::string preview, link, url;
};
// The page after its head: a text section per text part, a content section
// per other part (its tokens filled from markup, the file name escaped), then
// the template's trailing text.
std::string RenderPageBody(PageKind kind, const PageTemplate& page, const std::vector<PagePart>& parts,
                           const std::function<PartMarkup(const PagePart&)>& markup);
