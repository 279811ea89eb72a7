// SMTP and POP3 lines (see mail_replies.h).
#include "centre/core/mail_replies.h"

#include <algorithm>
#include <cerrno>

#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A final SMTP reply line is three digits and then a blank, as in "250 OK". A line such as
// "250-SIZE 1000" continues the reply, and so does any line shorter than four bytes.
bool IsFinalReplyLine(std::string_view line) {
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == ' ';
}

// Zero bytes become blanks, so a later C-string use of the line, such as the %s traces, does not
// stop at them.
void BlankZeroBytes(std::string& line) { std::replace(line.begin(), line.end(), '\0', ' '); }

// The reason shown in the trace. Any other status whose error is EMSGSIZE means the line outgrew
// the limit ReadLine was given.
const char* Why(const net::IoResult& r) {
  switch (r.status) {
    case net::Status::kTimedOut: return "timeout";
    case net::Status::kStopped: return "stop";
    case net::Status::kClosed: return "end of data reported on socket";
    default: return r.error == EMSGSIZE ? "line too long" : "receive failed";
  }
}

}  // namespace

// Only the first verb that matches, compared without case, is masked, and the verb keeps its own
// case. For example, "pass x" becomes "pass ****" and "AUTH PLAIN abc=" becomes "AUTH PLAIN ****".
std::string MaskedCommand(std::string_view line, bool secret) {
  if (secret) return "****";
  for (std::string_view verb : {std::string_view("PASS "), std::string_view("AUTH ")}) {
    if (line.size() < verb.size() || !TextStartsWithNoCase(line, verb)) continue;
    std::string out(line.substr(0, verb.size()));
    std::string_view rest = line.substr(verb.size());
    if (verb == "AUTH ") {
      // The mechanism stays visible; what follows it is a credential.
      const size_t blank = rest.find(' ');
      // "AUTH LOGIN" without a blank after the mechanism carries no credential and is shown whole.
      if (blank == std::string_view::npos) return std::string(line);
      out += rest.substr(0, blank + 1);
    }
    return out + "****";
  }
  return std::string(line);
}

bool SendCommand(net::Stream& stream, std::string_view line, const net::IoLimits& limits, bool secret) {
  std::string out(line);
  out += "\r\n";
  WriteDebugLogF("SendCommand", "%s", MaskedCommand(line, secret).c_str());
  return stream.WriteAll(out, limits).ok();
}

int WaitForResponseSMTP(net::Stream& stream, std::string& reply, const net::IoLimits& limits) {
  reply.clear();
  for (std::string line;;) {
    // The limit for each line shrinks by what the reply already holds but never falls below 1. For
    // example, after 1048000 bytes the next line may have at most 575.
    const net::IoResult r = stream.ReadLine(line, kMostReplyBytes - std::min(reply.size(), kMostReplyBytes - 1), limits);
    if (!r.ok()) {
      WriteDebugLogF("WaitForResponseSMTP", "breaking ... %s -- received %lu bytes", Why(r),
                     static_cast<unsigned long>(reply.size() + line.size()));
      return 0;
    }
    BlankZeroBytes(line);
    reply += line;
    reply += "\r\n";
    // A first digit of "0" counts as success along with 2xx and 3xx. On any other digit, 0 is
    // returned and reply still holds the text.
    if (IsFinalReplyLine(line)) return (line[0] == '2' || line[0] == '3' || line[0] == '0') ? 1 : 0;
  }
}

int WaitForResponsePOP3(net::Stream& stream, std::string& line, const net::IoLimits& limits) {
  // Zero bytes are blanked even after a failed read, in whatever the read left in line.
  const net::IoResult r = stream.ReadLine(line, kMostReplyBytes, limits);
  BlankZeroBytes(line);
  if (r.ok()) return 1;
  WriteDebugLogF("WaitForResponsePOP3", "breaking ... %s", Why(r));
  return 0;
}

MultiLineEnd WaitForResponseMultiLinePOP3(net::Stream& stream, std::string& data, const net::IoLimits& limits,
                                          size_t most) {
  data.clear();
  bool tooLarge = false;
  bool first = true;
  for (std::string line;;) {
    const net::IoResult r = stream.ReadLine(line, kMostReplyBytes, limits);
    if (!r.ok()) {
      WriteDebugLogF("WaitForResponseMultiLinePOP3", "breaking ... %s -- received %lu bytes", Why(r),
                     static_cast<unsigned long>(data.size()));
      return MultiLineEnd::kFailed;
    }
    // The end marker is tested before blanking and before the "-ERR" test, so it never becomes
    // data.
    if (line == ".") break;
    BlankZeroBytes(line);
    if (first && TextStartsWithNoCase(line, "-ERR")) {
      data = line;
      return MultiLineEnd::kRefused;
    }
    if (tooLarge) continue;  // read on to the marker, so the conversation stays in step
    // The 2 counts the CR LF joining this line to the data. For example, with most 10, data "abcd"
    // and line "efgh" need 10 bytes and pass.
    if (data.size() + line.size() + 2 > most) {
      tooLarge = true;
      WriteDebugLogF("WaitForResponseMultiLinePOP3", "More than %lu bytes: the data is refused",
                     static_cast<unsigned long>(most));
      // What was gathered is dropped, so kTooLarge never hands back part of a body.
      data.clear();
      continue;
    }
    // No line end follows the last line; the marker's own CR LF is not part of data.
    if (!first) data += "\r\n";
    first = false;
    data += line;
  }
  return tooLarge ? MultiLineEnd::kTooLarge : MultiLineEnd::kComplete;
}
