// The SMIL presentation made for a multimedia submission that brings none:
// one slide per text, image, video or other part, audio laid over the
// slides. Used by the multimedia submission after it wrote the part lines of
// its header file.
#pragma once

#include <string>
#include <string_view>

struct PavoSettings;

// The presentation of the header file's "X-QivMMS-Content-Location:" lines,
// in file order, under the [PAVO] EMailAutoSmil... settings.
std::string AutoSmilText(std::string_view headerText, const PavoSettings& settings);

// Writes the presentation beside the header file (its name with ".smil") and
// appends its part line to the header file. False, with nothing appended,
// when the header file cannot be read or the presentation not written.
[[nodiscard]] bool AddAutoSmil(const std::string& headerPath, const PavoSettings& settings);
