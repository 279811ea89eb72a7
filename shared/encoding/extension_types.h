// The content type of a media file from its name: a built-in list first
// (the gateway's or the administration's), then [Extensions] of PAVOTYPE.INI in the program
// folder, then the table shipped with the program, then "application/" and
// the extension. Used by the MMS compiler, the automatic SMIL presentation
// and the multimedia submission.
#pragma once

#include <string>
#include <string_view>

#include "codec/media_types.h"

// The extension is taken from the last "." of the file name (folders before
// the last "/" or "\" are no part of it) and compared without regard to case;
// a name without one is "application/octet-stream".
// builtIn names the list of codec/media_types.h that comes first: the
// gateway's media, or the administration's static files (DRM messages too).
// The centre's list (Centre) also takes a content type ("/" in it), returned
// as it is, and an extension without its dot.
std::string GetExtensionContentType(std::string_view fileName, ExtensionList builtIn = ExtensionList::Gateway);

// ".jpg" for "image/jpeg" and so on (without regard to case, parameters
// after ";" ignored): the gateway's built-in types first, then [MMS Content
// Types] of PAVOTYPE.INI, then the table shipped with the program; "" when
// no extension is known.
std::string GetContentTypeExtension(std::string_view contentType);
// The content type's entry in [MMS Content Types] of PAVOTYPE.INI ("" when none).
std::string MMSContentTypeEntry(std::string_view contentType);
