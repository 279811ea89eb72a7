// EMS text: a text with a small HTML-like markup turned into up to 20
// concatenated messages whose user data headers carry text formatting runs,
// predefined sounds and animations. Used by the EMS text submission kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ems_text {

inline constexpr size_t kMaxMessages = 20;

struct Message {
  std::string udhHex;  // empty: no elements
  std::string data;    // hexadecimal when binary, else the plain text
  bool binary = false;
};

struct Messages {
  std::vector<Message> messages;
  bool unicode = false;  // UCS-2 data: the data coding scheme is 8
};

// The messages of a marked-up UTF-8 text; reference is the concatenation
// reference used when there are several.
Messages Encode(std::string_view markup, uint8_t reference);

}  // namespace ems_text
