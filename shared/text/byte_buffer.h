// Growable byte buffers: the ByteBuffer that collects the shared lines of
// queue files and request bodies, and the PageBuffer the web administration
// pages append their output to. Both are GWmalloc blocks the caller owns and
// releases with GWfree; their content is always followed by a NUL.
#pragma once

#include <cstddef>
#include <string_view>

struct ByteBuffer {
  size_t capacity;  // bytes available for data
  size_t length;    // bytes stored
  // The bytes follow the header, then a NUL.
  char* data() { return reinterpret_cast<char*>(this + 1); }
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const { return {data(), length}; }
};

// Appends length bytes (zero bytes allowed) and keeps a NUL behind them,
// creating the buffer on first use. When the buffer cannot grow the old block
// is released and *buffer set to nullptr (false returned).
[[nodiscard]] bool AppendToBuffer(ByteBuffer** buffer, const void* bytes, size_t length);
[[nodiscard]] bool AppendStringToBuffer(ByteBuffer** buffer, const char* text);

// A page buffer: text (GWmalloc block or nullptr), capacity and length kept by
// the caller, who releases text with GWfree.
struct PageBuffer {
  char* text = nullptr;
  size_t capacity = 0;
  size_t length = 0;
};

// Appends count bytes of text (count 0 or -1: the text's length). When the
// buffer cannot grow it is released: text nullptr, capacity and length 0.
void AppendOutput(char** text, size_t* capacity, size_t* length, const char* add, long count);
void AppendOutput(PageBuffer& page, std::string_view add);
