// Journals of local message ids. A local id is added for every message, and
// a commit in the id file shared with the gateway costs the disk several
// writes a message (its log's frame and growth, the shared index page), so
// each process appends its ids to a journal of its own, one line each,
// made durable by the caller's own flush, and folds the journal into the
// file a batch at a time. A journal stays locked by its process while it
// lives: one whose lock is free belongs to an ended process, and the next
// process to open its own journal folds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace dunmer {

// Reads of a whole journal (platform's ReadOpenFile) take any size: a
// journal whose folds keep failing grows, and its ids must stay readable.
inline constexpr size_t kAnyJournalSize = std::numeric_limits<size_t>::max();

struct LocalIdRecord {
  std::string id, sender, route;
  int64_t storedAt = 0;
};

// The journal line of a record; empty when a field holds a tab, CR or LF
// (such an id is stored in the file directly).
std::string JournalLine(std::string_view id, std::string_view sender, std::string_view route, int64_t storedAt);

// The records of a journal's text, in order; a line cut short by a crash,
// or not of four fields, is left out.
std::vector<LocalIdRecord> ParseJournal(std::string_view text);

// Whether journal text holds id; its newest record (the latest stored, the
// last written of equals) in found, unless found is newer.
bool FindInJournal(std::string_view text, std::string_view id, LocalIdRecord& found, bool any);

// The newest record of id in the journals of folder but skip (a path).
bool FindInJournals(const std::string& folder, const std::string& skip, std::string_view id, LocalIdRecord& found,
                    bool any);

// A new journal in folder, locked for the life of its descriptor before it
// has a name, and opened for appending; its path in path. Invalid when it
// cannot be made.
UniqueFd CreateJournal(const std::string& folder, std::string& path);

// Each journal of folder whose process has ended (its lock free), but own:
// its records handed to fold, and the journal removed once fold succeeds.
void FoldEndedJournals(const std::string& folder, const std::string& own,
                       const std::function<bool(const std::vector<LocalIdRecord>&)>& fold);

}  // namespace dunmer
