// Growable byte and page buffers kept in GWmalloc blocks (see byte_buffer.h).
// The blocks come zero-filled from GWmalloc/GWrealloc, which keeps the text
// terminated; the growth rules keep appends amortised.
#include "shared/text/byte_buffer.h"

#include <cstring>

#include "shared/frame/process_frame.h"

namespace {
constexpr size_t kMaxBlock = static_cast<size_t>(1) << 40;  // refuse sizes that can only be a fault
}

bool AppendToBuffer(ByteBuffer** buffer, const void* bytes, size_t length) {
  if (!buffer) return false;
  if (!bytes) length = 0;
  ByteBuffer* b = *buffer;
  if (length > kMaxBlock) {
    if (b) GWfree(b);
    *buffer = nullptr;
    return false;
  }
  if (!b) {
    // The first block holds the data plus 256 spare bytes, but never less than 4096; the extra
    // byte in the allocation is for the NUL behind the data. For example, a first append of 5000
    // bytes gives a capacity of 5256.
    size_t capacity = length + 256 > 4096 ? length + 256 : 4096;
    b = static_cast<ByteBuffer*>(GWmalloc(sizeof(ByteBuffer) + capacity + 1));
    if (!b) return false;
    b->capacity = capacity;
    *buffer = b;
  } else if (b->capacity < length + b->length + 2) {
    // The buffer grows by half, or more if needed to fit the append plus 256 spare bytes. For
    // example, capacity 4096 holding 4000 bytes with 3000 bytes to add: 6144 is less than 7352, so
    // the new capacity is 7352.
    size_t grown = b->capacity + b->capacity / 2;
    if (grown < b->capacity + length + 256) grown = b->capacity + length + 256;
    void* bigger = grown > kMaxBlock ? nullptr : GWrealloc(b, sizeof(ByteBuffer) + grown + 1);
    // When growth fails, the old block is freed and the caller's pointer is cleared, so a caller
    // must not keep another copy of *buffer across this call.
    if (!bigger) {
      GWfree(b);
      *buffer = nullptr;
      return false;
    }
    b = static_cast<ByteBuffer*>(bigger);
    b->capacity = grown;
    *buffer = b;
  }
  if (length) std::memcpy(b->data() + b->length, bytes, length);
  b->length += length;
  b->data()[b->length] = '\0';
  return true;
}

bool AppendStringToBuffer(ByteBuffer** buffer, const char* text) {
  return AppendToBuffer(buffer, text, text ? std::strlen(text) : 0);
}

void AppendOutput(char** text, size_t* capacity, size_t* length, const char* add, long count) {
  if (!text || !capacity || !length) return;
  size_t n = 0;
  // A count of 0 or -1 means the text's strlen, and any other negative count appends nothing; the
  // buffer is still created.
  if (add) n = (count == 0 || count == -1) ? std::strlen(add) : (count > 0 ? static_cast<size_t>(count) : 0);
  auto drop = [&] {
    if (*text) GWfree(*text);
    *text = nullptr;
    *capacity = 0;
    *length = 0;
  };
  if (n > kMaxBlock) return drop();
  if (!*text) {
    *text = static_cast<char*>(GWmalloc(8192));
    if (!*text) return drop();
    *capacity = 8192;
    *length = 0;
  }
  // One byte beyond the data is kept for the NUL. Growth is by half, or to the exact need when
  // that is larger.
  if (*capacity < *length + n + 1) {
    size_t grown = *capacity + *capacity / 2;
    if (grown < *length + n + 1) grown = *length + n + 1;
    void* bigger = grown > kMaxBlock ? nullptr : GWrealloc(*text, grown);
    if (!bigger) return drop();
    *text = static_cast<char*>(bigger);
    *capacity = grown;
  }
  if (n) std::memcpy(*text + *length, add, n);
  *length += n;
  (*text)[*length] = '\0';
}

void AppendOutput(PageBuffer& page, std::string_view add) {
  if (add.empty()) {
    // An empty append still creates the buffer, as callers expect a text.
    AppendOutput(&page.text, &page.capacity, &page.length, "", 0);
    return;
  }
  AppendOutput(&page.text, &page.capacity, &page.length, add.data(), static_cast<long>(add.size()));
}
