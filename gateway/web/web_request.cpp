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
