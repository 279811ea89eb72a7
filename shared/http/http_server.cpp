// The HTTP server frame (see http_server.h).
#include "shared/http/http_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "codec/media_types.h"
#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/tls_stream.h"
#include "shared/text/text_util.h"

namespace {

struct StatusText {
  int status;
  const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {411, "Length Required"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

bool SamePath(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? TextEqualsNoCase(a, b) : a == b;
}

bool HasLine(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() > name.size() && line[name.size()] == ':' && TextStartsWithNoCase(line, name)) return true;
  }
  return false;
}

// The error page the frame itself answers with (a request it could not take).
void FrameError(HttpAnswer& answer, int status) {
  answer.status = status;
  answer.contentType = "text/plain";
  answer.body = std::string(HttpStatusText(status)) + "\n";
  answer.closeConnection = true;
}

// Sends the answer's head and its body or file; false when the peer is gone.
bool WriteAnswer(net::Stream& stream, const HttpAnswer& answer, std::string_view version, bool keepOpen,
                 const HttpServerOptions& options) {
  const std::string head = HttpAnswerHead(answer, version, keepOpen);
  const Deadline deadline = Deadline::After(options.sendWait);
  if (answer.file >= 0) {
    SendFileLimits limits{options.maxFileBytes, deadline};
    if (answer.fileLength != UINT64_MAX) {
      if (answer.fileLength > options.maxFileBytes) return false;
      limits = {answer.fileLength, deadline, true};
    }
    return SendAFile(stream, answer.file, head.c_str(), limits) == 1;
  }
  std::string whole;
  whole.reserve(head.size() + answer.body.size());
  whole.append(head).append(answer.body);
  return SendOnStream(stream, whole, deadline);
}

}  // namespace

const char* HttpStatusText(int status) {
  for (const StatusText& s : kStatusTexts) {
    if (s.status == status) return s.text;
  }
  return "Unknown";
}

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

std::string HttpAnswerHead(const HttpAnswer& answer, std::string_view version, bool keepOpen) {
  std::string head;
  if (!answer.statusLine.empty()) {
    head = answer.statusLine;
  } else {
    head.append(version.empty() ? "HTTP/1.0" : version);
    head += ' ' + std::to_string(answer.status) + ' ' + HttpStatusText(answer.status);
  }
  head += "\r\n";
  for (const std::string& line : answer.headerLines) head.append(line).append("\r\n");
  if (!answer.fixedHead) {
    std::string type = answer.contentType;
    if (type.empty() && !answer.contentName.empty()) {
      const size_t dot = answer.contentName.rfind('.');
      if (dot != std::string::npos) type = ContentTypeForExtension(answer.contentName.substr(dot));
    }
    if (!type.empty() && !HasLine(answer.headerLines, "Content-Type")) head += "Content-Type: " + type + "\r\n";
    if (!HasLine(answer.headerLines, "Content-Length")) {
      unsigned long long length = answer.body.size();
      struct stat st{};
      if (answer.file >= 0 && ::fstat(answer.file, &st) == 0) length = static_cast<unsigned long long>(st.st_size);
      if (answer.file >= 0 && answer.fileLength != UINT64_MAX) length = answer.fileLength;
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (!keepOpen && !HasLine(answer.headerLines, "Connection")) head += "Connection: close\r\n";
  }
  head += "\r\n";
  return head;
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
    std::string raw;
    const HttpReadEnd end =
        ReadHttpRequest(*stream, carry, raw, options.silenceSeconds, Deadline::After(options.requestWait));
    readWhole = false;  // a request begun may still be arriving
    if (end != HttpReadEnd::kComplete &&
        (connection.Ended() || (raw.empty() && !(answered == 0 && options.answerIncomplete)))) {
      break;
    }
    connection.Established();
    HttpServerRequest request;
    const bool parsed = request.Parse(std::move(raw), connection.peer());
    request.SetPeerPort(connection.peerPort());
    HttpAnswer answer;
    if (end == HttpReadEnd::kTooLarge) {
      FrameError(answer, 431);
    } else if (end == HttpReadEnd::kBodyTooLarge) {
      FrameError(answer, 413);
    } else if ((end == HttpReadEnd::kComplete || options.answerIncomplete) && (parsed || options.answerIncomplete)) {
      if (const HttpRoute* route = FindHttpRoute(options.routes, request)) {
        route->handler(request, answer);
      } else {
        FrameError(answer, 404);
        answer.closeConnection = false;
      }
    } else {
      FrameError(answer, 400);
    }
    const bool keep = options.persistent && end == HttpReadEnd::kComplete && request.WantsKeepAlive() &&
                      !answer.closeConnection;
    // A one-request listener answers at most in HTTP/1.0, as its pages say.
    const std::string_view version = options.persistent && request.IsHttp11() ? "HTTP/1.1" : "HTTP/1.0";
    open = WriteAnswer(*stream, answer, version, keep, options) && keep;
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
  if (!nothingLeft) {
    ::shutdown(socket, SHUT_WR);
    (void)net::Drain(socket, {Deadline::After(options.closeDrain)});  // what the client still sends is of no use
  }
  connection.Release();
  ::close(socket);
  return answered;
}
