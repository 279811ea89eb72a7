// [SMPPOptions] lookups and the TLV encoding and decoding of SMPP options.
// The tag lookup keeps the section in a shared, immutable snapshot: a reload
// swaps the pointer under the options-cache lock while walkers keep the copy
// they took, so no walk ever sees rows being freed.
#include "smpp/options.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/extra_parms.h"
#include "shared/settings/smpp_option_settings.h"
#include "shared/text/text_util.h"

namespace corvale {
namespace {

constexpr const char* kOptionsSection = "SMPPOptions";
constexpr size_t kValueArea = 100;      // the option value is cut to 99 characters
constexpr unsigned kMaxOptionLength = 1024;  // longer rows would not fit a PDU with its message
// The file is checked at most once per 15 000 ms; between checks the same snapshot is handed out
// even if the file changed.
constexpr int64_t kRecheckMs = 15000;

struct BuiltInRow {
  const char* name;
  const char* value;
};
// Used by name only when the settings give no definition, and by tag only when no file row
// matched.
constexpr BuiltInRow kBuiltInRows[] = {
    {"ussd_service_op", "501,Integer,1"},
    {"its_session_info", "1383,Integer,2"},
};

using Rows = std::vector<std::pair<std::string, std::string>>;

struct OptionsCache {
  std::mutex lock;  // the options-cache lock: guards every field below
  std::shared_ptr<const Rows> rows;
  int64_t lastCheckMs = 0;
  struct timespec fileTime {};
  bool checked = false;
};

OptionsCache& Cache() {
  static OptionsCache cache;
  return cache;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string_view SkipBlanksView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::shared_ptr<const Rows> CurrentRows() {
  OptionsCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  int64_t now = NowMs();
  if (c.checked && now - c.lastCheckMs <= kRecheckMs) return c.rows;
  c.lastCheckMs = now;
  c.checked = true;
  std::string path = SMSIniGetFilename();
  struct stat st {};
  // A missing path or failed stat keeps the previous snapshot, possibly none, and the check time
  // is already moved, so the file is not tried again before the interval ends.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return c.rows;
  if (c.rows && st.st_mtim.tv_sec == c.fileTime.tv_sec && st.st_mtim.tv_nsec == c.fileTime.tv_nsec) return c.rows;
  c.fileTime = st.st_mtim;
  // Replacing the pointer leaves any snapshot a caller still holds alive until it drops it.
  c.rows = std::make_shared<const Rows>(IniGetSection(path.c_str(), kOptionsSection));
  std::fputs("Reloading SMPPOptions Table\r\n", stderr);
  return c.rows;
}

unsigned LeadingDecimal(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Digits past 100000000 are ignored, so the value stays below 10^9 and cannot overflow: "12,5"
    // gives 12, "" gives 0.
    if (v < 100000000u) v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

}  // namespace

bool ParseSMPPOptionRow(std::string_view name, std::string_view value, SMPPOptionRow* row) {
  value = SkipBlanksView(value.substr(0, 8191));
  if (value.empty() || !std::isxdigit(static_cast<unsigned char>(value.front()))) return false;
  uint32_t tag = HexToInt(std::string(value.substr(0, 16)).c_str());
  // Only the low 16 bits form the tag; a zero tag makes the row unusable.
  if ((tag & 0xFFFF) == 0) return false;
  SMPPOptionRow r;
  r.name = std::string(name.substr(0, 99));
  r.tag = static_cast<uint16_t>(tag & 0xFFFF);
  // Without a comma the type stays empty and the length 0: "501,Integer,1" gives type Integer and
  // length 1, while "501" alone falls to the plain text branches when encoded and decoded.
  size_t comma = value.find(',');
  if (comma != std::string_view::npos) {
    std::string_view rest = SkipBlanksView(value.substr(comma + 1));
    size_t comma2 = rest.find(',');
    std::string_view type = rest.substr(0, comma2);
    while (!type.empty() && static_cast<unsigned char>(type.back()) <= 0x20) type.remove_suffix(1);
    r.type = std::string(type.substr(0, 99));
    if (comma2 != std::string_view::npos) r.length = LeadingDecimal(SkipBlanksView(rest.substr(comma2 + 1)));
  }
  if (row) *row = r;
  return true;
}

std::string LookupSMPPOptionByName(std::string_view name) {
  std::string key(name.substr(0, 99));
  std::string value = smpp_option::Definition(key);
  if (!value.empty()) return value;
  for (const BuiltInRow& b : kBuiltInRows) {
    if (TextEqualsNoCase(b.name, key)) return b.value;
  }
  return std::string();
}

bool LookupSMPPOptionByTag(uint16_t tag, SMPPOptionRow* row) {
  std::shared_ptr<const Rows> rows = CurrentRows();  // walked outside the lock
  SMPPOptionRow r;
  if (rows) {
    for (const auto& [name, value] : *rows) {
      // Rows that do not parse are skipped; the first matching file row hides a built-in row with
      // the same tag.
      if (ParseSMPPOptionRow(name, value, &r) && r.tag == tag) {
        if (row) *row = r;
        return true;
      }
    }
  }
  for (const BuiltInRow& b : kBuiltInRows) {
    if (ParseSMPPOptionRow(b.name, b.value, &r) && r.tag == tag) {
      if (row) *row = r;
      return true;
    }
  }
  return false;
}

std::optional<Tlv> EncodeSMPPOption(std::string_view name, std::string_view value) {
  SMPPOptionRow row;
  std::string rowValue = LookupSMPPOptionByName(name);
  if (rowValue.empty() || !ParseSMPPOptionRow(name, rowValue, &row) || row.tag == 0) return std::nullopt;
  // The value is held in a 100-octet zero-filled area, cut to 99 characters.
  std::string text(value.substr(0, kValueArea - 1));
  std::vector<uint8_t> v;
  std::string_view type = row.type;
  // Types match by prefix here but by whole word in DecodeSMPPOption, so "Strings" encodes as a
  // string and decodes by the fallback branch.
  if (TextStartsWithNoCase(type, "string")) {
    if (row.length > kMaxOptionLength) return std::nullopt;
    // A fixed length pads with zeros or cuts: length 5 with "AB" gives 41 42 00 00 00; length 0
    // sends the text without a NUL.
    if (row.length > 0) {
      v.assign(row.length, 0);
      for (size_t i = 0; i < text.size() && i < row.length; ++i) v[i] = static_cast<uint8_t>(text[i]);
    } else {
      v.assign(text.begin(), text.end());
    }
  } else if (TextStartsWithNoCase(type, "integer")) {
    uint32_t n = LeadingDecimal(text);
    // Without a length, values below 256 take one octet and others two, big-endian: "300" gives 01
    // 2C, and a larger value keeps its low 16 bits.
    unsigned length = row.length > 0 ? row.length : (n < 256 ? 1 : 2);
    // Lengths beyond 4 octets have no integer layout; such a row is not used.
    if (length > 4) return std::nullopt;
    for (unsigned i = 0; i < length; ++i) v.push_back(static_cast<uint8_t>(n >> (8 * (length - 1 - i))));
  } else if (TextStartsWithNoCase(type, "HexString")) {
    // Missing digits leave zeros and an odd last digit is ignored: length 3 with "0A1" gives 0A 00
    // 00.
    unsigned length = row.length > 0 ? row.length : static_cast<unsigned>(text.size() / 2);
    if (length > kMaxOptionLength) return std::nullopt;
    v.assign(length, 0);
    for (unsigned i = 0; i < length && i * 2 + 1 < text.size(); ++i) {
      v[i] = static_cast<uint8_t>(HexDigitValue(text[i * 2]) * 16 + HexDigitValue(text[i * 2 + 1]));
    }
  } else {
    // Any other type, an empty one included, sends the text followed by a NUL.
    v.assign(text.begin(), text.end());
    v.push_back(0);
  }
  return Tlv{row.tag, std::string(v.begin(), v.end())};
}

bool DecodeSMPPOption(uint16_t tag, std::span<const uint8_t> value, std::string& extraParms) {
  SMPPOptionRow row;
  if (!LookupSMPPOptionByTag(tag, &row)) return false;
  std::string text;
  auto upToNul = [&](size_t limit) {
    for (size_t i = 0; i < value.size() && i < limit && value[i] != 0; ++i) text.push_back(static_cast<char>(value[i]));
  };
  if (TextEqualsNoCase(row.type, "String")) {
    // A String of 1 to 99 octets is copied up to its first NUL; an empty or longer value gives
    // empty text, and the item is still appended.
    if (!value.empty() && value.size() <= 99) upToNul(value.size());
  } else if (TextEqualsNoCase(row.type, "Integer")) {
    // Only 1- or 2-octet integers are read, big-endian (01 2C gives 300); other sizes give empty
    // text.
    if (value.size() == 1) text = std::to_string(value[0]);
    if (value.size() == 2) text = std::to_string((unsigned{value[0]} << 8) | value[1]);
  } else if (TextEqualsNoCase(row.type, "HexString")) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < value.size() && text.size() < kExtraParmsMax; ++i) {
      text.push_back(kHex[value[i] >> 4]);
      text.push_back(kHex[value[i] & 15]);
    }
  } else {
    upToNul(kExtraParmsMax);
  }
  AppendExtraParm(extraParms, "SMPPOption_" + row.name, text, kExtraParmsMax);
  return true;
}

void ResetSMPPOptionsCache() {
  OptionsCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  // With checked cleared and no rows, the next lookup stats the file and reloads; snapshots
  // already handed out stay valid.
  c.rows.reset();
  c.checked = false;
  c.fileTime = {};
}

}  // namespace corvale
