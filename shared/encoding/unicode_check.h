// Whether a text must go as UCS-2: the GSM alphabet round trip with its
// trace lines. Used by the submission paths, the 2-way replies and the links.
#pragma once

#include <string_view>

// True when the text does not survive a round trip through the GSM alphabet
// (traced under "UTF8StringRequiresUnicodeEncoding").
bool UTF8StringRequiresUnicodeEncoding(std::string_view text);
