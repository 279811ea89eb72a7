// The long-message lock files: one ".LCK" file per segment group in the
// queue directory keeps every segment of one long message on one link,
// across threads and links. Used by the queue pass and segment joining.
#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

// The lock file of a segment file name ("SAR-<text>-<ref>-<total>-<seq>.req"
// -> "SAR-<text>-<ref>"), or empty when the name is no segment name.
std::string SARGroupName(std::string_view fileName);
// True when this link may send the file; lock is then either invalid (no
// lock needed) or an open handle for ReleaseSARLock. False when another link
// owns the segment's group.
[[nodiscard]] bool AcquireSARLock(std::string_view fileName, std::string_view account, std::string_view link,
                                  UniqueFd& lock);
// After the attempt: a sent segment makes the group this link's; the lock
// file goes once no segment of the group is left in the directory.
void ReleaseSARLock(std::string_view fileName, std::string_view account, std::string_view link, bool failed,
                    UniqueFd& lock);
// Deletes the group's lock file once no segment of the group is queued in
// the directory and no thread holds the lock.
void RemoveSARLockIfDone(std::string_view fileName, std::string_view account);
// The directory of an account's queue files: the root for "", else the
// sub-directory of that name.
std::string QueueDirectoryOf(std::string_view account);
