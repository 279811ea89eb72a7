// The one table of media files' extensions and their content types: the
// web server's Content-Type of a file, the extension of a received part, the
// type of a part file the compiler or the submission names. A row's list says
// whether the gateway (and the administration's static files) take it before
// PAVOTYPE.INI. Used by shared/http, shared/encoding and through them the
// gateway and the centre.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which built-in list a row belongs to: the administration's static files
// take Admin and Gateway rows before PAVOTYPE.INI, the gateway's media
// Gateway rows only; Table rows come after the file for both. The centre's
// list is the administration's (rows are never Centre).
enum class ExtensionList : uint8_t { Table, Gateway, Admin, Centre };

// X(".extension", "content type", list). The first row of a content type
// gives its preferred extension.
#define TARSK_MEDIA_EXTENSIONS(X) \
  X(".txt", "text/plain", Gateway) \
  X(".htm", "text/html", Table) \
  X(".html", "text/html", Table) \
  X(".xml", "text/xml", Table) \
  X(".css", "text/css", Table) \
  X(".csv", "text/csv", Table) \
  X(".vcf", "text/x-vcard", Table) \
  X(".vcs", "text/x-vcalendar", Table) \
  X(".wml", "text/vnd.wap.wml", Gateway) \
  X(".wmls", "text/vnd.wap.wmlscript", Table) \
  X(".smil", "application/smil", Gateway) \
  X(".smi", "application/smil", Table) \
  X(".js", "application/javascript", Table) \
  X(".json", "application/json", Table) \
  X(".pdf", "application/pdf", Table) \
  X(".zip", "application/zip", Table) \
  X(".jar", "application/java-archive", Table) \
  X(".jad", "text/vnd.sun.j2me.app-descriptor", Table) \
  X(".sis", "application/vnd.symbian.install", Table) \
  X(".mms", "application/vnd.wap.mms-message", Gateway) \
  X(".wmlc", "application/vnd.wap.wmlc", Table) \
  X(".wmlsc", "application/vnd.wap.wmlscriptc", Table) \
  X(".wbxml", "application/vnd.wap.wbxml", Table) \
  X(".sic", "application/vnd.wap.sic", Table) \
  X(".slc", "application/vnd.wap.slc", Table) \
  X(".dm", "application/vnd.oma.drm.message", Admin) \
  X(".dcf", "application/vnd.oma.drm.content", Table) \
  X(".dr", "application/vnd.oma.drm.rights+xml", Table) \
  X(".drc", "application/vnd.oma.drm.rights+wbxml", Table) \
  X(".bin", "application/octet-stream", Table) \
  X(".jpg", "image/jpeg", Gateway) \
  X(".jpeg", "image/jpeg", Gateway) \
  X(".jpe", "image/jpeg", Table) \
  X(".gif", "image/gif", Gateway) \
  X(".png", "image/png", Table) \
  X(".bmp", "image/bmp", Table) \
  X(".wbmp", "image/vnd.wap.wbmp", Gateway) \
  X(".tif", "image/tiff", Table) \
  X(".tiff", "image/tiff", Table) \
  X(".svg", "image/svg+xml", Table) \
  X(".ico", "image/x-icon", Table) \
  X(".amr", "audio/amr", Table) \
  X(".awb", "audio/amr-wb", Table) \
  X(".mid", "audio/midi", Table) \
  X(".midi", "audio/midi", Table) \
  X(".mp3", "audio/mpeg", Table) \
  X(".wav", "audio/wav", Table) \
  X(".aac", "audio/aac", Table) \
  X(".m4a", "audio/mp4", Table) \
  X(".ogg", "audio/ogg", Table) \
  X(".imy", "audio/imelody", Table) \
  X(".mmf", "application/vnd.smaf", Table) \
  X(".rng", "application/vnd.nokia.ringing-tone", Table) \
  X(".3gp", "video/3gpp", Table) \
  X(".3g2", "video/3gpp2", Table) \
  X(".mp4", "video/mp4", Table) \
  X(".mpg", "video/mpeg", Table) \
  X(".mpeg", "video/mpeg", Table) \
  X(".avi", "video/x-msvideo", Table) \
  X(".mov", "video/quicktime", Table)

struct MediaExtension {
  std::string_view extension;  // with its dot
  std::string_view contentType;
  ExtensionList list;
};
inline constexpr MediaExtension kMediaExtensions[] = {
#define TARSK_MEDIA_EXTENSION_ROW(extension, type, list) {extension, type, ExtensionList::list},
    TARSK_MEDIA_EXTENSIONS(TARSK_MEDIA_EXTENSION_ROW)
#undef TARSK_MEDIA_EXTENSION_ROW
};

// ".jpg" or "jpg" -> "image/jpeg"; "" when unknown. Without regard to case.
std::string ContentTypeForExtension(std::string_view extension);
// "image/jpeg" (parameters after ";" ignored) -> ".jpg"; "" when unknown.
std::string ExtensionForContentType(std::string_view contentType);
// The type of an extension (with its dot) in a built-in list: Gateway rows
// for the gateway, Gateway and Admin rows for the administration; "" when not there.
std::string_view BuiltInContentType(std::string_view extension, ExtensionList list);
// The extension of a content type among the Gateway rows; "" when not there.
std::string_view BuiltInExtension(std::string_view contentType);
