// Files a request names inside a folder of pages: the web menu's site, the
// administration's static files, the configuration program's UI and every
// page template. The name is looked up without regard to case and only a
// regular file that lies inside the folder, links resolved, is opened, so no
// request reads beyond the folder or blocks on a FIFO.
#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

// relative: names separated by "/" (no "." or ".." name). Invalid when there
// is no such regular file inside folder.
[[nodiscard]] UniqueFd OpenSiteFile(const std::string& folder, std::string_view relative);
