// The growable string list kept in one GWmalloc block (see string_list.h).
// Growth follows the gateway's rule: 2048 bytes or the text plus 256 first,
// then 1.5 times, or more when one text needs it.
#include "shared/text/string_list.h"

#include <cstring>
#include <limits>

#include "shared/frame/process_frame.h"

namespace {

// First words are compared on at most this many characters, so two words that agree on their first
// 249 count as equal whatever follows.
constexpr size_t kCompareLimit = 249;

size_t FirstWordLength(const char* s) {
  size_t n = 0;
  while (s[n] && s[n] != ' ' && n < kCompareLimit) ++n;
  return n;
}

// Lengths are compared first, so "Bob" and "Bobby" differ; only ASCII A-Z are folded, so "bob x"
// matches "BOB".
bool SameFirstWord(const char* a, const char* b) {
  size_t la = FirstWordLength(a), lb = FirstWordLength(b);
  if (la != lb) return false;
  for (size_t i = 0; i < la; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

StringList* Allocate(size_t capacity) {
  // One more byte than the capacity for the list's final NUL.
  auto* list = static_cast<StringList*>(GWmalloc(sizeof(StringList) + capacity + 1));
  if (!list) return nullptr;
  list->capacity = static_cast<int32_t>(capacity);
  return list;
}

}  // namespace

// The check needs room for the text, its NUL and the list's final NUL, hence the "+ 2". The first
// block is 2048 bytes or the text plus 256. Later blocks grow by half, or to the exact need when
// that is more: 2048 becomes 3072, or 7050 when a 5000-byte text arrives. kMax keeps the capacity
// and the offsets within int32_t.
bool StringListAdd(StringList** list, const char* text) {
  if (!list) return false;
  if (!text) text = "";
  const size_t length = std::strlen(text);
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 4096;
  StringList* l = *list;
  if (!l) {
    size_t capacity = length + 256 > 2048 ? length + 256 : 2048;
    if (capacity > kMax || !(l = Allocate(capacity))) return false;
    *list = l;
  } else if (static_cast<size_t>(l->capacity) < length + static_cast<size_t>(l->used) + 2) {
    size_t old = static_cast<size_t>(l->capacity);
    size_t grown = old + old / 2;
    if (grown < old + length + 2) grown = old + length + 2;
    void* bigger = grown > kMax ? nullptr : GWrealloc(l, sizeof(StringList) + grown + 1);
    if (!bigger) {
      GWfree(l);
      *list = nullptr;
      return false;
    }
    l = static_cast<StringList*>(bigger);
    l->capacity = static_cast<int32_t>(grown);
    *list = l;
  }
  char* at = l->strings() + l->used;
  std::memcpy(at, text, length + 1);
  // This extra NUL ends the list, and the next entry's first byte overwrites it.
  at[length + 1] = '\0';
  l->used += static_cast<int32_t>(length + 1);
  l->count += 1;
  return true;
}

int StringListCount(const StringList* list) { return list ? list->count : 0; }

// The walk resumes at the cursor when the index is at or past it, and otherwise starts from the
// first entry. Fetching entries 0..n in order therefore costs one strlen per step.
const char* StringListGet(StringList* list, int index) {
  if (!list || index < 0 || index > list->count) return nullptr;
  int i = 0, offset = 0;
  if (index >= list->cursorIndex) {
    i = list->cursorIndex;
    offset = list->cursorOffset;
  }
  const char* s = list->strings();
  while (i < index) {
    offset += static_cast<int32_t>(std::strlen(s + offset)) + 1;
    ++i;
  }
  list->cursorIndex = i;
  list->cursorOffset = offset;
  return s + offset;
}

// Every entry is compared on its first word only, walking the list from the start.
int StringListContains(const StringList* list, const char* name) {
  if (!list || !name) return 0;
  const char* s = list->strings();
  int offset = 0;
  for (int i = 0; i < list->count; ++i) {
    if (SameFirstWord(s + offset, name)) return 1;
    offset += static_cast<int32_t>(std::strlen(s + offset)) + 1;
  }
  return 0;
}
