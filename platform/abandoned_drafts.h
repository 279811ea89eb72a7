// Drafts nothing will finish: a process killed between naming a draft
// ("<final path>.<pid>-<n>.~wr", file_publish.h) and publishing it leaves the
// draft behind. Queues whose files are rewritten whole remove them on their
// passes (the centre's IP notification queue).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The writing process named in a draft's file name; none for a name that is
// no draft.
std::optional<pid_t> DraftWriter(std::string_view name);

// Removes the drafts directly in directory whose writing process has ended.
// A draft of this process or of any live one stays. The number removed.
size_t RemoveAbandonedDrafts(const std::string& directory);
