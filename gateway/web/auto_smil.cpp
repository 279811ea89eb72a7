// The automatic SMIL presentation (see auto_smil.h).
#include "codec/wsp_numbers.h"
#include "gateway/web/auto_smil.h"

#include <fcntl.h>

#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/encoding/extension_types.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// The prefix of each part line in the header file, matched without regard to case. AddAutoSmil
// appends its own line with the same text, so a later run reads that line too.
constexpr std::string_view kLocationTag = "X-QivMMS-Content-Location:";
// Used only in the new format, and only when the EMailAutoSmilHeader setting is empty. Its two
// region ids are the ones the region attributes of kPlacements name.
constexpr std::string_view kDefaultHead =
    "<head>\r\n"
    "<layout>\r\n"
    "<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
    "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n"
    "</layout>\r\n"
    "</head>\r\n";

// The slide count a part raises. Audio is counted apart, so one audio part can share a slide with
// one text or visual part.
enum class Counter { Audio, Text, Visual, None };

struct Placement {
  std::string_view typePrefix;  // "" matches anything
  Counter counter;
  std::string_view element;  // before the src
  std::string_view region;   // " region=..." unless the old format
};
// The first row whose prefix begins the part's type (without regard to case) places it.
constexpr Placement kPlacements[] = {
    {"audio/", Counter::Audio, "audio", ""},
    {"text/plain", Counter::Text, "text", " region=\"Text\""},
    {"video/", Counter::Visual, "video", " region=\"Image\""},
    {"image/", Counter::Visual, "img", " region=\"Image\""},
    {"", Counter::Visual, "ref", " region=\"Image\""},
};

// Whether a "<par>" is open, and how many parts of each counter it holds.
struct Slide {
  bool open = false;
  unsigned audio = 0, text = 0, visual = 0;
};

// The part's type: the one its line gives, else by its name's extension (the
// one before a DRM package's ".dm").
std::string PartType(std::string_view value, std::string_view name) {
  // The value has the form "name;type;…". For "a.jpg;image/jpeg;charset=x" the type is
  // "image/jpeg". For a bare "song.mid" the type comes from the extension, and "pic.jpg.dm" is
  // typed as "pic.jpg".
  const size_t semi = value.find(';');
  if (semi != std::string_view::npos) {
    const std::string_view rest = value.substr(semi + 1);
    return std::string(rest.substr(0, rest.find(';')));
  }
  std::string_view typed = name;
  // The size must exceed 3, so a name that is only ".dm" is typed as it stands.
  if (typed.size() > 3 && TextEqualsNoCase(typed.substr(typed.size() - 3), ".dm")) typed.remove_suffix(3);
  return GetExtensionContentType(typed);
}

}  // namespace

std::string AutoSmilText(std::string_view headerText, const PavoSettings& settings) {
  const bool oldFormat = settings.eMailAutoSmilOldFormat;
  std::string smil = "<smil>\r\n";
  // The old format writes no head here, and no region attributes further down.
  if (!oldFormat) smil += settings.eMailAutoSmilHeader.empty() ? std::string(kDefaultHead) : settings.eMailAutoSmilHeader;
  smil += "<body>\r\n";
  Slide slide;
  while (!headerText.empty()) {
    const size_t lf = headerText.find('\n');
    std::string_view line = headerText.substr(0, lf);
    // A last line without a newline is still read, and the loop ends once nothing is left.
    headerText = lf == std::string_view::npos ? std::string_view() : headerText.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!TextStartsWithNoCase(line, kLocationTag)) continue;
    std::string_view value = line.substr(kLocationTag.size());
    // Leading blanks and tabs are skipped. The min keeps npos from an all-blank value in range.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    const std::string_view name = value.substr(0, value.find(';'));
    const std::string type = PartType(value, name);
    // A part that is already SMIL is left out, so the presentation never lists itself or another
    // presentation.
    if (TextEqualsNoCase(type, media_type::kSmil)) continue;
    // Only the file name goes into src: what follows the last slash or backslash.
    const size_t separator = name.find_last_of("\\/");
    const std::string_view src = separator == std::string_view::npos ? name : name.substr(separator + 1);

    // The catch-all last row is the start. The loop also reaches it, because its empty prefix
    // begins every type.
    const Placement* placement = &kPlacements[std::size(kPlacements) - 1];
    for (const Placement& p : kPlacements) {
      if (TextStartsWithNoCase(type, p.typePrefix)) {
        placement = &p;
        break;
      }
    }
    unsigned& raised = placement->counter == Counter::Audio  ? slide.audio
                       : placement->counter == Counter::Text ? slide.text
                                                             : slide.visual;
    ++raised;
    // A slide is full at its second audio part, or at its second text or visual part together.
    // Parts image, text, audio give: the image opens slide 1; the text makes text+visual 2 and
    // opens slide 2; the audio joins slide 2.
    const bool full = placement->counter == Counter::Audio ? slide.audio > 1 : slide.text + slide.visual > 1;
    if (!slide.open || full) {
      if (slide.open) smil += "</par>\r\n";
      // Audio, img and ref parts take the image duration. The setting's text is written as the
      // slide's opening line, and "</par>" closes it.
      const std::string& duration = placement->element == "text"    ? settings.eMailAutoSmilParDurText
                                    : placement->element == "video" ? settings.eMailAutoSmilParDurVideo
                                                                    : settings.eMailAutoSmilParDurImage;
      smil += duration + "\r\n";
      // The counts start again, with the current part already counted, so the next part is judged
      // against this slide alone.
      slide = Slide{true, 0, 0, 0};
      (placement->counter == Counter::Audio ? slide.audio : placement->counter == Counter::Text ? slide.text
                                                                                                : slide.visual) = 1;
    }
    smil += "<";
    smil += placement->element;
    smil += " src=\"" + XMLEscaped(src) + "\"";
    if (!oldFormat) smil += placement->region;
    smil += "/>\r\n";
  }
  // The last slide is closed here, since only a following part closes the others.
  if (slide.open) smil += "</par>\r\n";
  smil += "</body>\r\n</smil>\r\n";
  return smil;
}

bool AddAutoSmil(const std::string& headerPath, const PavoSettings& settings) {
  std::string header;
  if (!ReadRegularFile(headerPath, header)) return false;
  const std::string smilPath = WithExtension(headerPath, ".smil");
  const size_t slash = smilPath.rfind('/');
  // When the presentation cannot be written, false is returned before the header is opened, so
  // nothing is appended.
  if (!PublishFile(smilPath, AutoSmilText(header, settings))) return false;
  // The header is opened for append only after the presentation is in place, so its part line
  // never names a missing file.
  const UniqueFd fd = OpenRegularFile(headerPath, O_WRONLY | O_APPEND);
  const std::string name = smilPath.substr(slash == std::string::npos ? 0 : slash + 1);
  // The line names the file without its folder and typed application/smil. AutoSmilText therefore
  // skips it when this header is read again.
  return fd && WriteAll(fd.get(), "X-QivMMS-Content-Location: " + name + ";application/smil;charset=utf-8\r\n");
}
