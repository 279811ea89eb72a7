// The growable string list: recipients of a submission, submit-info entries,
// lists of names. One heap block from GWmalloc that the caller owns and
// releases with GWfree; a null list counts as empty.
#pragma once

#include <cstddef>
#include <cstdint>

// The block: this header, then the entries as NUL-terminated strings one
// after another, then one further NUL. capacity counts the bytes available
// for strings, used the bytes of the strings stored (their NULs included).
struct StringList {
  int32_t capacity;
  int32_t used;
  int32_t count;
  int32_t cursorIndex;   // entry last fetched by StringListGet
  int32_t cursorOffset;  // its byte offset among the strings
  // The strings follow the header.
  char* strings() { return reinterpret_cast<char*>(this + 1); }
  const char* strings() const { return reinterpret_cast<const char*>(this + 1); }
};

// Appends text, creating the list on first use. When the list cannot grow,
// the old block is released and *list set to nullptr (false returned), so the
// caller sees the failure by testing the reference.
[[nodiscard]] bool StringListAdd(StringList** list, const char* text);
// 1 when an entry's first word equals the name's first word, case-insensitively
// (words end at the first blank; up to 249 characters compared).
int StringListContains(const StringList* list, const char* name);
int StringListCount(const StringList* list);
// The entry at index (from 0); with index == count the empty text behind the
// last entry; above the count (or a negative index), nullptr. Moves the cursor,
// so a loop over all entries is linear.
const char* StringListGet(StringList* list, int index);
