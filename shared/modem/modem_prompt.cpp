// The IP modem's prompt reader (see modem_prompt.h).
#include "shared/modem/modem_prompt.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "shared/frame/trace_log.h"
#include "shared/modem/modem_port_io.h"
#include "shared/http/http_headers.h"
#include "shared/text/hex_dump.h"

using namespace modem_io;

namespace {

constexpr const char* kTag = "ReceiveModemCommandWaitForPrompt";
// Telnet command bytes. Each command starts with IAC, and only verbs from SE upwards are handled
// as commands below.
constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA, SE = 0xF0;
constexpr uint8_t kSuppressGoAhead = 3;

// Indexed by option code. TelnetOptionName gives a nullptr entry, or a code past the end, a
// numbered "Unknown Option" name, e.g. 200 gives "Unknown Option 200 (0xC8)".
constexpr std::array<const char*, 40> kOptionNames{
    "Binary Transmission", "Echo", "Reconnection", "Suppress Go Ahead", "Approx Message Size Negotiation",
    "Status", "Timing Mark", "Remote Controlled Trans and Echo", "Output Line Width", "Output Page Size",
    "Output Carriage-Return Disposition", "Output Horizontal Tab Stops", "Output Horizontal Tab Disposition",
    "Output Formfeed Disposition", "Output Vertical Tabstops", "Output Vertical Tab Disposition",
    "Output Linefeed Disposition", "Extended ASCII", "Logout", "Byte Macro", "Data Entry Terminal", "SUPDUP",
    "SUPDUP Output", "Send Location", "Terminal Type", "End of Record", "TACACS User Identification",
    "Output Marking", "Terminal Location Number", "Telnet 3270 Regime", "X.3 PAD", "Negotiate About Window Size",
    "Terminal Speed", "Remote Flow Control", "Linemode", "X Display Location", "Telnet Environment Option",
    "Telnet Authentication Option", nullptr, "Telnet Environment Option"};

// Two-byte commands 0xF0 .. 0xF9, by their second byte.
constexpr std::array<const char*, 10> kShortCommands{
    "Telnet IN:  End-Sup-Negotiation", "Telnet IN:  NoOp",  "Telnet IN:  Data-Mark",
    "Telnet IN:  Break",              "Telnet IN:  Suspend", "Telnet IN:  Abort-Output",
    "Telnet IN:  Are-You-There",      "Telnet IN:  Erase-Character", "Telnet IN:  Erase-Line",
    "Telnet IN:  Go-Ahead"};

// Sends and traces the three bytes IAC, verb, option. A failed write is ignored and the
// negotiation is left to the far end.
void Answer(ModemPort& port, uint8_t verb, uint8_t option, const ModemStopTest& stop) {
  const char bytes[3] = {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
  WriteDebugLogF(kTag, "Telnet OUT:  %s %s", verb == WILL ? "WILL" : verb == WONT ? "WONT" : "DO",
                 TelnetOptionName(option).c_str());
  DebugHexDump(kTag, bytes, sizeof bytes);
  (void)WriteRaw(port, std::string_view(bytes, sizeof bytes), stop);  // a lost answer: the server decides
}

}  // namespace

namespace modem_io {

bool HandleTelnet(ModemPort& port, std::string& buffer, TelnetState& state, const ModemStopTest& stop) {
  // Only commands at the very front of buffer are taken off, one after another, so any data byte
  // before a command ends the loop.
  while (buffer.size() >= 2 && static_cast<uint8_t>(buffer[0]) == IAC && static_cast<uint8_t>(buffer[1]) >= SE) {
    const uint8_t verb = static_cast<uint8_t>(buffer[1]);
    if (verb == IAC) {
      buffer.erase(0, 1);  // IAC IAC: one data byte 0xFF, which ends the commands
      return true;
    }
    size_t length = 2;
    if (verb >= WILL && verb <= DONT) {
      // The verb's option byte has not arrived yet. Returning false tells the caller to read more
      // before using the buffer.
      if (buffer.size() < 3) return false;
      const uint8_t option = static_cast<uint8_t>(buffer[2]);
      length = 3;
      DebugHexDump(kTag, buffer.data(), length);
      const std::string name = TelnetOptionName(option);
      if (verb == DO) {
        // On the first DO seen by this state, the modem is offered DO and then WILL Suppress Go
        // Ahead, each in its own write, before that DO is answered.
        if (!state.sawDo) {
          state.sawDo = true;
          const char ours[6] = {static_cast<char>(IAC), static_cast<char>(DO), kSuppressGoAhead,
                                static_cast<char>(IAC), static_cast<char>(WILL), kSuppressGoAhead};
          WriteDebugLog(kTag, "Telnet OUT:  DO Supress Go Ahead");
          DebugHexDump(kTag, ours, 3);
          (void)WriteRaw(port, std::string_view(ours, 3), stop);
          WriteDebugLog(kTag, "Telnet OUT:  WILL Supress Go Ahead");
          DebugHexDump(kTag, ours + 3, 3);
          (void)WriteRaw(port, std::string_view(ours + 3, 3), stop);
        }
        WriteDebugLogF(kTag, "Telnet IN:  DO %s", name.c_str());
        // DO Suppress Go Ahead is accepted with WILL; every other DO is refused with WONT.
        Answer(port, option == kSuppressGoAhead ? WILL : WONT, option, stop);
      } else if (verb == DONT) {
        WriteDebugLogF(kTag, "Telnet IN:  DONT %s", name.c_str());
        // DONT is confirmed with WONT. WILL and WONT from the far end are only traced, never
        // answered.
        Answer(port, WONT, option, stop);
      } else {
        WriteDebugLogF(kTag, "Telnet IN:  %s %s", verb == WILL ? "WILL" : "WONT", name.c_str());
      }
    } else if (verb == SB) {
      if (buffer.size() < 3) return false;
      WriteDebugLogF(kTag, "Telnet IN:  Sub-Negotiation %s",
                     TelnetOptionName(static_cast<uint8_t>(buffer[2])).c_str());
      // A subnegotiation runs up to and including IAC SE. When that end has not arrived, the whole
      // buffer is taken as part of it.
      const size_t end = buffer.find("\xFF\xF0", 3);
      length = end == std::string::npos ? buffer.size() : end + 2;
      DebugHexDump(kTag, buffer.data(), length);
    } else {
      // Only verbs SE to 0xF9 reach this point, so verb - SE indexes one of the ten names.
      WriteDebugLog(kTag, kShortCommands[verb - SE]);
      DebugHexDump(kTag, buffer.data(), length);
    }
    buffer.erase(0, length);
  }
  return true;
}

}  // namespace modem_io

namespace {

// Splits on "+++": "OK+++ERROR" gives "OK" and "ERROR". "OK+++" gives "OK" plus an empty pattern,
// which the matcher skips.
std::vector<std::string_view> SplitPatterns(std::string_view patterns) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t sep = patterns.find("+++");
    out.push_back(patterns.substr(0, sep));
    if (sep == std::string_view::npos) return out;
    patterns.remove_prefix(sep + 3);
  }
}

}  // namespace

