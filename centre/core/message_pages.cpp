// The page renderings' shared engine (see message_pages.h).
#include "centre/core/message_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "centre/core/character_sets.h"
#include "centre/core/translated_texts.h"
#include "codec/ucs2.h"
#include "codec/wsp_tables.h"
#include "platform/safe_open.h"
#include "shared/encoding/code_pages.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/trace_log.h"
#include "shared/image/image_tools.h"
#include "shared/mms/mms_header_file.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kLocationLine = "X-QivMMS-Content-Location:";
constexpr std::string_view kUCS2Name = "iso-10646-ucs-2";
// Content types, charset names and subjects are cut to these lengths. kDecodedSubjectBytes is the
// bound passed to DecodeHeaderToUTF8.
constexpr size_t kContentTypeChars = 249;
constexpr size_t kCharsetChars = 99;
constexpr size_t kSubjectChars = 249;
constexpr size_t kDecodedSubjectBytes = 1024;

// Any byte up to the blank counts as space, including CR, LF and tab; bytes from 0x80 up do not,
// since the test is made unsigned.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

size_t SkipSpace(std::string_view text, size_t at) {
  while (at < text.size() && IsSpaceOrControl(text[at])) ++at;
  return at;
}

// One section of the template: from its begin marker to its end marker, or
// to limit when the end marker is missing; the text after the end marker
// (space skipped) up to limit is its trailing text.
struct Section {
  std::string body, trailing;
  bool ended = false;
};
// For example, text "@@BEGINTEXT@@ hi @@ENDTEXT@@ tail" with begin 0 and limit at its end gives
// body "hi " (the blank before the end marker is kept), trailing "tail" and ended true.
Section CutSection(std::string_view text, size_t begin, std::string_view beginMarker, std::string_view endMarker,
                   size_t limit) {
  Section s;
  // Clamping to limit makes a begin marker that sits right at limit give an empty body instead of
  // reading past it.
  const size_t start = std::min(SkipSpace(text, begin + beginMarker.size()), limit);
  const std::string_view rest = text.substr(start, limit - start);
  const size_t end = FindStringNoCase(rest, endMarker);
  if (end == std::string_view::npos) {
    s.body = std::string(rest);
    return s;
  }
  s.body = std::string(rest.substr(0, end));
  // The trailing text starts after the blanks following the end marker and stops at limit, never
  // past it.
  const size_t after = std::min(SkipSpace(text, start + end + endMarker.size()), limit);
  s.trailing = std::string(text.substr(after, limit - after));
  s.ended = true;
  return s;
}

// Splits at LF and drops one CR before each. Empty inner lines are kept, but a final LF adds no
// empty line. For example, "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && IsSpaceOrControl(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpaceOrControl(v.back())) v.remove_suffix(1);
  return v;
}

// The value of "charset=" in a content type: quoted, or up to ";", "," or a blank.
std::string CharsetOf(std::string_view contentType) {
  // The first "charset=" found without regard to case; an empty result means there is none.
  const size_t at = FindStringNoCase(contentType, "charset=");
  if (at == std::string_view::npos) return {};
  // 8 is the length of "charset=".
  std::string_view v = contentType.substr(at + 8);
  if (!v.empty() && v.front() == '"') {
    v.remove_prefix(1);
    // A quote that is never closed takes the rest of the value.
    v = v.substr(0, v.find('"'));
  } else {
    v = v.substr(0, v.find_first_of(";, "));
  }
  return std::string(v.substr(0, kCharsetChars));
}

// UCS-2 octets, big-endian unless a byte-order mark says otherwise.
std::string UCS2OctetsToUTF8(std::string_view octets) {
  // Only a leading FF FE selects little-endian; FE FF and no mark both read big-endian. This loop
  // does not skip the mark.
  bool little = octets.size() >= 2 && static_cast<uint8_t>(octets[0]) == 0xFF && static_cast<uint8_t>(octets[1]) == 0xFE;
  std::u16string values;
  values.reserve(octets.size() / 2);
  // i + 1 < size drops an odd final byte.
  for (size_t i = 0; i + 1 < octets.size(); i += 2) {
    const auto a = static_cast<uint8_t>(octets[i]), b = static_cast<uint8_t>(octets[i + 1]);
    values += static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
  }
  return UCS2ToUTF8(values, kCentreUCS2);
}

