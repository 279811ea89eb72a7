// Corvale's trace lines on top of the process frame's trace log, which the
// library names SMPPDEBUG at load (the library carries its own hidden copy of
// the frame, so the gateway's SMSDEBUG.LOG is not touched).
#include "smpp/debug_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/net.h"
#include "shared/frame/trace_log.h"

namespace corvale {
namespace {
// Holds the flag exactly as the caller passed it, so any non-zero value, not only 1, turns tracing
// on.
std::atomic<int> g_debugFlag{0};
}

// Keeps the raw flag for this library's own checks and gives the frame's trace only on or off; the
// flag is returned unchanged.
int SetSmppDebugMode(int flag) {
  g_debugFlag.store(flag);
  g_Trace.debug.store(flag != 0);
  return flag;
}

bool SmppDebugOn() { return g_debugFlag.load() != 0; }

void SmppTrace(const char* tag, const std::string& text) { WriteDebugLog(tag, text.c_str()); }

// Text longer than 511 characters is cut, since vsnprintf always leaves room for the NUL.
std::string FormatText(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

unsigned long LastSocketError() { return static_cast<unsigned long>(errno); }

void WriteSocketTrace(int socket, const char* tag, const std::string& text) {
  if (!SmppDebugOn()) return;
  char head[160];
  // The socket is shown as eight hex digits: socket 10 becomes "(0000000A)".
  std::snprintf(head, sizeof head, "(%08X) %s --:  %s", static_cast<unsigned>(socket), net::PeerAddressText(socket).c_str(),
                tag);
  WriteDebugLog(head, text.c_str());
}

// The hex column is at most 16 × 3 characters plus the two-space gap after the eighth octet, so 50
// characters. It is padded to 60 so the text column lines up on every row, and unprintable octets
// show as spaces.
std::string FormatPduRow(std::span<const uint8_t> row) {
  std::string line;
  char hex[4];
  for (size_t i = 0; i < row.size() && i < 16; ++i) {
    if (i == 8) line += "  ";
    std::snprintf(hex, sizeof hex, "%02X ", row[i]);
    line += hex;
  }
  if (line.size() < 60) line.append(60 - line.size(), ' ');
  for (size_t i = 0; i < row.size() && i < 16; ++i) {
    uint8_t c = row[i];
    line.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : ' ');
  }
  return line;
}

std::vector<uint8_t> PduForTrace(std::span<const uint8_t> pdu) {
  std::vector<uint8_t> shown(pdu.begin(), pdu.end());
  constexpr size_t kHeader = 16;
  // A PDU that is only a header, or shorter, has no body to mask; the command_id is read
  // big-endian from octets 4 to 7.
  if (shown.size() <= kHeader) return shown;
  const uint32_t command = static_cast<uint32_t>(shown[4]) << 24 | static_cast<uint32_t>(shown[5]) << 16 |
                           static_cast<uint32_t>(shown[6]) << 8 | shown[7];
  // bind_receiver, bind_transmitter, bind_transceiver, outbind: system_id, then password.
  if (command != 0x01 && command != 0x02 && command != 0x09 && command != 0x0B) return shown;
  size_t at = kHeader;
  while (at < shown.size() && shown[at] != 0) ++at;  // system_id
  // Starts one past the system_id's NUL and stars the password up to its own NUL, or to the end
  // when none follows.
  for (++at; at < shown.size() && shown[at] != 0; ++at) shown[at] = '*';
  return shown;
}

void TracePDU(Direction direction, int socket, std::span<const uint8_t> raw) {
  if (!SmppDebugOn()) return;
  // Masking comes before any output, so no trace line is built from the raw octets.
  const std::vector<uint8_t> shown = PduForTrace(raw);
  const std::span<const uint8_t> pdu(shown);
  char tag[160];
  std::snprintf(tag, sizeof tag, "(%08X) %s %s", static_cast<unsigned>(socket), net::PeerAddressText(socket).c_str(),
                direction == Direction::Sent ? "->" : "<-");
  WriteDebugLog(tag, (std::to_string(pdu.size()) + " byte packet").c_str());
  // Rows take 16 octets each and the last may be shorter: a 37-octet PDU gives rows of 16, 16 and
  // 5.
  for (size_t at = 0; at < pdu.size(); at += 16) {
    WriteDebugLog(tag, FormatPduRow(pdu.subspan(at, std::min<size_t>(16, pdu.size() - at))).c_str());
  }
}

}  // namespace corvale
