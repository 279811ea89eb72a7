// Adding lines to a header block (mail headers, HTTP request headers) held in
// a caller's buffer or a string. Used by the HTTP client, the HTTP SMSC link
// and the mail writers of the gateway and the centre.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the line, after a CR LF when the block is not empty and does not
// end with CR or LF. The buffer form appends the whole line or nothing (false
// when it does not fit in size - 1 characters); a header is never cut.
[[nodiscard]] bool AppendHeaderLine(char* block, const char* line, size_t size);
void AppendHeaderLine(std::string& block, std::string_view line);

// Appends the line unless a line of the block begins with the same name and
// ":" (the line up to its first ":"), compared without regard to case. Lines
// of the block are separated by characters below 0x20. No final CR LF is added.
// true when the header is in the block afterwards.
[[nodiscard]] bool AddHeaderIfMissing(char* block, const char* line, size_t size);
void AddHeaderIfMissing(std::string& block, std::string_view line);
