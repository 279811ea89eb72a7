// The message store's paths and ids (see message_store.h).
#include "shared/mms/message_store.h"

#include <cerrno>
#include <cstdio>

#include "codec/hex.h"
#include "shared/frame/system_time.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

// Plain ASCII tests, independent of the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decimal value of exactly text.size() digits; -1 otherwise.
int Decimal(std::string_view text) {
  // Only called here on two or four characters, so the value cannot overflow; any non-digit gives
  // -1, which ValidDate then rejects.
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return text.empty() ? -1 : value;
}

// Upper or lower case hex alike; "0000001F" gives 31.
std::optional<uint32_t> EightHex(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// Day 31 passes for every month: the check is of ranges, not of the calendar.
bool ValidDate(const StorePath& p) {
  return p.year >= 2000 && p.year <= 2999 && p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31 &&
         p.hour >= 0 && p.hour <= 23;
}

// "yyyymmdd" sep "hh" sep "XXXXXXXX", nothing after.
std::optional<StorePath> ParseParts(std::string_view text, char separator) {
  // Positions 0 to 7 are the date digits, 8 and 11 the separators, 9 and 10 the hour, 12 to 19 the
  // hex number; a failed Decimal leaves -1, which ValidDate rejects.
  if (text.size() != 20 || text[8] != separator || text[11] != separator) return std::nullopt;
  StorePath p;
  p.year = Decimal(text.substr(0, 4));
  p.month = Decimal(text.substr(4, 2));
  p.day = Decimal(text.substr(6, 2));
  p.hour = Decimal(text.substr(9, 2));
  const auto number = EightHex(text.substr(12));
  if (!number || !ValidDate(p)) return std::nullopt;
  p.number = *number;
  return p;
}

}  // namespace

// Inverse of Base62Digit: digits give 0 to 9, upper case 10 to 35, lower case 36 to 61; any other
// character gives 0, which callers check for with IsAlnum first.
int Base62DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return 0;
}

char Base62Digit(int value) {
  if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  if (value >= 10 && value <= 35) return static_cast<char>('A' + value - 10);
  if (value >= 36 && value <= 61) return static_cast<char>('a' + value - 36);
  return '0';
}

// In range the result is 20 characters, four date fields, two slashes and eight hex digits; the
// reserve of 21 leaves room for the "a" Text appends.
std::string StorePath::Stem() const {
  // Values no parse yields are written as printf writes them.
  if (year < 0 || year > 9999 || month < 0 || month > 99 || day < 0 || day > 99 || hour < 0 || hour > 99) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d/%02d/%08X", year, month, day, hour, number);
    return text;
  }
  // Without printf: the IP notification queue builds a message's path for each entry it takes.
  std::string text;
  text.reserve(21);
  AppendZeroPadded(text, static_cast<unsigned>(year), 4);
  AppendZeroPadded(text, static_cast<unsigned>(month), 2);
  AppendZeroPadded(text, static_cast<unsigned>(day), 2);
  text += '/';
  AppendZeroPadded(text, static_cast<unsigned>(hour), 2);
  text += '/';
  AppendHex8(text, number);
  return text;
}

// The trailing "a" marks a gateway message; ParseStorePath reads it back as gateway.
std::string StorePath::Text() const { return gateway ? Stem() + "a" : Stem(); }

// ParseExternalMessageID splits this at the last "@", so the host part must hold no "@".
std::string StorePath::External(std::string_view host) const { return Text() + "@" + std::string(host); }

// A 13-character form that ParseCompactLink reads back for years 2000 to 2255, where year % 1000
// fits two hex digits (31 gives "1F"); month is one hex digit, day and hour one base-62 digit
// each.
std::string StorePath::Compact() const {
  char text[32];
  std::snprintf(text, sizeof text, "%02X%X%c%c%08X", static_cast<unsigned>(year % 1000), static_cast<unsigned>(month),
                Base62Digit(day), Base62Digit(hour), number);
  return text;
}

// Dots in place of slashes, the form ParseProviderMessageID reads back.
std::string StorePath::Provider() const {
  std::string text = Text();
  for (char& c : text)
    if (c == '/') c = '.';
  return text;
}

