// The connections page's apply: the items' pending keys into their sections,
// the list rewritten as Modem1..Modem<n> without gaps, and the sections of
// connections no longer listed removed, all in one rewrite of TARSK.INI.
// Used by the connections page and its benchmark.
#pragma once

#include <string>
#include <vector>

// The list as [TARSK] Modem<n> holds it: keys 1 to 201 always read, gaps
// skipped; beyond, while each key read is non-empty. Values cut at limit.
std::vector<std::string> ReadConnectionList(size_t limit);

struct ListApplyResult {
  bool written = false;         // every change made
  std::vector<std::string> items;  // the items as bare display names (unchanged when not written)
};
// Writes items (display name and pending entries each) into the file and
// removes orphaned sections; on a refusal nothing of the items is dropped.
ListApplyResult ApplyConnectionList(const std::vector<std::string>& items);