std::string TelnetOptionName(unsigned option) {
  if (option < kOptionNames.size() && kOptionNames[option] != nullptr) return kOptionNames[option];
  char text[48];
  std::snprintf(text, sizeof text, "Unknown Option %u (0x%02X)", option, option);
  return text;
}

size_t WaitForModemPrompt(ModemPort& port, std::string& reply, size_t size, std::string_view patterns,
                          unsigned seconds, const ModemStopTest& stop, const modem_io::ModemPromptFilter& filter) {
  reply.clear();
  // One byte of size stays unused, so reply holds at most size - 1 bytes. A size of 0 or 1 ends
  // the wait at once with 0.
  const size_t cap = size > 0 ? size - 1 : 0;
  const std::vector<std::string_view> wanted = SplitPatterns(patterns);
  // Each call gets a fresh telnet state, so the Suppress Go Ahead offer goes out at most once per
  // wait.
  TelnetState telnet;
  auto start = Clock::now();
  long long limitMs = static_cast<long long>(seconds) * 1000;
  bool extended = false;
  char chunk[4096];
  while (!Stopped(stop) && ElapsedMs(start) <= limitMs) {
    if (reply.size() >= cap) break;
    // Each read takes no more than the room left under cap. It also waits for its first byte no
    // longer than the time that remains.
    const ReadResult r = ReadPort(port, chunk, std::min(sizeof chunk, cap - reply.size()),
                                  std::max(0LL, limitMs - ElapsedMs(start)), stop);
    // Any read error, the far end closing included, ends the wait at once with 0; the bytes read
    // so far stay in reply.
    if (r.error != 0) {
      WriteDebugLogF("ReceiveModemCommand", "Error - %X", static_cast<unsigned>(r.error));
      return 0;
    }
    reply.append(chunk, r.bytes);
    // When a telnet command at the front is incomplete, the next read comes before the filter or
    // the patterns look at reply.
    if (!HandleTelnet(port, reply, telnet, stop)) continue;
    // A filter result of 0 means the reply is still incomplete. No pattern is tried, and the limit
    // may be stretched once per call.
    if (filter && filter(reply) == 0) {
      // The limit is stretched only when less than 5 s would remain. With 20 s allowed and 16 s
      // gone, the clock restarts for a full 20 s; with 3 s allowed, it restarts for 5 s.
      if (!extended && ElapsedMs(start) + 5000 > limitMs) {
        extended = true;
        start = Clock::now();
        limitMs = std::max(limitMs, 5000LL);
        WriteDebugLog("ReceiveModemCommand", "Adjusting timeout to wait for +CMT to complete");
      }
      continue;
    }
    // Any non-empty pattern found anywhere in reply ends the wait. The call returns the reply's
    // length, which cannot be 0 here.
    for (std::string_view pattern : wanted) {
      if (!pattern.empty() && FindBytes(reply, pattern) != std::string_view::npos) {
        WriteDebugLogF(kTag, "Found %s", std::string(pattern).c_str());
        DebugHexDump(kTag, reply.data(), reply.size());
        return reply.size();
      }
    }
  }
  // This is reached on a stop, a time-out or a full reply, and the time-out trace is written in
  // all three cases.
  DebugHexDump(kTag, reply.data(), reply.size());
  WriteDebugLogF(kTag, "Timeout waiting for %s", std::string(patterns).c_str());
  return 0;
}
