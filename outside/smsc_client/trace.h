// The protocol clients' trace: the library names its own log file in the
// debug-log folder at its first call; frames are traced only in debug mode.
#pragma once

#include <string>
#include <string_view>

namespace smsc_client {

// Names the library's trace file ("UCPDEBUG" -> UCPDEBUG.LOG), once.
void NameTraceFile(const char* baseName);
void SetDebug(bool on);
bool DebugOn();
// "tag:  text" in the trace file; nothing unless debugging.
void Trace(const char* tag, const std::string& text);
// A frame sent or received on a socket, control bytes shown as <STX> <ETX> <TAB> or <xx>.
void TraceFrame(int socket, bool sent, std::string_view frame);
// The frame as it is traced (exposed for tests).
std::string PrintableFrame(std::string_view frame);

}  // namespace smsc_client
