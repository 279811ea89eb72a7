// SMTP and POP3 conversations of the centre's mail gateway and route
// workers: commands sent as lines (secrets masked in the trace) and the
// replies read within a limit, over a plain or TLS stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/stream.h"

// Every reply and DATA reader keeps at most this much.
inline constexpr size_t kMostReplyBytes = 1048575;
inline constexpr size_t kMostDataBytes = 10485760 + 16384;

// The line as the trace shows it: the arguments of PASS and AUTH, and a whole
// line the caller marks secret (the base64 answers after AUTH LOGIN), as "****".
std::string MaskedCommand(std::string_view line, bool secret);
// The line and CR LF in one write; traced (tag "SendCommand") masked.
[[nodiscard]] bool SendCommand(net::Stream& stream, std::string_view line, const net::IoLimits& limits,
                               bool secret = false);

// Reads an SMTP reply up to its final line (three digits and a blank; other
// lines have a "-" after the digits). reply holds its lines, each ended by
// CR LF, zero bytes as blanks. 1 when the final line starts "2", "3" or "0";
// 0 when it starts otherwise, or on a time-out, close, error or a reply over
// kMostReplyBytes (traced).
[[nodiscard]] int WaitForResponseSMTP(net::Stream& stream, std::string& reply, const net::IoLimits& limits);
// One POP3 reply line (without its end): 1 when it arrived whole.
[[nodiscard]] int WaitForResponsePOP3(net::Stream& stream, std::string& line, const net::IoLimits& limits);

// The lines up to the end marker (a line of "."), as SMTP DATA and POP3
// RETR send them: data holds them joined by CR LF, without the marker's line
// end. A first line starting "-ERR" is an error reply: kRefused with that line
// (a body line starting "-" is data).
enum class MultiLineEnd {
  kComplete,  // the end marker arrived
  kRefused,   // an error reply ("-ERR ...")
  kTooLarge,  // more than the limit came: read to the end marker and dropped
  kFailed,    // time-out, close or error before the end marker
};
[[nodiscard]] MultiLineEnd WaitForResponseMultiLinePOP3(net::Stream& stream, std::string& data,
                                                        const net::IoLimits& limits,
                                                        size_t most = kMostDataBytes);
