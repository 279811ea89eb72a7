// The HTTP server frame (see http_server.h).
#include "shared/http/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/held_answers.h"
#include "shared/http/tls_stream.h"
#include "shared/text/text_util.h"

namespace {

bool SamePath(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? TextEqualsNoCase(a, b) : a == b;
}

// The error page the frame itself answers with (a request it could not take).
void FrameError(HttpAnswer& answer, HttpStatus status) {
  answer.status = status;
  answer.contentType = "text/plain";
  answer.body = std::string(HttpStatusReason(status)) + "\n";
  answer.closeConnection = true;
}

// Sends the answer's head and its body or file; false when the peer is gone.
bool WriteAnswer(net::Stream& stream, const HttpAnswer& answer, std::string_view version, bool keepOpen,
                 const HttpServerOptions& options) {
  const std::string head = HttpAnswerHead(answer, version, keepOpen);
  const Deadline deadline = Deadline::After(options.sendWait);
  if (answer.file) {
    SendFileLimits limits{options.maxFileBytes, deadline};
    if (answer.fileLength != UINT64_MAX) {
      if (answer.fileLength > options.maxFileBytes) return false;
      limits = {answer.fileLength, deadline, true};
    }
    return SendAFile(stream, answer.file.get(), head.c_str(), limits) == 1;
  }
  std::string whole;
  whole.reserve(head.size() + answer.body.size());
  whole.append(head).append(answer.body);
  return SendOnStream(stream, whole, deadline);
}

// The counts and the trace of what was answered.
void Account(const HttpAnswer& answer, bool sent, const HttpServerOptions& options) {
  const int code = HttpStatusCode(answer.status);
  if (options.counts) {
    if (code >= 100 && code < 600) options.counts->byClass[code / 100 - 1].fetch_add(1, std::memory_order_relaxed);
    if (!sent) options.counts->unsent.fetch_add(1, std::memory_order_relaxed);
  }
  if (options.refusalTag && code >= 400) {
    const std::string_view reason = HttpStatusReason(answer.status);
    WriteDebugLogF(options.refusalTag, "Answered %d %.*s", code, static_cast<int>(reason.size()), reason.data());
  }
}

}  // namespace

const HttpRoute* FindHttpRoute(std::span<const HttpRoute> table, const HttpServerRequest& request) {
  for (const HttpRoute& row : table) {
    if (!row.method.empty() && row.method != request.Method()) continue;
    const std::string_view path = request.Path();
    const bool match = row.prefix ? path.size() >= row.path.size() &&
                                        SamePath(path.substr(0, row.path.size()), row.path, row.ignoreCase)
                                  : SamePath(path, row.path, row.ignoreCase);
    if (match) return &row;
  }
  return nullptr;
}

