// SMSCSendLimit as an interval in milliseconds.
#include "gateway/links/send_interval.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "shared/frame/section_names.h"
#include "shared/settings/link_settings.h"

// Reads "N" or "N/S" and returns S*1000/N milliseconds. For example "10/2" gives 2*1000/10 = 200
// and "5" gives 1000/5 = 200. A value that does not start with a digit, or an N of 0, gives 0.
// Each number is capped at 2^30, so the product cannot overflow.
uint32_t ParseSMSCSendLimit(std::string_view value) {
  if (value.empty() || value[0] < '0' || value[0] > '9') return 0;
  size_t i = 0;
  uint64_t n = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') n = std::min<uint64_t>(n * 10 + (value[i++] - '0'), 1u << 30);
  if (n == 0) return 0;
  while (i < value.size() && value[i] == ' ') ++i;
  uint64_t s = 0;
  if (i < value.size() && value[i] == '/') {
    ++i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') s = std::min<uint64_t>(s * 10 + (value[i++] - '0'), 1u << 30);
  }
  // A missing or zero S counts as one second.
  if (s == 0) s = 1;
  return static_cast<uint32_t>(std::min<uint64_t>(s * 1000 / n, UINT32_MAX));
}

// Reads the link's SMSCSendLimit from its connection section on every call, so a changed setting
// is seen at the next call.
uint32_t GetSMSCSendInterval(std::string_view link) {
  return ParseSMSCSendLimit(link_section::SMSCSendLimit(ConnectionSectionName(std::string(link))));
}
