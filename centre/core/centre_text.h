// Small text and digit routines of the centre: a byte search inside a buffer
// that may hold NUL bytes (MIME bodies, PDUs). Used by the centre's codecs,
// the delivery engine and its web server.
#pragma once

#include <cstddef>
#include <string_view>

// The offset of the first place where text occurs byte for byte wholly
// inside buffer; npos when it does not (or text is empty).
size_t FindInBuffer(std::string_view buffer, std::string_view text);
