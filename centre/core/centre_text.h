// Small text and digit routines of the centre: a byte search inside a buffer
// that may hold NUL bytes (MIME bodies, PDUs), and the base-62 digits of the
// compact message links (a stored message's day and hour, written and read
// back). Used by the centre's codecs, the delivery engine and its web server.
#pragma once

#include <cstddef>
#include <string_view>

// The offset of the first place where text occurs byte for byte wholly
// inside buffer; npos when it does not (or text is empty).
size_t FindInBuffer(std::string_view buffer, std::string_view text);

// "0"-"9" -> 0-9, "A"-"Z" -> 10-35, "a"-"z" -> 36-61, anything else 0.
int Base62DigitValue(char c);
// The inverse for 0 to 61; anything else "0".
char Base62Digit(int value);
