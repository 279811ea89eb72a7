// Taking files between threads and programs on Linux: create exclusively,
// claim with flock, and delete only what nobody holds (publishing a file
// whole is file_publish.h). Used by the queue, spool and log code of both services.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

class ClosesAfterPass;

// A folder held by the one pass that takes its entries (an flock on the
// folder itself). Other takers hold it too before they claim there, and
// writers only add names: while it is held no entry in it is deleted or
// replaced by anyone else, so its claims need not look again that a name is
// still the file they opened.
class FolderHold {
 public:
  // False (nothing held) when the folder cannot be opened or another taker holds it.
  [[nodiscard]] bool Take(const std::string& folder);
  bool held() const { return fd_.valid(); }
  // The folder, open (for its flush).
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// open(O_CREAT|O_EXCL|O_RDWR); when claim is set the new file is also claimed
// (flock LOCK_EX) so that DeleteIfUnheld leaves it alone while it is written.
// An invalid descriptor (errno EEXIST when the name is taken) on failure.
[[nodiscard]] UniqueFd CreateExclusive(const std::string& path, bool claim = true, int mode = 0666);

enum class SpentFile { Deleted, Emptied, Kept };

// An open file held with flock(LOCK_EX|LOCK_NB); the lock goes with the
// descriptor. Claiming checks that the descriptor is still the file at path
// (it was not deleted or replaced between the open and the lock).
class FileClaim {
 public:
  FileClaim() = default;
  // openFlags as for open(2) (O_RDWR when 0); no O_CREAT. Only a regular
  // file is claimed, never through a link (see safe_open.h). folder: the
  // caller's hold of the folder it walks, when it has one.
  [[nodiscard]] bool Claim(const std::string& path, int openFlags = 0, const FolderHold* folder = nullptr);
  void Release() { fd_.reset(); }
  bool held() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The size seen when the file was opened, so that its reader need not ask
  // again; a file that grew or shrank since still reads whole.
  off_t size() const { return size_; }
  // Deletes the claimed file while still holding it, then releases it.
  [[nodiscard]] bool DeleteAndRelease();
  // For a file that must never be taken again (a message sent): deletes it,
  // or, when its name cannot be removed, empties it so that a later pass sets
  // it aside; the claim is let go either way. The descriptor of a deleted
  // file is closed in the background (see deferred_close.h), after the pass
  // when one is given; path() stays.
  [[nodiscard]] SpentFile DeleteSpentAndRelease(ClosesAfterPass* pass = nullptr);
  // After the file at path() was replaced whole (file_publish.h's
  // PublishFile): lets the claim go. The old file's last close frees its
  // blocks, so it is closed in the background as a deleted file is.
  void ReleaseReplaced(ClosesAfterPass* pass = nullptr);

 private:
  UniqueFd fd_;
  std::string path_;
  off_t size_ = 0;
};

// Tests: a routine every Claim calls between its open and its lock, with the
// path, so that a test can replace or delete the file in that window; none
// when hook is null.
void SetClaimOpenedHookForTests(void (*hook)(const std::string& path));

// True while some descriptor holds an flock on the file.
bool IsFileHeld(const std::string& path);

enum class DeleteResult { Deleted, Held, Missing, Failed };
// "An open file cannot be deleted": deletes path only when no one holds it.
// An entry that is no regular file is removed as a name, never opened.
DeleteResult DeleteIfUnheld(const std::string& path);

// The file's creation time: the birth time where the file system keeps one,
// else its modification time; 0 when the file is missing.
std::time_t FileCreationTime(const std::string& path);
