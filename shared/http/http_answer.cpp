// The answer type and the head the server frame writes for it (see
// http_answer.h).
#include "shared/http/http_answer.h"

#include <sys/stat.h>

#include "codec/media_types.h"
#include "shared/text/text_util.h"

namespace {

// One row of the status table: the numeric code and the reason text that go on the status line.
struct StatusRow {
  int code;
  std::string_view reason;
};

// Built from the same HTTP_STATUSES list as the HttpStatus enum, so row k is always the status
// whose enumerator has value k.
constexpr StatusRow kStatusRows[] = {
#define HTTP_STATUS_ROW(name, code, reason) {code, reason},
    HTTP_STATUSES(HTTP_STATUS_ROW)
#undef HTTP_STATUS_ROW
};

// Indexes the table by the enum's value: kOk is the second row, so it maps to index 1 and yields
// {200, "OK"}. kFound and kRedirect give the same code 302 with different reasons.
const StatusRow& Row(HttpStatus status) { return kStatusRows[static_cast<size_t>(status)]; }

}  // namespace

int HttpStatusCode(HttpStatus status) { return Row(status).code; }

std::string_view HttpStatusReason(HttpStatus status) { return Row(status).reason; }

std::string HttpAnswerStatusLine(HttpStatus status, std::string_view version) {
  // An empty version falls back to "HTTP/1.0"; kNotFound with "HTTP/1.1" gives "HTTP/1.1 404 Not
  // Found" with no line end, which HttpAnswerHead adds.
  std::string line(version.empty() ? std::string_view("HTTP/1.0") : version);
  line += ' ';
  line += std::to_string(HttpStatusCode(status));
  line += ' ';
  line += HttpStatusReason(status);
  return line;
}

HttpAnswer& HttpAnswer::Header(std::string_view name, std::string_view value) {
  // Appends even when the name is already present, so repeated names go out as separate lines (the
  // kRevalidate form relies on this for its two Cache-Control lines).
  headers.push_back({std::string(name), std::string(value)});
  return *this;
}

HttpAnswer& HttpAnswer::Line(std::string_view text) {
  body.append(text).append("\r\n");
  return *this;
}

HttpAnswer& HttpAnswer::NoCache(NoCacheForm form) {
  if (form == NoCacheForm::kRevalidate) {
    return Header("Expires", "Tue, 01 Jan 1980 12:00 GMT")
        .Header("Cache-Control", "max-age=0")
        .Header("Cache-Control", "must-revalidate");
  }
  return Header("Expires", "Tue, 01 Jan 1980 1:00:00 GMT").Header("Cache-Control", "no-cache");
}

HttpAnswer& HttpAnswer::PlainLines(std::string_view contentTypeName, const std::vector<std::string>& lines) {
  // contentTypeName is written as the header's name exactly as given, and the lines are appended
  // to any body already there.
  Header(contentTypeName, "text/plain");
  for (const std::string& line : lines) Line(line);
  return *this;
}

HttpAnswer& HttpAnswer::File(UniqueFd fd, uint64_t length) {
  // Takes ownership of the descriptor; the UINT64_MAX default leaves the length to the file's own
  // size when the head is built.
  file = std::move(fd);
  fileLength = length;
  return *this;
}

bool HttpAnswer::HasHeader(std::string_view name) const {
  for (const HttpHeader& header : headers) {
    // Compares names without case, so a caller's "content-length" still stops the head from adding
    // its own.
    if (TextEqualsNoCase(header.name, name)) return true;
  }
  return false;
}

std::string HttpAnswerHead(const HttpAnswer& answer, std::string_view version, bool keepOpen) {
  std::string head = HttpAnswerStatusLine(answer.status, version);
  head += "\r\n";
  for (const HttpHeader& header : answer.headers) head.append(header.name).append(": ").append(header.value).append("\r\n");
  if (!answer.headAsGiven) {
    std::string type = answer.contentType;
    if (type.empty() && !answer.contentName.empty()) {
      const size_t dot = answer.contentName.rfind('.');
      // The extension keeps its dot: "report.csv" looks up ".csv". A name without a dot gives no
      // type.
      if (dot != std::string::npos) type = ContentTypeForExtension(answer.contentName.substr(dot));
    }
    if (!type.empty() && !answer.HasHeader("Content-Type")) head += "Content-Type: " + type + "\r\n";
    if (!answer.HasHeader("Content-Length")) {
      unsigned long long length = answer.body.size();
      struct stat st{};
      // The length starts as the body's size; an open file replaces it with its fstat size, and a
      // fileLength other than UINT64_MAX overrides both.
      if (answer.file && ::fstat(answer.file.get(), &st) == 0) length = static_cast<unsigned long long>(st.st_size);
      if (answer.file && answer.fileLength != UINT64_MAX) length = answer.fileLength;
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (!keepOpen && !answer.HasHeader("Connection")) head += "Connection: close\r\n";
  }
  head += "\r\n";
  return head;
}
