// Whether a text must go as UCS-2: the GSM alphabet round trip with its
// trace lines. Used by the submission paths, the 2-way replies and the links.
#pragma once

#include <string>
#include <string_view>

#include "codec/gsm_alphabet.h"

// True when the text does not survive a round trip through the GSM alphabet
// (traced under "UTF8StringRequiresUnicodeEncoding").
bool UTF8StringRequiresUnicodeEncoding(std::string_view text);
// The centre's test: the round trip through its own rules (kCentreGSM: no
// euro sign, so a text with one goes as UCS-2; the whole text however long).
bool UTF8StringRequiresUnicodeEncoding(std::string_view text, const GSMRules& rules);
// The same, handing back the text in the GSM alphabet that the test made.
bool UTF8StringRequiresUnicodeEncoding(std::string_view text, const GSMRules& rules, std::string& gsm);
