// Reading whole HTTP requests and sending answers over plain or SSL
// connections (see http_connection.h). Used by every server thread of the
// gateway and the multimedia centre, and by the HTTP client.
#include "shared/http/http_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/net.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "platform/stream.h"
#include "shared/http/http_chunked.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_ssl.h"
#include "shared/http/tls_stream.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kFilePiece = 16384;

// Follows one request as its bytes arrive: where its header block ends, how
// its body is framed, and so where the request ends.
class RequestReader {
 public:
  enum class Status { kIncomplete, kComplete, kMalformed, kTooLarge };
  explicit RequestReader(std::string& buffer) : buf_(buffer) {}

  Status Update() {
    if (final_ != Status::kIncomplete) return final_;
    if (header_ == std::string::npos) {
      // Until a new LF arrives only a lone CR at the start of the open line
      // (decided by its second byte) can end the block: bytes that come one
      // at a time (SSL) must not make the scan of a long line quadratic.
      const bool newLine = buf_.find('\n', scannedTo_) != std::string::npos;
      if (!newLine && scannedTo_ >= scanFrom_ + 2) {
        if (buf_.size() > kMaxRequestHeaderBytes) final_ = Status::kTooLarge;
        return final_;
      }
      scannedTo_ = buf_.size();
      header_ = NormalizeHeaderBlock(buf_, scanFrom_);
      if (header_ == std::string::npos) {
        const size_t lf = buf_.rfind('\n');
        scanFrom_ = lf == std::string::npos ? 0 : lf + 1;
        if (buf_.size() > kMaxRequestHeaderBytes) final_ = Status::kTooLarge;
        return final_;
      }
      if (header_ > kMaxRequestHeaderBytes) return final_ = Status::kTooLarge;
      if (const Status s = ReadFraming(); s != Status::kIncomplete) return final_ = s;
    }
    if (chunked_) {
      switch (walker_.Walk(buf_)) {
        case ChunkWalker::State::kComplete: end_ = walker_.End(); return Status::kComplete;
        case ChunkWalker::State::kMalformed: return final_ = Status::kMalformed;
        case ChunkWalker::State::kIncomplete:
          if (buf_.size() > kMaxRequestBytes) final_ = Status::kTooLarge;
          return final_;
      }
    }
    return buf_.size() >= end_ ? Status::kComplete : Status::kIncomplete;
  }

  bool FramingKnown() const { return header_ != std::string::npos; }
  bool Chunked() const { return chunked_; }
  size_t HeaderLength() const { return header_; }
  size_t End() const { return end_; }
  // Bytes certainly still part of this request (at least 1 while incomplete).
  size_t Wanted() const {
    if (!FramingKnown()) return 1;
    if (chunked_) return std::max<size_t>(1, walker_.Wanted());
    return end_ > buf_.size() ? end_ - buf_.size() : 1;
  }

 private:
  Status ReadFraming() {
    const std::string_view block(buf_.data(), header_);
    if (FindStringNoCase(GetHeaderValue(block, "Transfer-Encoding:", 256), "chunked") != std::string::npos) {
      chunked_ = true;
      walker_ = ChunkWalker(header_);
      return Status::kIncomplete;
    }
    end_ = header_;
    const size_t at = FindHeaderAtLineStart(block, "Content-Length:");
    if (at == std::string::npos) return Status::kIncomplete;
    size_t pos = at;
    while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t')) ++pos;
    uint64_t length = 0;
    size_t digits = 0;
    for (; pos < block.size() && block[pos] >= '0' && block[pos] <= '9'; ++pos, ++digits) {
      length = length * 10 + static_cast<unsigned>(block[pos] - '0');
      if (length > kMaxRequestBytes) return Status::kTooLarge;
    }
    if (digits == 0) return Status::kMalformed;  // "Content-Length: -1", "abc", empty
    end_ = header_ + static_cast<size_t>(length);
    return end_ > kMaxRequestBytes ? Status::kTooLarge : Status::kIncomplete;
  }

  std::string& buf_;
  size_t header_ = std::string::npos;
  size_t scanFrom_ = 0;    // start of the line the block has not passed yet
  size_t scannedTo_ = 0;   // buffer size at the last scan of the block
  size_t end_ = 0;
  bool chunked_ = false;
  ChunkWalker walker_;
  Status final_ = Status::kIncomplete;  // a malformed or oversized request stays so
};

// The socket error of this thread's last failed SendData.
thread_local int sendErrno = 0;

