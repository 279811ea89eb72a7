// The built-in extension / content-type table. See mime_types.h. The first
// row of a content type gives its preferred extension.
#include "platform/mime_types.h"

#include <strings.h>

#include <string_view>

namespace {

// Extensions are kept with their leading dot, so a lookup must add one before comparing.
struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

// Row order matters. ExtensionForContentType returns the first row whose type matches, so
// "text/html" gives ".htm" and "image/jpeg" gives ".jpg", even though later rows share those
// types.
constexpr MimeRow kMimeTable[] = {
    {".txt", "text/plain"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".xml", "text/xml"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".vcf", "text/x-vcard"},
    {".vcs", "text/x-vcalendar"},
    {".wml", "text/vnd.wap.wml"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".smil", "application/smil"},
    {".smi", "application/smil"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".jar", "application/java-archive"},
    {".jad", "text/vnd.sun.j2me.app-descriptor"},
    {".sis", "application/vnd.symbian.install"},
    {".mms", "application/vnd.wap.mms-message"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".wbxml", "application/vnd.wap.wbxml"},
    {".sic", "application/vnd.wap.sic"},
    {".slc", "application/vnd.wap.slc"},
    {".dm", "application/vnd.oma.drm.message"},
    {".dcf", "application/vnd.oma.drm.content"},
    {".dr", "application/vnd.oma.drm.rights+xml"},
    {".drc", "application/vnd.oma.drm.rights+wbxml"},
    {".bin", "application/octet-stream"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".gif", "image/gif"},
    {".png", "image/png"},
    {".bmp", "image/bmp"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".amr", "audio/amr"},
    {".awb", "audio/amr-wb"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".aac", "audio/aac"},
    {".m4a", "audio/mp4"},
    {".ogg", "audio/ogg"},
    {".imy", "audio/imelody"},
    {".mmf", "application/vnd.smaf"},
    {".rng", "application/vnd.nokia.ringing-tone"},
    {".3gp", "video/3gpp"},
    {".3g2", "video/3gpp2"},
    {".mp4", "video/mp4"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
};

}  // namespace

// A linear scan of the table. The case-blind comparison runs only when lengths match, so "JPG"
// becomes ".JPG" and matches the ".jpg" row.
std::string ContentTypeForExtension(const std::string& extension) {
  std::string ext = extension;
  // Checked before the dot is added, so an empty extension is never looked up as ".".
  if (ext.empty()) return "";
  // Example: "jpg" becomes ".jpg", which gives "image/jpeg"; ".jpg" is used as it is.
  if (ext[0] != '.') ext.insert(ext.begin(), '.');
  for (const MimeRow& row : kMimeTable)
    if (row.extension.size() == ext.size() && ::strncasecmp(row.extension.data(), ext.c_str(), ext.size()) == 0)
      return std::string(row.type);
  return "";
}

std::string ExtensionForContentType(const std::string& contentType) {
  // Example: "text/html; charset=utf-8" is cut to "text/html". With no ";" present, find returns
  // npos and the whole string is kept.
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  // A value of only blanks becomes "", which matches no row because no type in the table is empty.
  size_t start = type.find_first_not_of(" \t");
  type = start == std::string::npos ? "" : type.substr(start);
  // The first matching row wins, which is how a type's preferred extension is chosen.
  for (const MimeRow& row : kMimeTable)
    if (row.type.size() == type.size() && ::strncasecmp(row.type.data(), type.c_str(), type.size()) == 0)
      return std::string(row.extension);
  return "";
}
