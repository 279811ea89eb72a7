// The text form of a multimedia message as the compiler reads it: header
// lines (name, colon, value) and the groups of part lines that the gateway's
// submission and its inbound unpacking write. Used by the MMS compiler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wextome {

struct HeaderLine {
  std::string name;   // as written, without the colon
  std::string value;  // blanks around it removed
};

struct PartLines {
  std::string location;     // the part file, relative to the header file's folder ("dir\file" or "file")
  std::string contentType;  // empty: from the file's extension
  std::string charset;      // empty: none
  std::string contentId;    // empty: none
  std::vector<HeaderLine> extraHeaders;
};

struct HeaderFile {
  std::vector<HeaderLine> headers;
  std::vector<PartLines> parts;
};

// Lines end in CR LF or LF; lines without a colon or with an empty name are
// passed over. "X-QivMMS-Content-Location:" opens a part ("name;type" with an
// optional ";charset=..."); "X-QivMMS-Content-ID:" and
// "X-QivMMS-Content-Header:" belong to the part before them; other
// "X-QivMMS-" lines are no header of the message. Names are compared without
// regard to case.
HeaderFile ParseHeaderFile(std::string_view text);

// Blanks, tabs and CRs at both ends removed.
std::string_view TrimBlanks(std::string_view s);

}  // namespace wextome