// Sends everything, waiting for room at most kSendTimeoutSeconds at a time.
// errno tells why it failed (ETIMEDOUT for a stalled peer, the deadline or a stop).
bool SendAll(int socket, HalvecSession session, const char* data, size_t length,
             const Deadline& deadline = Deadline::Never()) {
  const net::IoResult sent = ConnectionStream(socket, session)->WriteAll(
      std::string_view(data, length), {deadline, std::chrono::seconds(kSendTimeoutSeconds), &StopRequested});
  if (sent.ok()) return true;
  errno = sent.status == net::Status::kFailed ? sent.error : ETIMEDOUT;
  return false;
}

// The end of a read: a chunked body unframed, and the trace of a failed one.
HttpReadEnd Finish(const RequestReader& reader, RequestReader::Status status, std::string& request) {
  switch (status) {
    case RequestReader::Status::kComplete:
      if (reader.Chunked()) {
        request.resize(reader.End());
        if (!StripChunkedBody(request, reader.HeaderLength())) {
          WriteDebugLogF("ProcessRead", "Malformed request - %zu bytes", request.size());
          return HttpReadEnd::kMalformed;
        }
      }
      return HttpReadEnd::kComplete;
    case RequestReader::Status::kMalformed:
      WriteDebugLogF("ProcessRead", "Malformed request - %zu bytes", request.size());
      return HttpReadEnd::kMalformed;
    case RequestReader::Status::kTooLarge:
      WriteDebugLogF("ProcessRead", "Request too large - %zu bytes", request.size());
      return reader.FramingKnown() && reader.HeaderLength() <= kMaxRequestHeaderBytes ? HttpReadEnd::kBodyTooLarge
                                                                                      : HttpReadEnd::kTooLarge;
    case RequestReader::Status::kIncomplete:
      if (!request.empty()) WriteDebugLogF("ProcessRead", "Incomplete request - %zu bytes", request.size());
      return HttpReadEnd::kIncomplete;
  }
  return HttpReadEnd::kIncomplete;
}

}  // namespace

bool GrowHttpBuffer(std::string& buffer, size_t more, const char* tag) {
  const size_t needed = buffer.size() + more;
  if (needed <= buffer.capacity()) return true;
  const size_t size = std::max(buffer.capacity() + buffer.capacity() / 2, needed + 16);
  try {
    buffer.reserve(size);
    return true;
  } catch (const std::bad_alloc&) {
    WriteDebugLog(tag, "Out of memory");
    WriteDebugLogF(tag, "Unable to allocate %zu bytes", size);
    return false;
  }
}

int IsRequestComplete(std::string& request) {
  RequestReader reader(request);
  return reader.Update() == RequestReader::Status::kComplete ? 1 : 0;
}

size_t HttpMessageComplete(std::string& buffer, bool& malformed) {
  RequestReader reader(buffer);
  const RequestReader::Status status = reader.Update();
  malformed = status == RequestReader::Status::kMalformed || status == RequestReader::Status::kTooLarge;
  return status == RequestReader::Status::kComplete ? reader.End() : 0;
}

namespace {

// The buffer's capacity for what comes next: the whole announced request at
// once (so that it is taken from the budget once, never grown by halves), or
// one piece more than it holds.
size_t WantedCapacity(const RequestReader& reader, const std::string& request) {
  if (reader.FramingKnown() && !reader.Chunked()) return std::max(reader.End(), request.size()) + 16;
  const size_t needed = request.size() + kReadPiece;
  if (needed <= request.capacity()) return request.capacity();
  return std::max(request.capacity() + request.capacity() / 2, needed + 16);
}

}  // namespace

