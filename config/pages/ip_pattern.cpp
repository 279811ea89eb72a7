// The typed address readings (see ip_pattern.h).
#include "config/pages/ip_pattern.h"

#include <array>

#include "shared/text/text_util.h"

namespace {

constexpr int kWildcard = -1;
// Any value above 255 is as wrong as 256; the scan stops growing it there,
// so that a long run of digits cannot overflow.
constexpr int kTooLarge = 256;

bool Normalise(std::string& text, bool wildcards) {
  std::string work = text;
  TrimTrailingBlanks(work);
  const size_t start = work.find_first_not_of(' ');
  const std::string_view scan = start == std::string::npos ? std::string_view() : std::string_view(work).substr(start);
  std::array<int, 4> octets{};
  size_t part = 0;
  size_t i = 0;
  for (; i < scan.size(); ++i) {
    const char c = scan[i];
    if (c >= '0' && c <= '9') {
      const int next = octets[part] * 10 + (c - '0');
      octets[part] = next > kTooLarge ? kTooLarge : next;
    } else if (wildcards && c == '*') {
      octets[part] = kWildcard;
    } else if (c == '.') {
      if (++part == octets.size()) return false;
    } else {
      break;
    }
  }
  if (i != scan.size()) return false;
  std::string out;
  for (size_t n = 0; n < octets.size(); ++n) {
    const int v = octets[n];
    if (!(v == kWildcard && wildcards) && (v < 0 || v > 255)) return false;
    if (n != 0) out += '.';
    out += v == kWildcard ? std::string("*") : std::to_string(v);
  }
  text = std::move(out);
  return true;
}

}  // namespace

bool NormaliseIPPattern(std::string& text) { return Normalise(text, true); }
bool NormaliseIPAddress(std::string& text) { return Normalise(text, false); }