// UCS-2 text is decoded pair by pair. Any other named charset with a known code page is converted.
// UTF-8, no charset, or an unknown charset is returned as the bytes arrived.
std::string TextPartAsUTF8(std::string text, std::string_view contentType) {
  const std::string charset = CharsetOf(contentType);
  std::fprintf(stderr, "charset for text is %s\r\n", charset.c_str());
  if (TextEqualsNoCase(charset, kUCS2Name)) return UCS2OctetsToUTF8(text);
  if (!charset.empty() && !TextEqualsNoCase(charset, "utf-8")) {
    if (const unsigned codePage = CharsetToCodePage(charset); codePage != 0) return ConvertToUTF8(text, codePage);
  }
  return text;
}

// Existence only, through access with F_OK; this says nothing about the file's type or
// permissions.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The result of the conversion is not used: a preview counts as made when its file exists after
// the attempt.
bool MakePreview(const std::string& input, const std::string& folder, const std::string& previewName,
                 const PagePartRules& rules) {
  const std::string preview = folder + previewName;
  (void)ConvertImage(input, preview, true, rules.previewWidth, rules.previewHeight);
  return Exists(preview);
}

// A protected part under a name ending ".dm": moved by a new link, so that
// no file of that name is ever replaced.
std::string ProtectedName(const std::string& folder, const std::string& fileName) {
  // A name that already ends in ".dm", in any case, is kept as it is.
  if (fileName.size() >= 3 && TextEqualsNoCase(std::string_view(fileName).substr(fileName.size() - 3), ".dm"))
    return fileName;
  const std::string renamed = fileName + ".dm";
  // link refuses a target that already exists, so a ".dm" file is never overwritten and on any
  // failure the part keeps its name. Once the link succeeds, the old name is removed and the file
  // stays reachable under the new one.
  if (::link((folder + fileName).c_str(), (folder + renamed).c_str()) != 0) return fileName;
  (void)::unlink((folder + fileName).c_str());
  return renamed;
}

// The "Content-type:" and "Content-location:" lines from at up to the first
// empty line; at ends after that line.
void ReadInnerHeaders(std::string_view file, size_t& at, std::string& type, std::string& name) {
  // A later header of the same kind replaces an earlier one. When no empty line comes, at ends at
  // the file's end.
  type.clear();
  name.clear();
  while (at < file.size()) {
    const size_t lf = file.find('\n', at);
    std::string_view line = file.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? file.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    // 13 and 17 are the lengths of "Content-type:" and "Content-location:".
    if (TextStartsWithNoCase(line, "Content-type:")) type = std::string(Trimmed(line.substr(13)));
    if (TextStartsWithNoCase(line, "Content-location:")) name = std::string(Trimmed(line.substr(17)));
  }
}

