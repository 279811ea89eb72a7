// The answer of a web request and the masking of its trace (see web_request.h).
#include "gateway/web/web_request.h"

#include <utility>

#include "shared/text/text_util.h"

HttpAnswer& WebRequestContext::Answer(HttpStatus status) {
  answer_ = HttpAnswer{};
  answer_.status = status;
  answer_.headAsGiven = true;
  answer_.closeConnection = true;
  answered_ = true;
  return answer_;
}

HttpStatus WebRequestContext::Refusal(HttpStatus status) const { return browser ? HttpStatus::kOk : status; }

bool WebRequestContext::TakeAnswer(HttpAnswer& answer) {
  if (!answered_) return false;
  answer = std::move(answer_);
  answer_ = HttpAnswer{};
  answered_ = false;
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
