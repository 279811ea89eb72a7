// The protocol clients' trace on top of the frame's trace log; each library
// carries its own copy of the log, so naming it touches no other file.
#include "outside/smsc_client/trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/net.h"
#include "shared/frame/trace_log.h"

namespace smsc_client {
namespace {
std::atomic<bool> g_debug{false};
}

void NameTraceFile(const char* baseName) {
  static std::once_flag once;
  std::call_once(once, [baseName] {
    SetDebugLogName(baseName);
    g_Trace.threadNumbers = false;
  });
}

void SetDebug(bool on) {
  g_debug.store(on);
  g_Trace.debug.store(on);
}

bool DebugOn() { return g_debug.load(); }

void Trace(const char* tag, const std::string& text) {
  if (DebugOn()) WriteDebugLog(tag, text.c_str());
}

std::string PrintableFrame(std::string_view frame) {
  std::string out;
  out.reserve(frame.size() + 16);
  for (unsigned char c : frame) {
    if (c == 0x02) {
      out += "<STX>";
    } else if (c == 0x03) {
      out += "<ETX>";
    } else if (c == 0x09) {
      out += "<TAB>";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void TraceFrame(int socket, bool sent, std::string_view frame) {
  if (!DebugOn()) return;
  char head[160];
  std::snprintf(head, sizeof head, "(%08X) %s --:  %s", static_cast<unsigned>(socket), net::PeerAddressText(socket).c_str(),
                sent ? "Sent" : "Received");
  WriteDebugLog(head, PrintableFrame(frame).c_str());
}

}  // namespace smsc_client
