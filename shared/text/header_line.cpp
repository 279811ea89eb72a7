// Header block lines (see header_line.h): the string forms do the work, the
// buffer forms copy back only what fits.
#include "shared/text/header_line.h"

#include <cstring>

#include "shared/text/text_util.h"

namespace {

// The name is the line through its first ":" (the whole line without one): "Subject: hi" matches a
// block line starting "subject:" in any case.
bool HasHeader(std::string_view block, std::string_view line) {
  size_t colon = line.find(':');
  std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon + 1);
  if (name.empty()) return false;
  size_t i = 0;
  // Skips a run of characters below 0x20, then takes the printable run after it as one line.
  while (i < block.size()) {
    while (i < block.size() && static_cast<unsigned char>(block[i]) < 0x20) ++i;
    size_t end = i;
    while (end < block.size() && static_cast<unsigned char>(block[end]) >= 0x20) ++end;
    std::string_view l = block.substr(i, end - i);
    if (l.size() >= name.size()) {
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k) same = CharToLower(l[k]) == CharToLower(name[k]);
      if (same) return true;
    }
    i = end;
  }
  return false;
}

std::string Joined(std::string_view block, std::string_view line) {
  std::string r(block);
  // "A: 1" plus "B: 2" gives "A: 1\r\nB: 2"; nothing goes between when the block is empty or ends
  // in CR or LF.
  if (!r.empty() && r.back() != '\r' && r.back() != '\n') r += "\r\n";
  r.append(line);
  return r;
}

}  // namespace

void AppendHeaderLine(std::string& block, std::string_view line) { block = Joined(block, line); }

bool AppendHeaderLine(char* block, const char* line, size_t size) {
  if (!block || !line || size == 0) return false;
  // Reads at most size - 1 bytes of the block; if the joined text is longer than that, the buffer
  // is left unchanged.
  std::string r = Joined(std::string_view(block, strnlen(block, size - 1)), line);
  if (r.size() > size - 1) return false;
  std::memcpy(block, r.c_str(), r.size() + 1);
  return true;
}

void AddHeaderIfMissing(std::string& block, std::string_view line) {
  if (!HasHeader(block, line)) AppendHeaderLine(block, line);
}

bool AddHeaderIfMissing(char* block, const char* line, size_t size) {
  if (!block || !line || size == 0) return false;
  // Already present counts as success, and nothing is written.
  if (HasHeader(std::string_view(block, strnlen(block, size - 1)), line)) return true;
  return AppendHeaderLine(block, line, size);
}