// Opens a protected part for its inner type and name; an inner image gets a
// preview under its inner name, made from a temporary copy in the folder.
void ReadProtectedPart(const std::string& folder, PagePart& part, unsigned& previews, const PagePartRules& rules) {
  std::string file;
  // The first line, trimmed, is the boundary between inner parts. With no line end or an empty
  // first line, the part keeps the empty type its caller gave it.
  if (!ReadRegularFile(folder + part.fileName, file)) return;
  const size_t firstEnd = file.find('\n');
  if (firstEnd == std::string::npos) return;
  const std::string boundary(Trimmed(std::string_view(file).substr(0, firstEnd)));
  if (boundary.empty()) return;
  size_t at = firstEnd + 1;
  std::string type, name;
  ReadInnerHeaders(file, at, type, name);
  // A rights object may come first; the headers after the next boundary line then describe the
  // content instead.
  if (TextStartsWithNoCase(type, "application/vnd.oma.drm.rights+")) {
    const size_t next = file.find(boundary, at);
    if (next == std::string::npos) return;
    // at moves past the boundary line, or to the file's end when no line end follows, which leaves
    // the type and name empty.
    at = file.find('\n', next);
    at = at == std::string::npos ? file.size() : at + 1;
    ReadInnerHeaders(file, at, type, name);
  }
  part.contentType = type;
  part.innerName = name;
  // Only image content gets a preview; other protected parts keep only their inner type and name.
  if (!TextStartsWithNoCase(type, "image/")) return;
  // The inner name is the sender's text: only its file name counts.
  PartNaming naming;
  naming.location = name;
  // previews + 1 is the same number that ++previews gives the preview name below.
  naming.partNumber = previews + 1;
  naming.contentIdAsGiven = false;
  const std::string innerName = ChoosePartFileName(naming);
  size_t end = file.find(boundary, at);
  if (end == std::string::npos) end = file.size();
  // The CR LF before the next boundary belongs to the separator, not to the content.
  if (end >= 2 && file.compare(end - 2, 2, "\r\n") == 0) end -= 2;
  const std::string temp = folder + "temp-" + innerName;
  WriteDebugLogF("Debug", "Temp file: %s", temp.c_str());
  // Mode 0600 lets only the owner read and write the temporary copy.
  UniqueFd fd = CreateFileAfresh(temp, 0600);
  if (!fd) return;
  // The end > at guard gives empty content when the boundary comes before the headers have ended.
  const std::string_view content = std::string_view(file).substr(at, end > at ? end - at : 0);
  const bool written = WriteFileWithRetry(fd.get(), content.data(), content.size()) ==
                       static_cast<long>(content.size());
  fd.reset();
  WriteDebugLogF("Debug", "Temp file written: %s", temp.c_str());
  // The count rises even when the write or the conversion then fails, so each preview name on the
  // page carries its own number.
  const std::string preview = PreviewName(innerName, ++previews);
  WriteDebugLogF("Debug", "Preview file: %s", preview.c_str());
  // The preview is kept only when the copy was written whole and the preview file exists; the
  // temporary copy is deleted afterwards either way.
  if (written && MakePreview(temp, folder, preview, rules)) part.previewName = preview;
  (void)::unlink(temp.c_str());
}

// The templates read lately, each with what tells its file's version apart:
// device, inode, size, modification and change times. A file changed within
// the last moments is read again every time, since a change within the
// clock's resolution would leave its times as they were.
class TemplateKeep {
 public:
  // A hit also needs the same limit, because the kept text was cut to the limit it was read with.
  std::optional<std::string> Find(const std::string& path, const struct stat& st, size_t limit) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = kept_.find(path);
    // Any difference in device, inode, size, modification time or change time counts as a new
    // version, and the file is read again.
    if (it == kept_.end() || it->second.limit != limit || !Same(it->second.version, st)) return std::nullopt;
    return it->second.text;
  }
  void Keep(const std::string& path, const struct stat& st, size_t limit, const std::string& text) {
    // A file whose change time is less than kRecentNs old is not kept, so a write in the same
    // clock tick cannot hide behind equal times.
    if (Recent(st)) return;
    std::lock_guard<std::mutex> hold(lock_);
    // When the table is full and the path is new, the whole table is emptied rather than one entry
    // removed. For example, the 17th distinct template starts a table of one.
    if (kept_.size() >= kKept && kept_.count(path) == 0) kept_.clear();
    kept_[path] = Kept{st, limit, text};
  }

 private:
  static constexpr size_t kKept = 16;  // templates of the data folders and custom ones
  // 200 ms in nanoseconds.
  static constexpr int64_t kRecentNs = 200'000'000;
  struct Kept {
    struct stat version;
    size_t limit;
    std::string text;
  };
  static bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
  }
  // For example, a change time of 10.9 s and a current time of 11.0 s give an age of 100,000,000
  // ns, which is below the limit, so the file is recent.
  static bool Recent(const struct stat& st) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Every write, and every setting of the modification time, moves the change time.
    const int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1'000'000'000 +
                        (static_cast<int64_t>(now.tv_nsec) - st.st_ctim.tv_nsec);
    return age < kRecentNs;  // a time in the future counts as recent
  }
  std::mutex lock_;
  std::unordered_map<std::string, Kept> kept_;
};