StorePath MakeStorePath(const SYSTEMTIME& local, uint32_t number) {
  StorePath p;
  p.year = local.wYear;
  p.month = local.wMonth;
  p.day = local.wDay;
  p.hour = local.wHour;
  p.number = number;
  return p;
}

// One leading slash or backslash is dropped; a shorter text fails the size check in ParseParts, so
// substr(20) below is always within range.
std::optional<StorePath> ParseStorePath(std::string_view text) {
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  std::optional<StorePath> p = ParseParts(text.substr(0, 20), '/');
  if (!p) return std::nullopt;
  std::string_view rest = text.substr(20);
  if (!rest.empty() && (rest.front() == 'a' || rest.front() == 'A')) {
    p->gateway = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return p;
  // An extension: letters and digits only, so never a further path.
  if (rest.front() != '.' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
  for (char c : rest.substr(1))
    if (!IsAlnum(c)) return std::nullopt;
  return p;
}

std::optional<StorePath> ParseExternalMessageID(std::string_view id, std::string* host) {
  const size_t at = id.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::optional<StorePath> p = ParseStorePath(id.substr(0, at));
  if (p && host) *host = std::string(id.substr(at + 1));
  return p;
}

// A month hex digit of 13 to 15, or a day or hour past its range, passes the character checks but
// fails ValidDate.
std::optional<StorePath> ParseCompactLink(std::string_view link) {
  if (link.size() != 13) return std::nullopt;
  const int high = HexValue(link[0]), low = HexValue(link[1]), month = HexValue(link[2]);
  if (high < 0 || low < 0 || month < 0 || !IsAlnum(link[3]) || !IsAlnum(link[4])) return std::nullopt;
  StorePath p;
  p.year = 2000 + high * 16 + low;
  p.month = month;
  p.day = Base62DigitValue(link[3]);
  p.hour = Base62DigitValue(link[4]);
  const auto number = EightHex(link.substr(5));
  if (!number || !ValidDate(p)) return std::nullopt;
  p.number = *number;
  return p;
}

std::optional<StorePath> ParseProviderMessageID(std::string_view id) {
  std::optional<StorePath> p = ParseParts(id.substr(0, 20), '.');
  if (!p) return std::nullopt;
  // Exactly 20 characters, or 21 ending in "a" or "A"; anything else after the number is refused.
  if (id.size() == 21 && (id[20] == 'a' || id[20] == 'A')) p->gateway = true;
  else if (id.size() != 20) return std::nullopt;
  return p;
}

// Accepts "dd/dd/" followed by one to six letters, digits, "+" or "-".
bool IsMmsSmsRecordName(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  // A number of six characters or fewer names its pages whole.
  if (name.size() < 7 || name.size() > 12 || name[2] != '/' || name[5] != '/') return false;
  if (Decimal(name.substr(0, 2)) < 0 || Decimal(name.substr(3, 2)) < 0) return false;
  for (char c : name.substr(6))
    if (!IsAlnum(c) && c != '+' && c != '-') return false;
  return true;
}

std::string MessageStoreRoot() { return GetPavoDataDirectory(); }

// The extension is appended as given, so the caller supplies its dot, as with ".MMS".
std::string MessageFilePath(const StorePath& path, std::string_view extension) {
  return MessageStoreRoot() + path.Text() + std::string(extension);
}

std::optional<StoredMMS> PublishStoredMMSFile(std::span<const uint8_t> pdu) {
  const std::string root = MessageStoreRoot();
  const std::string_view data(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  // Each try takes a fresh unique number at the current local hour; only a name already taken
  // (EEXIST) leads to another try, and any other failure ends at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    StorePath where = MakeStorePath(GetLocalSystemTime(), NextUniqueID());
    where.gateway = true;
    StoredMMS stored;
    stored.relative = where.Text() + ".MMS";
    stored.path = root + stored.relative;
    if (!CreateDirectoryPath(stored.path)) return std::nullopt;
    if (PublishNewFile(stored.path, data, &stored.ticket)) return stored;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}
