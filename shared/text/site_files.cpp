// Opening a file a request names inside a folder of pages (see site_files.h).
#include "shared/text/site_files.h"

#include "platform/safe_open.h"
#include "shared/text/file_util.h"

UniqueFd OpenSiteFile(const std::string& folder, std::string_view relative) {
  UniqueFd fd = OpenFileNoCase(folder, relative);
  // The name's folders are never entered through links; the file itself is
  // checked once more where it really is.
  if (fd && !ResolvesInside(folder, "/proc/self/fd/" + std::to_string(fd.get()))) fd.reset();
  return fd;
}
