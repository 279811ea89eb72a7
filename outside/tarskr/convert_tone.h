// One conversion as Tarskr's command line asks for it: the formats named by
// the files' extensions ("rtl", "imy", "mid" in; "imy", "nok", "mid" out).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarskr {

// The converted tone; nothing when the input is no tone of its format or an
// extension is unknown.
std::optional<std::string> ConvertTone(std::string_view input, std::string_view inExtension,
                                       std::string_view outExtension);

}  // namespace tarskr
