// The string encoder of the WBXML compilers: element text and attribute
// values become inline strings (UTF-8), entities, variable references
// ($name, $(name:modifier)) and string-table references. Used by the compiler
// core and by every compiler's attribute rules.
#pragma once

#include <string_view>

#include "gateway/wap/wbxml_writer.h"

namespace wbxml {

// How the text's octets are read: UTF-8 as they stand, else converted from
// the document code page (0: the system's code page).
struct TextSource {
  unsigned codePage = 0;
  bool utf8 = false;
};

// Element text: the six named entities become ENTITY tokens.
void EncodeWBXMLText(std::string_view text, const StringTable& table, TextSource source, Output& out);
// Attribute values: named entities are plain characters, and a value equal to
// "MAXPTIME" is never replaced by a string-table reference.
void EncodeWBXMLAttributeValue(std::string_view text, const StringTable& table, TextSource source, Output& out);

}  // namespace wbxml