namespace {

// Why a read of the request ended early, traced as the request reader's.
void TraceReadFailure(const net::IoResult& got) {
  if (got.status == net::Status::kTimedOut) WriteDebugLog("ProcessRead", "Timeout from Winsock:select");
  if (got.status == net::Status::kClosed) WriteDebugLog("ProcessRead", "End of socket");
  if (got.status == net::Status::kFailed) {
    WriteDebugLogF("ProcessRead", "Error %lu from Winsock:recv", static_cast<unsigned long>(got.error));
  }
}

bool ShouldSpool(const RequestReader& reader, const HttpReadOptions& options) {
  return options.spooled != nullptr && options.spoolFolder != nullptr && !reader.Chunked() &&
         reader.End() - reader.HeaderLength() > options.spoolAbove;
}

// The rest of a Content-Length body written to an unnamed file, never more
// of it in memory than one piece: request keeps the head. kComplete with
// the file in options.spooled; kBusy when the disk budget or the disk has
// no room; nullopt when no file could be made (the caller reads on in memory).
std::optional<HttpReadEnd> SpoolBody(net::Stream& stream, const RequestReader& reader, std::string& request,
                                     std::span<char> piece, const net::IoLimits& limits,
                                     const HttpReadOptions& options) {
  const size_t head = reader.HeaderLength();
  const uint64_t length = reader.End() - head;
  if (options.diskBudget != nullptr &&
      !options.diskBudget->GrowTo(length, limits.deadline.Sooner(Deadline::After(buffer_budget::kMostWait)))) {
    WriteDebugLogF("ProcessRead", "No room for a body of %llu bytes on disk", static_cast<unsigned long long>(length));
    return HttpReadEnd::kBusy;
  }
  const std::string folder = options.spoolFolder();
  UniqueFd file = OpenScratchFile(folder);
  if (!file) {
    WriteDebugLogF("ProcessRead", "Error %d making a file for the body in %s", errno, folder.c_str());
    return std::nullopt;
  }
  uint64_t written = request.size() - head;  // less than length: the request is not whole yet
  bool stored = WriteAll(file.get(), std::string_view(request).substr(head));
  request.resize(head);
  request.shrink_to_fit();
  while (stored && written < length) {
    if (StopRequested.load()) return HttpReadEnd::kIncomplete;
    // Never past the body: nothing of a next request has to be carried.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - written));
    const net::IoResult got = stream.ReadSome(piece.first(want), limits);
    if (!got.ok()) {
      TraceReadFailure(got);
      WriteDebugLogF("ProcessRead", "Incomplete request - %llu bytes",
                     static_cast<unsigned long long>(head + written));
      return HttpReadEnd::kIncomplete;
    }
    stored = WriteAll(file.get(), std::string_view(piece.data(), got.done));
    written += got.done;
  }
  if (!stored) {
    WriteDebugLogF("ProcessRead", "Error %d writing the body to disk", errno);
    return HttpReadEnd::kBusy;
  }
  options.spooled->file = std::move(file);
  options.spooled->length = length;
  return HttpReadEnd::kComplete;
}

bool ShouldSpoolChunked(const RequestReader& reader, const HttpReadOptions& options) {
  return options.spooled != nullptr && options.spoolFolder != nullptr && reader.Chunked();
}

// A chunked body decoded as it arrives: in memory while it is no longer than
// spoolAbove (request then holds head and body), after that in an unnamed
// file under the disk budget, as a long Content-Length body is; never more
// of its framing in memory than one piece. What followed the body goes to carry.
HttpReadEnd SpoolChunkedBody(net::Stream& stream, const RequestReader& reader, std::string& request,
                             std::string& carry, std::span<char> piece, const net::IoLimits& limits,
                             const HttpReadOptions& options) {
  constexpr uint64_t kDiskStep = 1u << 20;  // the disk share grows a megabyte at a time
  const size_t head = reader.HeaderLength();
  const Deadline roomBy = limits.deadline.Sooner(Deadline::After(buffer_budget::kMostWait));
  if (options.budget != nullptr &&
      !options.budget->GrowTo(request.capacity() + options.spoolAbove + kReadPiece, roomBy)) {
    WriteDebugLog("ProcessRead", "No room for a chunked body in memory");
    return HttpReadEnd::kBusy;
  }
  std::string framed = request.substr(head);
  request.resize(head);
  std::string body;
  UniqueFd file;
  bool tooLarge = false;
  ChunkDecoder decoder;
  const auto keep = [&](std::string_view data) {
    const uint64_t total = decoder.DecodedLength() + data.size();
    if (head + total > kMaxRequestBytes) {
      tooLarge = true;
      return false;
    }
    if (!file && total <= options.spoolAbove) {
      body.append(data);
      return true;
    }
    if (options.diskBudget != nullptr && total > options.diskBudget->bytes()) {
      const uint64_t step = std::min<uint64_t>((total / kDiskStep + 1) * kDiskStep,
                                               buffer_budget::Limit(buffer_budget::Pool::kDisk));
      if (!options.diskBudget->GrowTo(static_cast<size_t>(std::max(total, step)), roomBy)) return false;
    }
    if (!file) {
      file = OpenScratchFile(options.spoolFolder());
      if (!file || !WriteAll(file.get(), body)) return false;
      body = std::string();
    }
    return WriteAll(file.get(), data);
  };
  size_t used = decoder.Feed(framed, keep);
  if (decoder.state() == ChunkDecoder::State::kComplete) carry.assign(framed, used);
  framed = std::string();
  while (decoder.state() == ChunkDecoder::State::kIncomplete) {
    if (StopRequested.load()) return HttpReadEnd::kIncomplete;
    const net::IoResult got = stream.ReadSome(piece, limits);
    if (!got.ok()) {
      TraceReadFailure(got);
      WriteDebugLogF("ProcessRead", "Incomplete request - %llu bytes",
                     static_cast<unsigned long long>(head + decoder.DecodedLength()));
      return HttpReadEnd::kIncomplete;
    }
    const std::string_view in(piece.data(), got.done);
    used = decoder.Feed(in, keep);
    if (decoder.state() == ChunkDecoder::State::kComplete) carry.assign(in.substr(used));
  }
  switch (decoder.state()) {
    case ChunkDecoder::State::kMalformed:
      WriteDebugLogF("ProcessRead", "Malformed request - %s", decoder.Error().c_str());
      return HttpReadEnd::kMalformed;
    case ChunkDecoder::State::kRefused:
      if (tooLarge) {
        WriteDebugLogF("ProcessRead", "Request too large - %llu bytes",
                       static_cast<unsigned long long>(head + decoder.DecodedLength()));
        return HttpReadEnd::kBodyTooLarge;
      }
      WriteDebugLogF("ProcessRead", "No room for a chunked body of %llu bytes on disk (error %d)",
                     static_cast<unsigned long long>(decoder.DecodedLength()), errno);
      return HttpReadEnd::kBusy;
    default:
      break;
  }
  if (file) {
    options.spooled->file = std::move(file);
    options.spooled->length = decoder.DecodedLength();
  } else {
    request += body;
  }
  return HttpReadEnd::kComplete;
}

}  // namespace

