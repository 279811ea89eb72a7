// Connection I/O of the gateway's servers: reading one whole HTTP request
// from a plain or SSL connection, sending answers and files, and telling
// whether a kept connection is still usable. Used by the web interface, the
// SMPP and link threads, the HTTP client and the multimedia centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "outside/halvec/halvec.h"
#include "platform/deadline.h"
#include "platform/stream.h"
#include "platform/unique_fd.h"
#include "shared/http/buffer_budget.h"

// A request that sends nothing for this long is given up.
constexpr int kProcessReadTimeoutSeconds = 180;
// No request may hold more than this, so no client can exhaust memory: the
// header block and the whole request (body included, as announced or as sent).
constexpr size_t kMaxRequestHeaderBytes = 64 * 1024;
constexpr size_t kMaxRequestBytes = 64 * 1024 * 1024;
// A body announced longer than this is kept on disk when the reader is given
// a folder for it, not in memory.
constexpr size_t kSpoolBodyAboveBytes = 256 * 1024;
// A send that cannot go on for this long (the peer does not read) fails.
constexpr int kSendTimeoutSeconds = 180;

// How ReadHttpRequest ended.
enum class HttpReadEnd {
  kComplete,
  kIncomplete,    // time-out, end of stream, error or stop before the request was whole
  kMalformed,
  kTooLarge,      // the header block over kMaxRequestHeaderBytes (or memory ran out)
  kBodyTooLarge,  // the whole request over kMaxRequestBytes
  kBusy,          // no room in the buffer budget came in time
  kStoppedAtHead, // the head check refused the request: its body was not read
};

// A request body kept on disk: an unnamed file (platform/safe_open.h's
// OpenScratchFile) that goes with its descriptor.
struct SpooledBody {
  UniqueFd file;
  uint64_t length = 0;
};

// What a server asks of ReadHttpRequest beyond the bytes.
struct HttpReadOptions {
  // The request's share of the process's budgets (buffer_budget.h): its
  // buffer grows only as far as the hold could take its share, the whole
  // announced length at once; the caller keeps the holds while the request
  // lives.
  buffer_budget::Hold* budget = nullptr;
  buffer_budget::Hold* diskBudget = nullptr;
  // Called once the head is whole and within bounds, before the reader
  // waits for any more of the body; false ends the read (kStoppedAtHead,
  // request holding what came so far).
  std::function<bool(std::string_view head)> onHead;
  // With a folder and a body: a Content-Length body of more than spoolAbove
  // bytes goes to an unnamed file in the folder, and request keeps the head.
  // Asked for only when a body goes to disk: most requests never need it.
  std::string (*spoolFolder)() = nullptr;
  size_t spoolAbove = kSpoolBodyAboveBytes;
  SpooledBody* spooled = nullptr;
};
// Reads one HTTP request (ProcessRead): the header block and its body
// (Content-Length of the header lines, or a chunked body, whose framing is
// then removed). Ends on completion, timeoutSeconds without data, the whole
// deadline, end of stream, an error, StopRequested, a malformed or oversized
// request; request holds what was received in every case. Reading ahead is
// allowed: what followed the request (the next pipelined one) is left in
// carry, where the next call begins. See HttpReadOptions for the budget, the
// head check and the body kept on disk.
[[nodiscard]] HttpReadEnd ReadHttpRequest(net::Stream& stream, std::string& carry, std::string& request,
                                          int timeoutSeconds, const Deadline& whole,
                                          const HttpReadOptions& options = {});
// Makes room for more bytes, growing to one and a half times the capacity or
// to what is needed plus 16; false, traced under tag ("Out of memory",
// "Unable to allocate %u bytes"), when memory runs out.
[[nodiscard]] bool GrowHttpBuffer(std::string& buffer, size_t more, const char* tag);
// 1 when the buffer holds a whole request (header block ended and the body
// as long as Content-Length says, or a complete chunked body). Turns NUL
// bytes of the header block into blanks.
int IsRequestComplete(std::string& request);
// The length of the first whole HTTP message (a request or an answer) at the
// start of the buffer: its header block and the body its Content-Length or
// chunked framing gives (framing still in place); 0 while incomplete. A
// message whose framing is broken, or whose head or body is over the bounds
// above, never becomes whole: 0 with malformed set. Turns NUL bytes of the
// header block into blanks.
[[nodiscard]] size_t HttpMessageComplete(std::string& buffer, bool& malformed);

// Sends the text and CR LF; 1 when all was sent.
[[nodiscard]] int SendLine(int socket, HalvecSession session, std::string_view text);
// Sends all bytes; 1 when all were sent, else traces "Error on send data" and 0.
// A plain socket's send also ends at the deadline (a session's sends are
// bounded by its own stall limit).
[[nodiscard]] int SendData(int socket, HalvecSession session, const void* data, size_t length,
                           const Deadline& deadline = Deadline::Never());
// Bounds of SendAFile: the file's bytes at most, the whole send by the deadline.
// exact: the first maxBytes bytes are sent and no more (a length announced
// before a file grew); a file that ends sooner fails.
struct SendFileLimits {
  uint64_t maxBytes = UINT64_MAX;
  Deadline deadline = Deadline::Never();
  bool exact = false;
  uint64_t from = 0;  // the file's first byte sent; maxBytes counts from there
};
// Sends the header text (when given), then the open file's content from its
// start in 16 KB pieces; 1, or 0 after a read or send error, a file longer
// than maxBytes or the deadline.
[[nodiscard]] int SendAFile(int socket, HalvecSession session, int fileDescriptor, const char* header,
                            const SendFileLimits& limits = {});
[[nodiscard]] int SendAFile(net::Stream& stream, int fileDescriptor, const char* header,
                            const SendFileLimits& limits = {});
// Sends every byte on the stream by the deadline (the peer may stall for
// kSendTimeoutSeconds at most); false, traced as SendData's, when it cannot.
[[nodiscard]] bool SendOnStream(net::Stream& stream, std::string_view data, const Deadline& deadline);

// 1 when the socket can still be used (not readable, or readable with bytes
// waiting); 0 when the peer has closed it or on an error.
int IsSocketAlive(int socket);
// 1 at once when the session holds decrypted bytes; else waits up to seconds
// for readability: 1 readable, 0 time-out, -1 error.
[[nodiscard]] int WaitForReadable(int socket, HalvecSession session, int seconds);
