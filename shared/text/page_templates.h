// Page templates and site files loaded from folders: a name is found
// without regard to case in the first folder that holds it (OpenSiteFile:
// a regular file inside the folder, links resolved), its includes are put
// in, and the result is kept, parsed, until a file it was made of (or a
// folder it was looked for in) changes; a name found nowhere is kept as
// missing the same way. Used by every page of the web port
// and, later, the centre's and the configuration program's pages.
//
// An include is a marker "<!@@Include name@@>" in a text file: the named
// file, looked for in the same folders (a name beginning with "/" in the
// program folder, the Source's root), takes the marker's place; includes
// nest up to eight deep and a missing one leaves nothing. The included
// text's last line end gives way to the marker's own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/page_template.h"

namespace page {

struct Source {
  std::vector<std::string> folders;  // searched in this order; each ends "/"
  std::string subfolder;             // of each folder, found without regard to case ("WEBADMIN/"), or ""
  std::string root;                  // the folder of includes whose name begins with "/" (ends "/")
  bool includes = true;              // put in "<!@@Include name@@>" markers
  size_t limit = 1u << 20;           // a larger file is taken as missing
  Rules rules;
};

// The template of that name, parsed by the source's rules; null when no
// folder holds it.
std::shared_ptr<const Template> LoadTemplate(const Source& source, std::string_view name);

// The file's text with its includes put in, unparsed (the web menu's site
// files, images among them); null when no folder holds it. Files larger
// than a template may be are read each time and not kept.
std::shared_ptr<const std::string> LoadText(const Source& source, std::string_view name);

// Tests: every template is read again at its next use.
void ForgetTemplatesForTests();

}  // namespace page
