// The content type of a media file from its name: a built-in list first
// (each caller has its own), then [Extensions] of PAVOTYPE.INI in the program
// folder, then the table shipped with the program, then "application/" and
// the extension. Used by the MMS compiler, the automatic SMIL presentation
// and the multimedia submission.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct ExtensionType {
  std::string_view extension;  // with its dot
  std::string_view contentType;
};

// The administration's static files: DRM messages, then the gateway's list.
inline constexpr ExtensionType kAdminExtensionTypes[] = {
    {".dm", "application/vnd.oma.drm.message"},
    {".mms", "application/vnd.wap.mms-message"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},
    {".smil", "application/smil"},
    {".wml", "text/vnd.wap.wml"},
};
// The gateway's built-in list.
inline constexpr std::span<const ExtensionType> kGatewayExtensionTypes = std::span(kAdminExtensionTypes).subspan(1);

// The extension is taken from the last "." of the file name (folders before
// the last "/" or "\" are no part of it) and compared without regard to case;
// a name without one is "application/octet-stream".
std::string GetExtensionContentType(std::string_view fileName,
                                    std::span<const ExtensionType> builtIn = kGatewayExtensionTypes);
