// The entries of one directory as a sorted list, for the bulk, delayed-queue
// and housekeeping scans of the gateway core, which walk directories that
// other threads change while they walk them.
#pragma once

#include <string>
#include <vector>

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;  // a real directory; a symbolic link never counts as one
  bool isRegularFile = false;
};

// The entries of directory (ending with "/" or not), "." and ".." left out,
// in name order so that lists R0000001.BLK, R0000002.BLK ... come in the
// order they were numbered. ok is false when the directory cannot be read.
std::vector<DirectoryEntry> ListDirectory(const std::string& directory, bool* ok = nullptr);
