// An answer's status line and header lines as the web port writes them
// (HTTP/1.0), for tests that compare them with the text a page must send.
#pragma once

#include <string>
#include <vector>

#include "shared/http/http_answer.h"

namespace test_support {

inline std::string StatusLineOf(const HttpAnswer& answer) { return HttpAnswerStatusLine(answer.status, "HTTP/1.0"); }

inline std::vector<std::string> HeaderLinesOf(const HttpAnswer& answer) {
  std::vector<std::string> lines;
  for (const HttpHeader& header : answer.headers) lines.push_back(header.name + ": " + header.value);
  return lines;
}

}  // namespace test_support
