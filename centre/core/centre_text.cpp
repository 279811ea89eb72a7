// The centre's byte search.
#include "centre/core/centre_text.h"

size_t FindInBuffer(std::string_view buffer, std::string_view text) {
  if (text.empty()) return std::string_view::npos;
  return buffer.find(text);
}

