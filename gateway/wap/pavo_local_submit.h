// The gateway's one client of the multimedia centre's loop-back submission:
// an m-send-req posted to the centre's web port on this machine. Used by the
// e-mail route of received messages and by the multimedia submission of the
// web interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PavoSubmitAnswer {
  bool accepted = false;  // status 200, or an answer without a status number
  unsigned status = 0;
  std::string body;       // after the answer's header block
};

// "name=value" items of the request line, values URL-encoded here.
using PavoQuery = std::vector<std::pair<std::string, std::string>>;

// Posts body to [PAVO] IPAddress on WebPortDynamic, else WebPort, and waits
// up to 1,800 seconds (a stop ends the wait). Failures are traced under tag:
// "Unable to connect to %s:%u", "Invalid response from PAVO", "Error code %u
// from PAVO".
PavoSubmitAnswer PavoLocalSubmit(const PavoQuery& query, std::string_view body, const char* tag);
// The same with a stored file as the body; "Unable to open file %s" when it
// cannot be read.
PavoSubmitAnswer PavoLocalSubmitFile(const PavoQuery& query, const std::string& path, const char* tag);

// The text of the Message-ID of an m-send-conf, cut at the first "@"; empty
// when there is none.
std::string SendConfMessageId(std::string_view answerBody);
