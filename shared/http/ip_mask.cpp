// Address masks and local-address test (see ip_mask.h). Used by the servers'
// access lists and the multimedia centre.
#include "shared/http/ip_mask.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/net.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kMaxMaskText = 249;
constexpr size_t kMaxListText = 499;
constexpr int kMaxLocalAddresses = 100;


}  // namespace

bool ParseIPMask(std::string_view text, std::array<int, 4>& parts) {
  // A failed parse leaves all four parts at -2.
  parts = {-2, -2, -2, -2};
  // The text is cut to 249 characters before the blanks are trimmed.
  text = text.substr(0, kMaxMaskText);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return false;
  std::array<int, 4> p{0, 0, 0, 0};
  size_t part = 0;
  bool digits = false, star = false;
  // "10.*" gives 10, -1, 0, 0. "1*" and "*1" fail because digits and a star cannot share a part. A
  // fifth part fails, and each step stops above 255, so no part overflows.
  for (char c : text) {
    if (c == '.') {
      if (++part > 3) return false;
      digits = star = false;
    } else if (c == '*') {
      if (digits) return false;
      p[part] = -1;
      star = true;
    } else if (c >= '0' && c <= '9') {
      if (star) return false;
      p[part] = p[part] * 10 + (c - '0');
      if (p[part] > 255) return false;
      digits = true;
    } else {
      return false;
    }
  }
  parts = p;
  return true;
}

int MatchIPMask(std::string_view mask, std::string_view address) {
  std::array<int, 4> m, a;
  // The address is read as a mask too, so a "*" in it (-1) matches only a "*" in the mask.
  if (!ParseIPMask(mask, m) || !ParseIPMask(address, a)) return 0;
  for (size_t i = 0; i < 4; ++i)
    if (m[i] != -1 && m[i] != a[i]) return 0;
  return 1;
}

int IPInMaskList(std::string_view address, std::string_view list) {
  // Blanks and tabs are dropped before splitting; an empty list allows every address.
  std::string compact;
  for (char c : list.substr(0, kMaxListText))
    if (c != ' ' && c != '\t') compact += c;
  if (compact.empty()) return 1;
  size_t start = 0;
  while (start <= compact.size()) {
    const size_t end = compact.find_first_of(",;", start);
    const std::string_view item = std::string_view(compact).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A trailing separator also ends the list with 0, so "10.*," returns 0 for 11.0.0.1.
    if (item.empty()) return 0;  // two separators in a row end the list
    if (MatchIPMask(item, address)) return 1;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

int IPInMaskEntries(std::string_view address, std::span<const std::string> entries) {
  if (entries.empty()) return 1;
  for (const std::string& entry : entries)
    if (MatchIPMask(entry, address)) return 1;
  return 0;
}

bool NormalizeIPAddressPattern(std::string& text) {
  std::string host;
  int port = 0;
  SplitHostPort(text, host, port);
  std::array<int, 4> parts;
  // A first part of 0 fails, and so does a leading dot such as ".1.2.3"; "*" as the first part is
  // -1 and passes.
  if (!ParseIPMask(host, parts) || parts[0] == 0) return false;
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    // "010" was read as 10 and is written as "10"; -1 is written as "*".
    out += parts[i] < 0 ? std::string("*") : std::to_string(parts[i]);
  }
  if (port != 0) out += ":" + std::to_string(port);
  text = out;
  return true;
}

int IsLocalAddress(std::string_view address) {
  // The loopback text is matched before the interface list is read.
  if (address == "127.0.0.1") return 1;
  if (address.empty()) return 0;
  int seen = 0;
  for (const net::InterfaceAddress& a : net::InterfaceAddresses()) {
    // At most 100 interface addresses are compared.
    if (seen >= kMaxLocalAddresses) break;
    const std::string text = a.address.Text();
    ++seen;
    const std::string_view local(text);
    // The sizes are compared first because std::equal with three iterators reads only as many
    // characters of address as local has.
    if (local.size() == address.size() &&
        std::equal(local.begin(), local.end(), address.begin(), [](char x, char y) { return CharToLower(x) == CharToLower(y); }))
      return 1;
  }
  return 0;
}