HttpReadEnd ReadHttpRequest(net::Stream& stream, std::string& carry, std::string& request, int timeoutSeconds,
                            const Deadline& whole, const HttpReadOptions& options) {
  request.swap(carry);  // what came after the last request begins this one
  carry.clear();
  RequestReader reader(request);
  RequestReader::Status status = RequestReader::Status::kIncomplete;
  // Not zero-filled: a request of a few hundred octets would pay for 64 KB of zeros.
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  const std::span<char> piece(buffer.get(), kReadPiece);
  const net::IoLimits limits{whole, std::chrono::seconds(std::max(1, timeoutSeconds)), &StopRequested};
  buffer_budget::Hold* budget = options.budget;
  bool headSeen = false;
  while (!StopRequested.load()) {
    status = reader.Update();
    if (!headSeen && reader.FramingKnown() &&
        (status == RequestReader::Status::kIncomplete || status == RequestReader::Status::kComplete)) {
      // The head decides before the body costs anything.
      headSeen = true;
      if (options.onHead && !options.onHead(std::string_view(request).substr(0, reader.HeaderLength()))) {
        return HttpReadEnd::kStoppedAtHead;
      }
      if (ShouldSpoolChunked(reader, options)) {
        return SpoolChunkedBody(stream, reader, request, carry, piece, limits, options);
      }
      if (status == RequestReader::Status::kIncomplete && ShouldSpool(reader, options)) {
        if (const std::optional<HttpReadEnd> spooled = SpoolBody(stream, reader, request, piece, limits, options)) {
          return *spooled;
        }
      }
    }
    if (status != RequestReader::Status::kIncomplete) break;
    if (budget != nullptr) {
      // Room first, then the bytes: a client that finds none is not read on.
      const size_t capacity = WantedCapacity(reader, request) + kReadPiece;
      if (capacity > buffer_budget::Limit()) {
        WriteDebugLogF("ProcessRead", "Request too large - %zu bytes for memory", capacity);
        return HttpReadEnd::kBodyTooLarge;
      }
      if (!budget->GrowTo(capacity, whole.Sooner(Deadline::After(buffer_budget::kMostWait)))) {
        WriteDebugLogF("ProcessRead", "No room for %zu more bytes of requests", capacity - budget->bytes());
        return HttpReadEnd::kBusy;
      }
      // An announced body is made room for at once, never grown by halves.
      if (reader.FramingKnown() && !reader.Chunked() &&
          !GrowHttpBuffer(request, capacity - kReadPiece - request.size(), "ProcessRead")) {
        return HttpReadEnd::kTooLarge;
      }
    }
    const net::IoResult got = stream.ReadSome(piece, limits);
    if (!got.ok()) {
      TraceReadFailure(got);
      break;
    }
    if (!GrowHttpBuffer(request, got.done, "ProcessRead")) return HttpReadEnd::kTooLarge;
    request.append(piece.data(), got.done);
  }
  if (status == RequestReader::Status::kIncomplete) status = reader.Update();
  if (status == RequestReader::Status::kComplete && reader.End() < request.size()) {
    carry.assign(request, reader.End());  // the next pipelined request
    request.resize(reader.End());
  }
  return Finish(reader, status, request);
}