int ServeHttpConnection(ListenerConnection& connection, const HttpServerOptions& options) {
  const int socket = connection.socket();
  std::unique_ptr<net::Stream> stream;
  if (options.tls) {
    std::string diagnostic;
    stream = TlsStream::Accept(socket, Deadline::After(options.handshakeWait), diagnostic);
    if (!stream) WriteDebugLog(options.handshakeTag, diagnostic.c_str());
  } else {
    stream = std::make_unique<net::SocketStream>(socket);
  }
  int answered = 0;
  bool readWhole = false;  // the last request was read to its end and nothing followed it
  std::string carry;  // read past the last request: the start of the next
  bool open = stream != nullptr;
  while (open && !StopRequested.load()) {
    if (answered > 0 && carry.empty() && !stream->HasBuffered() &&
        stream->WaitReadable(Deadline::After(options.keptIdle), &StopRequested) != net::Status::kOk) {
      break;  // a kept connection's next request must begin within keptIdle
    }
    // The request's shares of memory and disk, while it lives.
    buffer_budget::Hold budget, diskBudget(buffer_budget::Pool::kDisk);
    HttpServerRequest request;
    HttpAnswer answer;
    SpooledBody spooled;
    HttpReadOptions read;
    read.budget = &budget;
    read.diskBudget = &diskBudget;
    read.onHead = [&](std::string_view head) {
      if (!request.Parse(std::string(head), connection.peer())) return true;  // refused below, whole
      request.SetPeerPort(connection.peerPort());
      const HttpRoute* route = FindHttpRoute(options.routes, request);
      return route == nullptr || route->headCheck == nullptr || route->headCheck(request, answer);
    };
    if (options.spoolFolder != nullptr) {
      read.spoolFolder = options.spoolFolder;
      read.spooled = &spooled;
    }
    std::string raw;
    const HttpReadEnd end =
        ReadHttpRequest(*stream, carry, raw, options.silenceSeconds, Deadline::After(options.requestWait), read);
    readWhole = false;  // a request begun may still be arriving
    if (end != HttpReadEnd::kComplete && end != HttpReadEnd::kBusy && end != HttpReadEnd::kStoppedAtHead &&
        (connection.Ended() || (raw.empty() && !(answered == 0 && options.answerIncomplete)))) {
      break;
    }
    connection.Established();
    bool parsed = true;
    if (end == HttpReadEnd::kStoppedAtHead) {
      answer.closeConnection = true;  // its body was never read
    } else {
      parsed = request.Parse(std::move(raw), connection.peer());
      request.SetPeerPort(connection.peerPort());
    }
    bool mapped = true;
    if (spooled.file) {
      mapped = request.MapBody(spooled.file.get(), spooled.length);
      if (!mapped) WriteDebugLogF("ProcessRead", "Error %d reading the body kept on disk", errno);
      spooled.file.reset();  // the mapping keeps what it needs
    }
    if (end == HttpReadEnd::kStoppedAtHead) {
      // Answered by the head check.
    } else if (end == HttpReadEnd::kBusy) {
      FrameError(answer, HttpStatus::kServiceUnavailable);
    } else if (end == HttpReadEnd::kTooLarge) {
      FrameError(answer, HttpStatus::kHeaderFieldsTooLarge);
    } else if (end == HttpReadEnd::kBodyTooLarge) {
      FrameError(answer, HttpStatus::kRequestTooLarge);
    } else if (!mapped) {
      FrameError(answer, HttpStatus::kInternalServerError);
    } else if ((end == HttpReadEnd::kComplete || options.answerIncomplete) && (parsed || options.answerIncomplete)) {
      answer = HttpAnswer{};  // a head check that read on leaves nothing in it
      if (const HttpRoute* route = FindHttpRoute(options.routes, request)) {
        route->handler(request, answer);
      } else {
        FrameError(answer, HttpStatus::kNotFound);
        answer.closeConnection = false;
      }
    } else {
      FrameError(answer, HttpStatus::kBadRequest);
    }
    WriteTraceLines();  // what a batching thread traced for the request is written before its answer goes
    const bool keep = options.persistent && end == HttpReadEnd::kComplete && request.WantsKeepAlive() &&
                      !answer.closeConnection;
    // A one-request listener answers at most in HTTP/1.0, as its pages say.
    const std::string_view version = options.persistent && request.IsHttp11() ? "HTTP/1.1" : "HTTP/1.0";
    if (answer.hold.count() > 0 && !answer.file) {
      // The wait costs no thread: the connection leaves the runner's books
      // and ends when its answer goes.
      Account(answer, true, options);
      UniqueFd owned = connection.Release();
      held_answers::Hold(std::move(stream), std::move(owned), connection.peer(),
                         HttpAnswerHead(answer, version, false) + answer.body, answer.hold);
      return answered + 1;
    }
    const bool sent = WriteAnswer(*stream, answer, version, keep, options);
    Account(answer, sent, options);
    open = sent && keep;
    readWhole = end == HttpReadEnd::kComplete && carry.empty() && !stream->HasBuffered();
    ++answered;
  }
  stream.reset();  // ends a TLS session before the socket goes
  // A close with unread bytes sends a reset, which can cost the client our
  // answer: unless all the client sent was read, our side ends first and its
  // last bytes drain briefly. With nothing unread the socket closes at once:
  // waiting for the client's close would cost a wake-up per connection.
  char next;
  const bool nothingLeft =
      readWhole && net::PeekNow(socket, {&next, 1}) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  UniqueFd owned = connection.Release();
  // What the client still sends is of no use.
  if (!nothingLeft) (void)net::CloseGracefully(std::move(owned), {Deadline::After(options.closeDrain)});
  return answered;
}
