// Collects a handler's lines into the answer the server frame writes.
#include "gateway/web/web_request.h"

#include <unistd.h>

#include <utility>

#include "shared/text/text_util.h"

void WebRequestContext::SendLine(std::string_view text) {
  sent_.append(text);
  sent_.append("\r\n");
  answered_ = true;
}

void WebRequestContext::SendData(std::string_view bytes) {
  sent_.append(bytes);
  answered_ = true;
}

void WebRequestContext::SendFile(int fd) {
  if (file_ >= 0) (void)::close(file_);  // one file per answer; the later one wins
  file_ = fd;
  fileLength_ = UINT64_MAX;
  answered_ = true;
}

void WebRequestContext::SendFile(int fd, uint64_t length) {
  SendFile(fd);
  fileLength_ = length;
}

std::string WebRequestContext::RefusalStatusLine(std::string_view statusLine) const {
  return browser ? std::string("HTTP/1.0 200 OK") : std::string(statusLine);
}

bool WebRequestContext::TakeAnswer(HttpAnswer& answer) {
  if (!answered_) return false;
  answer = HttpAnswer{};
  answer.fixedHead = true;
  answer.closeConnection = true;
  std::string_view rest(sent_);
  size_t end = rest.find("\r\n");
  answer.statusLine = std::string(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  // Head lines up to the empty line; a page sent in one piece may hold
  // several lines in one SendData, so split on CR LF, not on calls.
  while (!rest.empty()) {
    end = rest.find("\r\n");
    if (end == std::string_view::npos) {
      answer.headerLines.emplace_back(rest);
      rest = {};
      break;
    }
    if (end == 0) {
      rest.remove_prefix(2);
      break;
    }
    answer.headerLines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  answer.body = std::string(rest);
  answer.file = std::exchange(file_, -1);
  answer.fileLength = std::exchange(fileLength_, UINT64_MAX);
  sent_.clear();
  return true;
}

std::string MaskedForTrace(std::string_view text) {
  std::string out(text);
  // A Password= value ends where a parameter value ends; a header's at its line end.
  struct Secret {
    std::string_view name;
    const char* ends;
    bool lineStart;
  };
  constexpr Secret kSecrets[] = {{"Password=", "&? \r\n", false}, {"Authorization:", "\r\n", true}};
  for (const Secret& secret : kSecrets) {
    size_t from = 0;
    for (size_t at; (at = FindStringNoCase(std::string_view(out).substr(from), secret.name)) != std::string::npos;) {
      at += from;
      const size_t value = at + secret.name.size();
      from = value;
      if (secret.lineStart && at > 0 && out[at - 1] != '\n') continue;
      size_t end = out.find_first_of(secret.ends, value);
      if (end == std::string::npos) end = out.size();
      if (end > value) out.replace(value, end - value, "*");
      from = value + 1;
    }
  }
  return out;
}
