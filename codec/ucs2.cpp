// UTF-8 <-> UCS-2 conversions shared by the text routines of the gateway and
// the centre (see ucs2.h for the reading rules).
#include "codec/ucs2.h"

#include <cstdint>

#include "codec/hex.h"

namespace {

// High halves D800–DBFF start a pair and low halves DC00–DFFF end it. A half found without its
// partner is passed on alone by ForEachUCS2Character.
bool IsHighSurrogate(char32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLowSurrogate(char32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Length of the UTF-8 form of a code point as the encoder writes it.
size_t UTF8FormLength(char32_t cp) {
  // Each form holds 7, 11, 16 or 21 payload bits, so the thresholds are 0x80, 0x800 and 0x10000.
  // Any larger value takes four bytes.
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// Writes the UTF-8 form into dst, which has room for UTF8FormLength(cp) bytes.
void WriteUTF8(char32_t cp, char* dst) {
  // Example: U+00E9 takes two bytes, 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
  switch (UTF8FormLength(cp)) {
    case 1:
      dst[0] = static_cast<char>(cp);
      break;
    case 2:
      dst[0] = static_cast<char>(0xC0 | (cp >> 6));
      dst[1] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      dst[0] = static_cast<char>(0xE0 | (cp >> 12));
      dst[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dst[2] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      dst[0] = static_cast<char>(0xF0 | (cp >> 18));
      dst[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      dst[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dst[3] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
}

// Walks UCS-2 values up to the first 0, joining surrogate pairs, and hands
// each character to sink; stops early when sink returns false.
template <typename Sink>
void ForEachUCS2Character(std::u16string_view values, Sink&& sink) {
  // A 0 value ends the walk even when the view goes on.
  for (size_t i = 0; i < values.size() && values[i] != 0; ++i) {
    char32_t v = values[i];
    if (IsHighSurrogate(v) && i + 1 < values.size() && IsLowSurrogate(values[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half at the end,
      // or before a non-low value, stays alone.
      v = 0x10000 + ((v - 0xD800) << 10) + (values[i + 1] - 0xDC00);
      ++i;
    }
    if (!sink(v)) return;
  }
}

// Only complete pairs are joined before this point, so a surrogate reaching Written is always a
// lone half.
bool Kept(char32_t cp, const UCS2Rules& rules) { return !(rules.skipByteOrderMark && cp == 0xFEFF); }
char32_t Written(char32_t cp, const UCS2Rules& rules) {
  return rules.loneSurrogateAsDash && cp >= 0xD800 && cp <= 0xDFFF ? U'-' : cp;
}

}  // namespace

char32_t ReadUTF8Form(std::string_view text, size_t& pos) {
  // At or past the end, pos is left as it is.
  if (pos >= text.size()) return 0;
  const auto lead = static_cast<uint8_t>(text[pos]);
  size_t length;
  char32_t value;
  if (lead >= 0xFC) {
    length = 6;
    value = lead & 0x01;
  } else if (lead >= 0xF8) {
    length = 5;
    value = lead & 0x03;
  } else if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else {
    // Bytes below 0xC0 return themselves after a single step, stray continuation bytes included.
    ++pos;
    return lead;
  }
  // Moving pos to the end makes loops in the callers stop.
  if (text.size() - pos < length) {
    pos = text.size();
    return 0;
  }
  // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<uint8_t>(text[pos + k]) & 0x3F);
  pos += length;
  return value;
}

size_t UTF8ToUCS2(std::string_view text, std::span<char16_t> out) {
  if (out.empty()) return 0;
  // One slot is held back for the terminating 0.
  const size_t room = out.size() - 1;
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size() && count < room) {
    char32_t cp = ReadUTF8Form(text, pos);
    // A value of 0 can also come from a form cut short. Values above 0x10FFFF come from five- and
    // six-byte forms.
    if (cp == 0 || cp > 0x10FFFF) cp = '-';
    if (cp >= 0x10000) {
      // Example: with room 3 and count 2, the pair does not fit, so the text ends before it.
      if (room - count < 2) break;  // a pair is never split
      // Example: U+1F600 becomes 0xF600, written as D800+0x3D and DC00+0x200.
      cp -= 0x10000;
      out[count++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[count++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[count++] = static_cast<char16_t>(cp);
    }
  }
  out[count] = 0;
  return count;
}

std::u16string UTF8ToUCS2(std::string_view text, size_t maxValues) {
  // The extra slot holds the 0. Resizing to the count drops it along with the unused room.
  std::u16string values(maxValues + 1, u'\0');
  values.resize(UTF8ToUCS2(text, std::span<char16_t>(values)));
  return values;
}

size_t UCS2ToUTF8(std::u16string_view values, std::span<char> out) { return UCS2ToUTF8(values, out, UCS2Rules{}); }

size_t UCS2ToUTF8(std::u16string_view values, std::span<char> out, const UCS2Rules& rules) {
  if (out.empty()) return 0;
  size_t length = 0;
  // Eight bytes of room are kept: the longest form (4) and the NUL always fit.
  ForEachUCS2Character(values, [&](char32_t cp) {
    if (!Kept(cp, rules)) return true;
    // Checking for 8 bytes of room before writing leaves at least 4 bytes after the longest form,
    // so the NUL below always stays inside out.
    if (out.size() - length < 8) return false;
    cp = Written(cp, rules);
    WriteUTF8(cp, out.data() + length);
    length += UTF8FormLength(cp);
    return true;
  });
  out[length] = '\0';
  return length;
}

std::string UCS2ToUTF8(std::u16string_view values) { return UCS2ToUTF8(values, UCS2Rules{}); }

std::string UCS2ToUTF8(std::u16string_view values, const UCS2Rules& rules) {
  std::string text;
  ForEachUCS2Character(values, [&](char32_t cp) {
    // The string form has no room limit, so the walk never stops early.
    if (Kept(cp, rules)) AppendUTF8(Written(cp, rules), text);
    return true;
  });
  return text;
}

void AppendUTF8(char32_t codePoint, std::string& out) {
  char form[4];
  WriteUTF8(codePoint, form);
  out.append(form, UTF8FormLength(codePoint));
}

std::string UCS2Hex(std::u16string_view values) {
  std::string hex;
  hex.reserve(values.size() * 4);
  for (char16_t v : values) {
    // Nibbles go out top first. Example: 0x00E9 gives "00E9".
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(HexDigitChar((v >> shift) & 0x0F));
  }
  return hex;
}
