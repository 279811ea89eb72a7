// Content types by file extension and back: the table shipped with the
// program in place of the system's MIME database. Used by the web interface,
// the WAP encoders and the centre (PAVOTYPE.INI entries come first there).
#pragma once

#include <string>

// ".jpg" or "jpg" -> "image/jpeg"; "" when unknown. Without regard to case.
std::string ContentTypeForExtension(const std::string& extension);
// "image/jpeg" (parameters after ";" ignored) -> ".jpg"; "" when unknown.
std::string ExtensionForContentType(const std::string& contentType);
