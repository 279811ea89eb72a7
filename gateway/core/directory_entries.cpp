// Sorted directory listing for the gateway core's queue scans. See
// directory_entries.h.
#include "gateway/core/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

// Entries are gathered in readdir order and sorted by name only at the end; a directory that
// cannot be opened gives an empty list, with *ok false.
std::vector<DirectoryEntry> ListDirectory(const std::string& directory, bool* ok) {
  std::vector<DirectoryEntry> entries;
  DIR* dir = ::opendir(directory.c_str());
  if (ok != nullptr) *ok = dir != nullptr;
  if (dir == nullptr) return entries;
  int dirFd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::move(name);
    unsigned char type = e->d_type;
    // When the file system leaves the type unknown, fstatat without following links decides, so a
    // symbolic link stays neither directory nor regular file, and a failed stat leaves both flags
    // false.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISREG(st.st_mode)) type = DT_REG;
      }
    }
    entry.isDirectory = type == DT_DIR;
    entry.isRegularFile = type == DT_REG;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}
