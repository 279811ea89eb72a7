// Sorted directory listings for the queue and store scans. See
// directory_entries.h.
#include "shared/queue/directory_entries.h"

#include <algorithm>

#include "platform/safe_open.h"

std::vector<DirectoryEntry> ListDirectory(const std::string& directory, bool* ok, bool configured) {
  std::vector<DirectoryEntry> entries;
  // configured goes to OpenDirectory, which decides whether the directory itself may be a link.
  UniqueFd fd = OpenDirectory(directory, configured);
  DirectoryReader reader(fd.get());
  if (ok != nullptr) *ok = reader.valid();
  DirectoryItem item;
  while (reader.Next(item)) {
    DirectoryEntry entry;
    entry.name = std::move(item.name);
    entry.isDirectory = item.kind == EntryKind::Directory;
    entry.isRegularFile = item.kind == EntryKind::File;
    entry.type = item.type;
    entry.inode = item.inode;
    entries.push_back(std::move(entry));
  }
  // std::string's < compares bytes: upper- and lower-case names sort apart, and numbered names
  // sort by number only when they are padded to equal width.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}
