// The hexadecimal packet dump of the trace log: PDUs, datagrams and modem
// data are traced with it by the links, the SMPP library and the WAP code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// While tracing is on, writes under tag "Packet Length is %u bytes" and one
// line per 16 bytes (see FormatHexDumpLines); nothing when tracing is off.
void DebugHexDump(const char* tag, const void* data, size_t size);
// The dump lines: the first eight bytes as "%02X " from column 0, the next
// eight from column 26, and from column 60 the 16 characters, a byte outside
// 0x20-0x7E shown as a blank.
std::vector<std::string> FormatHexDumpLines(const void* data, size_t size);
