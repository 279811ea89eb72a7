// The text form of a multimedia message as the compiler reads it: the header
// file's lines and part lines, whose reader is the codec's
// (codec/mms_header_text.h). Used by the MMS compiler.
#pragma once

#include "codec/mms_header_text.h"

namespace wextome {

using mms::HeaderFile;
using mms::HeaderLine;
using mms::ParseHeaderFile;
using mms::PartLines;
using mms::TrimBlanks;

}  // namespace wextome