int SendLine(int socket, HalvecSession session, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  return SendAll(socket, session, line.data(), line.size()) ? 1 : 0;
}

int SendData(int socket, HalvecSession session, const void* data, size_t length, const Deadline& deadline) {
  if (SendAll(socket, session, static_cast<const char*>(data), length, deadline)) return 1;
  sendErrno = errno;  // the trace below may change errno; SendAFile reports this one
  WriteDebugLog("SendData", "Error on send data");
  return 0;
}

namespace {

// The header and then the file in 16 KB pieces, each handed to deliver (which
// traces its own failure and leaves the error number in sendErrno).
template <class Deliver>
int SendFilePieces(int fileDescriptor, const char* header, const SendFileLimits& limits, Deliver deliver) {
  if (::lseek(fileDescriptor, static_cast<off_t>(limits.from), SEEK_SET) < 0) return 0;
  uint64_t fileBytes = 0;
  std::vector<char> buffer(kFilePiece);
  std::string_view head = header ? std::string_view(header) : std::string_view();
  for (;;) {
    // The header fills the start of the first buffers, the file the rest.
    const size_t fromHeader = std::min(head.size(), buffer.size());
    std::copy_n(head.data(), fromHeader, buffer.data());
    head.remove_prefix(fromHeader);
    size_t used = fromHeader;
    bool endOfFile = false;
    if (head.empty()) {
      while (used < buffer.size()) {
        size_t want = buffer.size() - used;
        if (limits.exact) {
          if (fileBytes == limits.maxBytes) {
            endOfFile = true;
            break;
          }
          want = static_cast<size_t>(std::min<uint64_t>(want, limits.maxBytes - fileBytes));
        }
        const ssize_t n = ::read(fileDescriptor, buffer.data() + used, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) {
          if (limits.exact && fileBytes < limits.maxBytes) {
            WriteDebugLogF("SendAFile", "File shorter than %llu bytes", static_cast<unsigned long long>(limits.maxBytes));
            return 0;
          }
          endOfFile = true;
          break;
        }
        used += static_cast<size_t>(n);
        fileBytes += static_cast<uint64_t>(n);
        // A file that grew past what was announced must not go out cut or overlong.
        if (fileBytes > limits.maxBytes) {
          WriteDebugLogF("SendAFile", "File larger than %llu bytes", static_cast<unsigned long long>(limits.maxBytes));
          return 0;
        }
      }
    }
    if (used > 0 && !deliver(buffer.data(), used)) {
      const unsigned error = static_cast<unsigned>(sendErrno);
      WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", error, error);
      return 0;
    }
    if (endOfFile) return 1;
  }
}

}  // namespace

int SendAFile(int socket, HalvecSession session, int fileDescriptor, const char* header, const SendFileLimits& limits) {
  return SendFilePieces(fileDescriptor, header, limits, [&](const char* data, size_t length) {
    return SendData(socket, session, data, length, limits.deadline) == 1;
  });
}

int SendAFile(net::Stream& stream, int fileDescriptor, const char* header, const SendFileLimits& limits) {
  return SendFilePieces(fileDescriptor, header, limits, [&](const char* data, size_t length) {
    return SendOnStream(stream, std::string_view(data, length), limits.deadline);
  });
}

bool SendOnStream(net::Stream& stream, std::string_view data, const Deadline& deadline) {
  const net::IoResult sent =
      stream.WriteAll(data, {deadline, std::chrono::seconds(kSendTimeoutSeconds), &StopRequested});
  if (sent.ok()) return true;
  sendErrno = sent.status == net::Status::kFailed ? sent.error : ETIMEDOUT;
  WriteDebugLog("SendData", "Error on send data");
  return false;
}

int IsSocketAlive(int socket) {
  const net::Status waited = net::WaitReadable(socket, Deadline::Now());
  if (waited == net::Status::kFailed) return 0;
  if (waited == net::Status::kTimedOut) return 1;
  char byte;
  const long n = net::PeekNow(socket, std::span<char>(&byte, 1));
  if (n > 0) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
  return 0;
}

int WaitForReadable(int socket, HalvecSession session, int seconds) {
  switch (ConnectionStream(socket, session)->WaitReadable(Deadline::After(std::chrono::seconds(std::max(0, seconds))))) {
    case net::Status::kOk: return 1;
    case net::Status::kTimedOut: return 0;
    default: return -1;
  }
}
