// The IP modem's prompt reader: waits for one of a set of prompts while it
// answers the telnet option negotiation a terminal server opens with. The
// gateway's IP modem dialogue and the configuration program's self-test wait
// through it; the gateway hands in its filter of unsolicited indications.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shared/modem/modem_port.h"

namespace modem_io {

// The telnet commands a terminal server sends at the start of buffer:
// answered (DO 3 -> WILL, other DOs and DONTs -> WONT; the first DO also
// offers DO 3 and WILL 3), traced and removed. A doubled IAC is one data
// byte 255 and ends the commands. False when the last command is still
// incomplete (its remaining bytes have not arrived).
struct TelnetState {
  bool sawDo = false;
};
bool HandleTelnet(ModemPort& port, std::string& buffer, TelnetState& state, const ModemStopTest& stop);

// Takes what it handles out of the collected bytes; 0 when they end inside an
// incomplete piece that more bytes will finish.
using ModemPromptFilter = std::function<int(std::string& buffer)>;

}  // namespace modem_io

std::string TelnetOptionName(unsigned option);

// Returns the length once one of patterns (alternatives joined by "+++",
// case significant, anywhere in the bytes) was received, 0 on time-out or a
// read error. reply holds at most size - 1 bytes. Telnet commands are
// answered and removed; a filter, when given, runs next (an incomplete piece
// near the end of the wait extends it once by 5 s).
size_t WaitForModemPrompt(ModemPort& port, std::string& reply, size_t size, std::string_view patterns,
                          unsigned seconds, const ModemStopTest& stop, const modem_io::ModemPromptFilter& filter = {});