TemplateKeep& KeptTemplates() {
  static TemplateKeep* keep = new TemplateKeep;  // never destroyed: pages may be written while the process exits
  return *keep;
}

}  // namespace

// A new file is tried first. Only when that fails with errno EEXIST is the page published over the
// existing one; any other failure returns false.
bool PublishPage(const std::string& path, std::string_view page, FlushTicket* ticket) {
  if (PublishNewFile(path, page, ticket)) return true;
  return errno == EEXIST && PublishFile(path, page, ticket);
}

std::string ReadPageTemplate(const std::string& path, std::string_view builtIn, size_t limit) {
  // A template is read once and kept while its file is unchanged: one look at
  // the name per page. A link or anything but a regular file is no template.
  struct stat st {};
  // lstat rather than stat: a symbolic link fails S_ISREG and gives the built-in text.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string(builtIn);
  if (std::optional<std::string> kept = KeptTemplates().Find(path, st, limit)) {
    // An empty kept text stands for an empty file, so the built-in text is used here too.
    if (kept->empty()) return std::string(builtIn);
    return std::move(*kept);
  }
  struct stat opened {};
  // The stat filled by the open is the one the kept text is tied to, not the earlier lstat.
  UniqueFd fd = OpenRegularFile(path, O_RDONLY, &opened);
  std::string text;
  if (fd) {
    // At most limit bytes are read; a longer file is cut at limit without notice.
    text.resize(limit);
    size_t got = 0;
    bool failed = false;
    while (got < limit) {
      const long n = ReadFileWithRetry(fd.get(), text.data() + got, limit - got);
      // A read error ends the loop; the bytes gathered so far still serve this page.
      failed = n < 0;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (!failed) KeptTemplates().Keep(path, opened, limit, text);  // what a failed read gave serves this page only
  }
  if (text.empty()) return std::string(builtIn);
  return text;
}

// Both begin markers must be present, found without case, for loaded to be set; otherwise a trace
// names the missing marker and the template is empty.
PageTemplate SplitPageTemplate(std::string_view text, std::string_view traceName) {
  PageTemplate t;
  constexpr std::string_view kBeginText = "@@BEGINTEXT@@", kEndText = "@@ENDTEXT@@";
  constexpr std::string_view kBeginContent = "@@BEGINCONTENT@@", kEndContent = "@@ENDCONTENT@@";
  const size_t beginText = FindStringNoCase(text, kBeginText);
  const size_t beginContent = FindStringNoCase(text, kBeginContent);
  const std::string name(traceName);
  if (beginText == std::string_view::npos) {
    WriteDebugLogF("DeliverMMSMessage", "Invalid %s file -- no @@BEGINTEXT@@ marker", name.c_str());
    return t;
  }
  if (beginContent == std::string_view::npos) {
    WriteDebugLogF("DeliverMMSMessage", "Invalid %s file -- no @@BEGINCONTENT@@ marker", name.c_str());
    return t;
  }
  // head is everything before whichever begin marker comes first.
  t.head = std::string(text.substr(0, std::min(beginText, beginContent)));
  // Each section stops at its end marker, else at the other begin marker when that comes later,
  // else at the text's end. For example, with the text marker at 100 and the content marker at
  // 300, the text section lies within 100 to 300.
  const Section textPart =
      CutSection(text, beginText, kBeginText, kEndText, beginContent > beginText ? beginContent : text.size());
  const Section contentPart =
      CutSection(text, beginContent, kBeginContent, kEndContent, beginText > beginContent ? beginText : text.size());
  t.textSection = textPart.body;
  t.contentSection = contentPart.body;
  // Trailing text is kept only when both end markers were found, the earlier section's first. The
  // earlier section's trailing runs up to the later begin marker.
  if (textPart.ended && contentPart.ended)
    t.trailing = beginText < beginContent ? textPart.trailing + contentPart.trailing
                                          : contentPart.trailing + textPart.trailing;
  t.loaded = true;
  return t;
}

std::string PageEscaped(PageKind kind, std::string_view value) {
  return kind == PageKind::kWML ? XMLNumericEscaped(value, true) : XMLEscaped(value);
}

// Only the first match, found without case, is removed, from after the previous CR or LF through
// the next LF. For example, "a\r\nX @@T@@\r\nb" with "@@T@@" becomes "a\r\nb". Without a following
// LF, the text is removed to its end.
void RemoveLineHolding(std::string& text, std::string_view token) {
  const size_t at = FindStringNoCase(text, token);
  if (at == std::string::npos) return;
  const size_t lineBreak = text.find_last_of("\r\n", at);
  const size_t from = lineBreak == std::string::npos ? 0 : lineBreak + 1;
  const size_t lf = text.find('\n', at);
  text.erase(from, lf == std::string::npos ? std::string::npos : lf + 1 - from);
}

// The pairs go to ReplaceFields in the order given.
std::string FillPageTokens(std::string_view section, const std::vector<PageToken>& tokens) {
  std::vector<TemplateField> fields;
  fields.reserve(tokens.size());
  for (const PageToken& t : tokens) fields.push_back({t.token, t.value});
  return ReplaceFields(section, fields);
}

std::vector<PagePart> ReadPageParts(const std::string& headerPath, std::string_view headerText,
                                    const PagePartRules& rules, const PublishedHeaderFile* published) {
  std::vector<PagePart> parts;
  // Parts are searched only in the folder PartDirectoryOf gives for the header; when it gives
  // none, there are no parts.
  const std::string folderPath = PartDirectoryOf(headerPath);
  if (folderPath.empty()) return parts;
  const std::string folder = folderPath + "/";
  // The folder's last path component; with no slash, npos + 1 wraps to 0 and the whole path is
  // used.
  const std::string folderName = folderPath.substr(folderPath.rfind('/') + 1);
  unsigned previews = 0;
  for (std::string_view line : Lines(headerText)) {
    if (!TextStartsWithNoCase(line, kLocationLine)) continue;
    const std::string_view value = Trimmed(line.substr(kLocationLine.size()));
    const size_t semicolon = value.find(';');
    // Backslashes become slashes, so "folder\file" matches as well.
    std::string reference(value.substr(0, semicolon));
    for (char& c : reference)
      if (c == '\\') c = '/';
    const std::string contentType(
        semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1, kContentTypeChars));
    // Only a file of this message's own part folder.
    const size_t slash = reference.rfind('/');
    // The reference's directory must equal the folder's last name exactly. For example,
    // "abc/pic.jpg" with folder ".../abc" passes, but "x/abc/pic.jpg" does not.
    if (slash == std::string::npos || reference.substr(0, slash) != folderName) continue;
    PagePart part;
    part.fileName = reference.substr(slash + 1);
    // The name holds no slash, since it comes after the last one. Rejecting empty, "." and ".."
    // keeps it to a file inside the folder.
    if (part.fileName.empty() || part.fileName == "." || part.fileName == "..") continue;
    part.contentType = contentType;
    const std::string path = folder + part.fileName;
    if (TextStartsWithNoCase(contentType, "text/plain")) {
      std::string text;
      // The text comes from the published header file's stored data when it has it, else from
      // disk; a file that cannot be read drops the part.
      if (const std::vector<uint8_t>* stored = published ? published->PartData(part.fileName) : nullptr) {
        text.assign(stored->begin(), stored->end());
      } else if (!ReadRegularFile(path, text)) {
        std::fprintf(stderr, "Unable to open %s\n", path.c_str());
        continue;
      }
      part.kind = PagePart::Kind::kText;
      part.text = TextPartAsUTF8(std::move(text), contentType);
    } else if (TextStartsWithNoCase(contentType, media_type::kSmil)) {
      // SMIL layout parts never become page parts.
      continue;
    } else if (TextStartsWithNoCase(contentType, "image/") ||
               (rules.videoPreviews && TextStartsWithNoCase(contentType, "video/"))) {
      // An image or video part needs its file. A failed preview leaves the part without one but
      // keeps the part.
      if (!Exists(path)) continue;
      part.kind = TextStartsWithNoCase(contentType, "video/") ? PagePart::Kind::kVideo : PagePart::Kind::kImage;
      const std::string preview = PreviewName(part.fileName, ++previews);
      if (MakePreview(path, folder, preview, rules)) part.previewName = preview;
    } else if (TextStartsWithNoCase(contentType, WSPTypeName(kWSPTypeAppOmaDrmMessage))) {
      if (!Exists(path)) continue;
      part.kind = PagePart::Kind::kProtected;
      // A protected part is renamed to ".dm" first. Its type is cleared so that it shows the inner
      // type ReadProtectedPart finds, or none.
      part.fileName = ProtectedName(folder, part.fileName);
      part.contentType.clear();
      ReadProtectedPart(folder, part, previews, rules);
    } else if (!Exists(path)) {
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// The last Subject line wins. Its value loses leading blanks, is cut to kSubjectChars, and then
// goes to DecodeHeaderToUTF8.
std::string HeaderFileSubject(std::string_view headerText) {
  std::string subject;
  for (std::string_view line : Lines(headerText))
    if (TextStartsWithNoCase(line, "Subject:")) {
      std::string_view v = line.substr(8);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      subject = std::string(v.substr(0, kSubjectChars));
    }
  if (!subject.empty()) DecodeHeaderToUTF8(subject, kDecodedSubjectBytes);
  return subject;
}

// The label is chosen by the main media type: "text/x-imelody" counts as audio, and anything else
// not named here as a file.
const std::string& DownloadLabel(std::string_view contentType) {
  if (TextStartsWithNoCase(contentType, "image/")) return TranslateDownloadImage();
  if (TextStartsWithNoCase(contentType, "audio/")) return TranslateDownloadAudio();
  if (TextStartsWithNoCase(contentType, "video/")) return TranslateDownloadVideo();
  if (TextStartsWithNoCase(contentType, "text/x-imelody")) return TranslateDownloadAudio();
  return TranslateDownloadFile();
}

// The part after the last dot is dropped and "-<number>-small.jpg" is added. For example,
// "a.b.png" with 2 gives "a.b-2-small.jpg", and a name without a dot is kept whole.
std::string PreviewName(std::string_view fileName, unsigned number) {
  const size_t dot = fileName.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
  return std::string(base) + "-" + std::to_string(number) + "-small.jpg";
}

std::string RenderPageBody(PageKind kind, const PageTemplate& page, const std::vector<PagePart>& parts,
                           const std::function<PartMarkup(const PagePart&)>& markup) {
  std::string body;
  for (const PagePart& part : parts) {
    if (part.kind == PagePart::Kind::kText) {
      // Text parts fill the text section with escaped text. Other parts fill the content section
      // with the caller's markup as given, while only the file name is escaped here.
      body += FillPageTokens(page.textSection, {{"@@TEXT@@", PageEscaped(kind, part.text)}});
      continue;
    }
    PartMarkup m = markup(part);
    body += FillPageTokens(page.contentSection, {{"@@CONTENTPREVIEW@@", std::move(m.preview)},
                                                 {"@@CONTENTLINK@@", std::move(m.link)},
                                                 {"@@CONTENTURL@@", std::move(m.url)},
                                                 {"@@CONTENTFILENAME@@", PageEscaped(kind, part.fileName)}});
  }
  // The template's trailing text closes the body; head is not part of it.
  return body + page.trailing;
}
