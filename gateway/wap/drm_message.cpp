// DRM messages of media files (see drm_message.h).
#include "codec/wsp_numbers.h"
#include "gateway/wap/drm_message.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "gateway/wap/oma_content_compilers.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/encoding/extension_types.h"
#include "shared/queue/queue_names.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Size of the buffer the WBXML rights object is compiled into; a compile result of zero or one
// larger than this leaves the rights part with headers but no body.
constexpr size_t kRightsOutput = 32768;

// Builds the one constraint element that is repeated inside each granted permission; with no
// count, dates or interval it is an empty constraint element, and a count of 0 writes no count.
std::string Constraint(const DRMOptions& o) {
  std::string c = "<o-ex:constraint>";
  if (o.DRMConstraintCount != 0) c += "<o-dd:count>" + std::to_string(o.DRMConstraintCount) + "</o-dd:count>";
  // The datetime element appears when either bound is set, and each bound may appear without the
  // other.
  if (!o.DRMConstraintStart.empty() || !o.DRMConstraintEnd.empty()) {
    c += "<o-dd:datetime>";
    if (!o.DRMConstraintStart.empty()) c += "<o-dd:start>" + XMLEscaped(o.DRMConstraintStart) + "</o-dd:start>";
    if (!o.DRMConstraintEnd.empty()) c += "<o-dd:end>" + XMLEscaped(o.DRMConstraintEnd) + "</o-dd:end>";
    c += "</o-dd:datetime>";
  }
  if (!o.DRMConstraintInterval.empty())
    c += "<o-dd:interval>" + XMLEscaped(o.DRMConstraintInterval) + "</o-dd:interval>";
  return c + "</o-ex:constraint>";
}

}  // namespace

std::string DRMRightsObject(const DRMOptions& o, std::string_view contentId) {
  std::string x =
      "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">"
      "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>"
      "<o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:";
  x += XMLEscaped(contentId);
  x += "</o-dd:uid></o-ex:context></o-ex:asset><o-ex:permission>";
  // Built once and copied into every granted permission; with no permission granted, the
  // permission element stays empty.
  const std::string constraint = Constraint(o);
  const std::pair<bool, const char*> permissions[] = {{o.DRMPermissionPlay, "play"},
                                                      {o.DRMPermissionDisplay, "display"},
                                                      {o.DRMPermissionExecute, "execute"},
                                                      {o.DRMPermissionPrint, "print"}};
  for (const auto& [granted, name] : permissions)
    if (granted) x += std::string("<o-dd:") + name + ">" + constraint + "</o-dd:" + name + ">";
  x += "</o-ex:permission></o-ex:agreement></o-ex:rights>";
  return x;
}

bool CreateDRMMessageFile(const std::string& path, const DRMOptions& options) {
  // The id is drawn before any of the checks below, so a refused file still takes one.
  const uint32_t id = NextUniqueID();
  const std::string contentType = GetExtensionContentType(path);
  if (TextStartsWithNoCase(contentType, "text/") || TextEqualsNoCase(contentType, media_type::kSmil)) return false;
  // Both separator kinds are accepted; with neither, the whole path is the name.
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name goes into header lines of the message.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  std::string media;
  if (!ReadRegularFile(path, media)) return false;

  char idText[16];
  // "%08X" gives eight hex digits: id 255 gives boundary "--drm-boundary-000000FF" and Content-ID
  // "photo.jpg@000000FF".
  std::snprintf(idText, sizeof idText, "%08X", id);
  const std::string boundary = std::string("--drm-boundary-") + idText + "\r\n";
  const std::string contentId = name + "@" + idText;
  std::string out = boundary;
  // With DRMRestrict the rights part goes first (combined delivery); without it the message holds
  // only the media part (forward-lock).
  if (options.DRMRestrict) {
    const std::string rights = DRMRightsObject(options, contentId);
    if (options.DRMRestrictTextXML) {
      out += "Content-type: application/vnd.oma.drm.rights+xml\r\nContent-Transfer-Encoding: binary\r\n\r\n" + rights;
    } else {
      out += "Content-type: application/vnd.oma.drm.rights+wbxml\r\nContent-Transfer-Encoding: binary\r\n\r\n";
      std::vector<uint8_t> wbxml(kRightsOutput);
      size_t length = 0;
      const size_t compiled = OMADRMCompile(rights, wbxml, length, false, true, {}, nullptr);
      if (compiled != 0 && compiled <= wbxml.size()) out.append(reinterpret_cast<const char*>(wbxml.data()), compiled);
    }
    out += "\r\n" + boundary;
  }
  out += "Content-type: " + contentType + "\r\nContent-Transfer-Encoding: binary\r\n";
  // The Content-ID matches the "cid:" uid in the rights object, so it is written only when rights
  // are present.
  if (options.DRMRestrict) out += "Content-ID: <" + contentId + ">\r\n";
  out += "\r\n";
  out += media;
  // The closing delimiter is the boundary followed by "--".
  out += "\r\n--drm-boundary-" + std::string(idText) + "--\r\n";

  FileDraft draft;
  // Nothing appears at path + ".dm" unless the whole text has been written to the draft.
  if (!draft.Open(path + ".dm") || !draft.Write(out) || !draft.ReplaceAs(path + ".dm")) return false;
  return true;
}

// Takes up to six digit runs, skipping anything else between them: "2009/8/31 10:00" gives 2009,
// 8, 31, 10, 0, leaves seconds at 0, and yields "2009-08-31T10:00:00".
std::string NormalisedDRMDate(std::string_view value) {
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value.front()))) return {};
  int parts[6] = {};
  size_t at = 0;
  for (int& part : parts) {
    while (at < value.size() && !std::isdigit(static_cast<unsigned char>(value[at]))) ++at;
    long long n = 0;
    bool any = false;
    while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at]))) {
      // Digits stop accumulating once n reaches 100000, so each part stays below a million and
      // fits an int.
      if (n < 100000) n = n * 10 + (value[at] - '0');
      ++at;
      any = true;
    }
    if (!any) break;
    part = static_cast<int>(n);
  }
  // Only the year, month and day must be non-zero; missing time fields print as 00.
  if (parts[0] == 0 || parts[1] == 0 || parts[2] == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts[0], parts[1], parts[2], parts[3], parts[4],
                parts[5]);
  return text;
}

// Uppercases, adds a leading "P" and a trailing "D" after a final digit: "30" gives "P30D", "p7d"
// gives "P7D", and empty stays empty.
std::string NormalisedDRMInterval(std::string_view value) {
  std::string out;
  for (const char c : value) out += CharToUpper(c);
  if (out.empty()) return out;
  if (out.front() != 'P') out.insert(out.begin(), 'P');
  if (std::isdigit(static_cast<unsigned char>(out.back()))) out += 'D';
  return out;
}
