// The entries of one directory as a sorted list, for the gateway's bulk,
// delayed-queue and retention scans and the centre's store scans, which walk
// directories that other threads change while they walk them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // a real directory; a symbolic link never counts as one
  bool isRegularFile = false;
  mode_t type = 0;  // S_IFREG, S_IFLNK ... of the entry itself
  ino_t inode = 0;
};

// The entries of directory (ending with "/" or not), "." and ".." left out,
// in name order so that lists R0000001.BLK, R0000002.BLK ... come in the
// order they were numbered. ok is false when the directory cannot be read.
// A configured folder may be a link its administrator made; a folder found
// inside one (configured false) is never read through a link.
std::vector<DirectoryEntry> ListDirectory(const std::string& directory, bool* ok = nullptr, bool configured = true);
