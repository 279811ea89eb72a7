// Writing AT commands to an open modem and reading its replies: the reads
// and writes of a device or socket with the time limits the serial
// time-outs give, the reply readers and their completion rules.
#include "gateway/links/modem_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "gateway/links/modem_io.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/tarsk_settings.h"

std::atomic<bool> IPModemOpened{false};

bool ModemReader::Stopping() const { return StopRequested.load() != 0 || (stop && stop()); }

using namespace modem_io;

namespace {

constexpr long long kStallMs = 11000;

bool IsSocketHandle(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The write loop of both senders: pieces of at most maxPiece bytes, the
// window restarted by every piece that moved bytes.
size_t WritePieces(ModemPort& port, std::string_view text, size_t maxPiece, const char* tag,
                   const ModemStopTest& stop) {
  size_t written = 0;
  auto window = Clock::now();
  while (written < text.size() && ElapsedMs(window) < kStallMs) {
    const std::string_view piece = text.substr(written, maxPiece);
    const WriteResult w = WritePort(port, piece, kStallMs, stop);
    if (w.error != 0) {
      WriteDebugLogF(tag, "WriteFile failed, error %u (%X)", static_cast<unsigned>(w.error),
                     static_cast<unsigned>(w.error));
      return written;
    }
    if (w.bytes == 0) {
      if (!Stopped(stop)) WriteDebugLog(tag, "CancelIo");
      break;
    }
    written += w.bytes;
    window = Clock::now();
  }
  return written;
}

}  // namespace

int SendModemCommandIPModem(ModemPort& port, std::string_view text, const ModemStopTest& stop) {
  const auto& settings = TarskStartSettings();
  if (settings.modemSendDelay != 0) SleepUnless(settings.modemSendDelay, stop);
  const size_t written = WritePieces(port, text, std::max<uint32_t>(settings.ipModemMaxBytes, 1),
                                     "SendModemCommandIPModem", stop);
  if (written < text.size()) {
    WriteDebugLogF("SendModemCommandIPModem", "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
                   static_cast<unsigned>(text.size()));
    return 0;
  }
  return 1;
}

int SendModemCommand(ModemPort& port, std::string_view text, const ModemStopTest& stop) {
  const auto& settings = TarskStartSettings();
  if (!port.valid()) return 0;
  if (settings.modemSendDelay != 0) SleepUnless(settings.modemSendDelay, stop);
  // An IP modem's delay is slept twice on purpose: once here, once in its own sender.
  if (IPModemOpened.load() && IsSocketHandle(port.fd())) return SendModemCommandIPModem(port, text, stop);
  const size_t written = WritePieces(port, text, std::max<uint32_t>(settings.modemMaxBytesPerSend, 1),
                                     "SendModemCommand", stop);
  if (written < text.size()) {
    WriteDebugLogF("SendModemCommand", "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
                   static_cast<unsigned>(text.size()));
    WriteDebugLog("SendModemCommand", std::string(text).c_str());
    return 0;
  }
  return 1;
}

namespace {

// Step 4 of the reader: the reply is complete.
bool ReplyComplete(std::string_view reply, bool promptMode, const char* pattern) {
  if (reply.empty()) return false;
  const size_t error = reply.find("ERROR");
  if (error != std::string_view::npos && reply.find_first_of("\r\n", error + 5) != std::string_view::npos) return true;
  if (promptMode) return reply.find('>') != std::string_view::npos;
  size_t from = 0;
  if (pattern != nullptr && *pattern != '\0') {
    from = reply.find(pattern);
    if (from == std::string_view::npos) return false;
  }
  return HasOKResponse(reply.substr(from));
}

void AppendReceived(std::string& reply, const char* data, size_t n) {
  const size_t at = reply.size();
  reply.append(data, n);
  // A NUL from the modem would end the caller's text early.
  std::replace(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.end(), '\0', ' ');
}

// Once the caller's buffer is full, the rest of the reply goes to an
// overflow that is read up to the reply's final result and dropped: left in
// the port, it would be read as the reply to the next command (a listing's
// tail taken for the OK of a deletion, and every reply after it one late).
// Starts the overflow from the full reply: an indication still arriving at
// its end moves over to be completed there; the last partial line is copied,
// so that an OK or ERROR cut at the boundary is still seen.
std::string StartOverflow(std::string& reply) {
  const size_t indication = FindUnsolicitedIndication(reply);
  if (indication != std::string::npos &&
      FindUnsolicitedMessageEnd(std::string_view(reply).substr(indication)) == std::string::npos) {
    std::string moved = reply.substr(indication);
    reply.erase(indication);
    return moved;
  }
  const size_t lineEnd = reply.find_last_of("\r\n");
  return reply.substr(lineEnd == std::string::npos ? 0 : lineEnd + 1);
}

// Keeps of the overflow only what the completion test still needs: its
// last partial line (an indication still arriving is kept whole by the caller).
void TrimOverflow(std::string& overflow) {
  constexpr size_t kKeep = 256;
  const size_t lineEnd = overflow.find_last_of("\r\n");
  if (lineEnd != std::string::npos) overflow.erase(0, lineEnd + 1);
  if (overflow.size() > kKeep) overflow.erase(0, overflow.size() - kKeep);
}

}  // namespace

size_t ReceiveModemCommand(ModemPort& port, std::string& reply, size_t size, bool promptMode, int* ackDeferred,
                           const char* pattern, unsigned seconds, const ModemReader& reader, bool sendExtraCR) {
  constexpr const char* tag = "ReceiveModemCommand";
  reply.clear();
  const size_t cap = size > 0 ? size - 1 : 0;
  auto start = Clock::now();
  long long limitMs = static_cast<long long>(seconds) * 1000;
  bool extended = false;
  bool complete = false;
  auto lastCR = start;
  const char* wanted = pattern;
  bool full = false;
  std::string overflow;
  size_t dropped = 0;
  char chunk[4096];
  while (!reader.Stopping() && ElapsedMs(start) < limitMs) {
    if (!full && reply.size() >= cap) {
      full = true;
      overflow = StartOverflow(reply);
      // The pattern already seen: an OK anywhere in the overflow ends the reply.
      if (wanted != nullptr && reply.find(wanted) != std::string::npos) wanted = nullptr;
    }
    std::string& into = full ? overflow : reply;
    // Never past the reply's time limit (a socket read waits for its first byte).
    const long long left = limitMs - ElapsedMs(start);
    const long long waitMs = std::max(1LL, std::min<long long>(sendExtraCR ? 1000 : limitMs, left));
    const ReadResult r =
        ReadPort(port, chunk, full ? sizeof chunk : std::min(sizeof chunk, cap - reply.size()), waitMs, reader.stop);
    if (r.error != 0) {
      WriteDebugLogF(tag, "Error - %X", static_cast<unsigned>(r.error));
      return 0;
    }
    AppendReceived(into, chunk, r.bytes);
    if (full) dropped += r.bytes;
    if (FilterCMT(port, into, ackDeferred, reader) == 0) {
      const long long elapsed = ElapsedMs(start);
      if (!extended && elapsed + 5000 > limitMs) {
        extended = true;
        start = Clock::now();
        limitMs = std::max(limitMs, 5000LL);
        WriteDebugLog(tag, "Adjusting timeout to wait for +CMT to complete");
      }
      continue;
    }
    if (ReplyComplete(into, promptMode, wanted)) {
      complete = true;
      break;
    }
    if (full) {
      if (wanted != nullptr && overflow.find(wanted) != std::string::npos) wanted = nullptr;
      TrimOverflow(overflow);
    }
    // Once a second while the reply is not complete, as a modem that needs it is waited for.
    if (sendExtraCR && ElapsedMs(lastCR) >= 1000) {
      lastCR = Clock::now();
      WriteDebugLog(tag, "Sending extra CR");
      (void)SendModemCommand(port, "\r", reader.stop);  // a lost CR only delays the reply
    }
  }
  if (dropped != 0) {
    WriteDebugLogF(tag, "Reply longer than its buffer: %u bytes past its first %u read and dropped",
                   static_cast<unsigned>(dropped), static_cast<unsigned>(reply.size()));
  }
  if (TarskStartSettings().debug2) {
    WriteDebugLogF(tag, complete ? "Returning %u bytes:  %s" : "Timeout Returning %u bytes:  %s",
                   static_cast<unsigned>(reply.size()), reply.c_str());
  }
  return reply.size();
}

size_t ReadModemResponse(ModemPort& port, std::string& reply, size_t size, unsigned seconds,
                         const ModemReader& reader) {
  reply.clear();
  const size_t cap = size > 0 ? size - 1 : 0;
  std::string chunk(cap, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) WriteDebugLog("ReadModemResponse", "trying again...");
    const ReadResult r = ReadPort(port, chunk.data(), cap, static_cast<long long>(seconds) * 1000, reader.stop);
    if (r.error != 0) {
      WriteDebugLogF("ReadModemResponse", "Error - %X", static_cast<unsigned>(r.error));
      return 0;
    }
    if (r.bytes > 0) {
      AppendReceived(reply, chunk.data(), r.bytes);
      break;
    }
    if (reader.Stopping()) break;
  }
  return reply.size();
}

size_t ReadModemReply(ModemPort& port, std::string& reply, size_t size, int* ackDeferred, const char* pattern,
                      unsigned seconds, const ModemReader& reader, bool sendExtraCR) {
  if (TarskStartSettings().oldModemHandler) return ReadModemResponse(port, reply, size, seconds, reader);
  return ReceiveModemCommand(port, reply, size, false, ackDeferred, pattern, seconds, reader, sendExtraCR);
}

size_t ReadModemPrompt(ModemPort& port, std::string& reply, size_t size, unsigned seconds, int* ackDeferred,
                       const ModemReader& reader) {
  if (TarskStartSettings().oldModemHandler) return ReadModemResponse(port, reply, size, seconds, reader);
  return ReceiveModemCommand(port, reply, size, true, ackDeferred, nullptr, seconds, reader, false);
}

void ClearModemErrorState(ModemPort&) {}

size_t ReceiveModemCommandWaitForPrompt(ModemPort& port, std::string& reply, size_t size, std::string_view patterns,
                                        unsigned seconds, const ModemReader& reader) {
  return WaitForModemPrompt(port, reply, size, patterns, seconds, reader.stop,
                            [&](std::string& buffer) { return FilterCMT(port, buffer, nullptr, reader); });
}
