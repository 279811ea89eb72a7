// The MMS compiler: a header file (text header lines and part lines) made
// into a binary MMS PDU, the inverse of the gateway's header dump, written
// next to the header file with the extension ".MMS". Used by the program
// Wextome, which the gateway starts for its multimedia submissions and
// notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/wextome/header_file.h"

namespace wextome {

// The PDU of a header file's text. Part files are read from folder (ending
// in "/"); a part whose file is missing, unreadable or names a place outside
// folder is left out and noted in warnings. Fields are written in the order
// the encapsulation wants: Message-Type (m-retrieve-conf when the file has
// none), Transaction-ID, MMS-Version (for "Auto" or none, the lowest version
// that has every field and the message type), the other lines in file order,
// then Content-Type. With part lines the body is a multipart, related with
// "type" and "start" when a part is application/smil, else mixed; without
// part lines there is no body, and a Content-Type only when a line gives one.
std::vector<uint8_t> CompileMMS(const HeaderFile& file, const std::string& folder, std::string* warnings = nullptr);

// "<path without its extension>.MMS".
std::string OutputPathFor(const std::string& headerPath);

// Reads the header file, compiles it and publishes the output whole (never a
// partial file, whenever the compiler is stopped). False with error set when
// the header file cannot be read or the output cannot be written.
[[nodiscard]] bool CompileHeaderFile(const std::string& headerPath, std::string& error,
                                     std::string* warnings = nullptr);

// The version octet of a header value: "1.0" to "1.3" and the like (a major
// alone has the minor 15), nothing for "Auto" or a value that is none.
std::optional<uint8_t> VersionOctet(std::string_view value);

}  // namespace wextome
