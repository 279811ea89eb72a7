// The gateway's use of the MMS compiler Wextome: header text from clients
// cleaned of the lines that name local files, the program started on a header
// file and waited for, and its output taken. Used by the multimedia
// submission and the multimedia notification of the web interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Header lines given by a client with every "X-QivMMS-" line left out: those
// name part files, and a client names no local file.
std::string WithoutPartLines(std::string_view clientHeaders);

// Starts Wextome (beside the gateway's program) on the header file, with
// [TARSK] WEXTOMEParameters split into words before the path when
// withParameters, and waits up to 300 seconds, after which its process group
// is killed. True when the program could be started.
[[nodiscard]] bool RunWextome(const std::string& headerPath, bool withParameters);

// The path Wextome writes for a header file: the same name with ".MMS".
std::string WextomeOutputPath(const std::string& headerPath);

// The output for the header file, read and deleted; nothing when there is
// none, or when it is longer than maxSize (a PDU cut short is no PDU).
std::optional<std::vector<uint8_t>> TakeWextomeOutput(const std::string& headerPath, size_t maxSize);

// Tests: another program in place of Wextome and a shorter wait (empty and 0 restore both).
void SetWextomeForTests(const std::string& program, unsigned waitSeconds);
