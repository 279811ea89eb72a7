// Hexadecimal packet dump into the trace log (see hex_dump.h).
#include "shared/text/hex_dump.h"

#include <cstdio>

#include "shared/frame/trace_log.h"

std::vector<std::string> FormatHexDumpLines(const void* data, size_t size) {
  std::vector<std::string> lines;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (!bytes) return lines;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t at = 0; at < size; at += 16) {
    size_t n = size - at < 16 ? size - at : 16;
    // Sixty columns hold the hex pairs, then one column per byte. Byte i sits at column 3i for i <
    // 8 and at 26 + 3(i - 8) after that, so the gap before the ninth byte is wider. A 20-byte dump
    // gives lines of 76 and 64 characters.
    std::string line(60 + n, ' ');
    for (size_t i = 0; i < n; ++i) {
      unsigned char b = bytes[at + i];
      size_t col = i < 8 ? i * 3 : 26 + (i - 8) * 3;
      line[col] = kHex[b >> 4];
      line[col + 1] = kHex[b & 15];
      line[60 + i] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : ' ';
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void DebugHexDump(const char* tag, const void* data, size_t size) {
  // This check comes first, so no line is formatted while debug tracing is off.
  if (!g_Trace.debug.load()) return;
  char head[64];
  std::snprintf(head, sizeof head, "Packet Length is %u bytes", static_cast<unsigned>(size));
  WriteDebugLog(tag, head);
  for (const std::string& line : FormatHexDumpLines(data, size)) WriteDebugLog(tag, line.c_str());
}
