// Phone number normalisation and distribution-list expansion (see
// phone_number.h). List files are only read, never written; a list name
// comes from a request, so it is checked before it becomes a path.
#include "shared/queue/phone_number.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/unique_fd.h"
#include "shared/frame/trace_log.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kMaxNameLength = 100;
constexpr size_t kListLineSize = 250;  // lines are read up to 249 characters

bool IsSeparator(char c) { return c == ',' || c == ';' || static_cast<unsigned char>(c) <= 0x20; }

// A list folder whose names are read at most once: a request naming many
// recipients looks through the folder once, not once per name, and a folder
// that is not there is looked for once.
class ListFolder {
 public:
  explicit ListFolder(std::string path) : path_(std::move(path)) {}

  // The entry named file: file itself when it exists, else the first entry
  // whose name matches it without regard to case, else empty.
  std::string Find(std::string_view file) {
    if (read_ && !opened_) return {};
    // The exact name is checked first, so a list typed in its stored case costs one lookup and the
    // folder is listed only on a miss.
    if (EntryKindAt(AT_FDCWD, path_ + std::string(file)) != EntryKind::Missing) return std::string(file);
    // The folder is listed at most once per ListFolder; if it cannot be opened, read_ is set
    // without opened_, and the check above makes every later Find return empty without touching
    // the disk.
    if (!read_) Read();
    for (const std::string& name : names_) {
      if (TextEqualsNoCase(name, file)) return name;
    }
    return {};
  }

  UniqueFd OpenList(std::string_view name) {
    // The lookup ignores case, so a request naming "team" opens TEAM.TXT or team.txt, whichever
    // the folder holds.
    const std::string file = Find(std::string(name) + ".TXT");
    // An empty fd tells the caller that the name is no list, and the caller then takes the name as
    // a recipient itself.
    if (file.empty()) return UniqueFd();
    return OpenRegularFile(path_ + file, O_RDONLY);
  }

 private:
  void Read() {
    read_ = true;
    UniqueFd dir = OpenDirectory(path_, false);
    if (!dir) return;
    opened_ = true;
    DirectoryReader reader(dir.get());
    DirectoryItem item;
    while (reader.Next(item)) names_.push_back(std::move(item.name));
  }

  std::string path_;
  bool read_ = false;
  bool opened_ = false;
  std::vector<std::string> names_;  // in the folder's order
};

// One member: a dotted address as it is, anything else cleaned as a number;
// a member without digits adds nothing.
void AddMember(std::string_view member, std::vector<std::string>& out, std::string& suffix) {
  // Only the text before the first blank counts, so "+4479 Alice" yields "+4479"; a member that
  // starts with a blank becomes empty and adds nothing.
  std::string m(member.substr(0, member.find(' ')));
  if (IsDottedIPAddress(m)) {
    TrimTrailingBlanks(m);
    out.push_back(m);
    return;
  }
  // The suffix is filled only while it is empty, so the first ":" suffix met in the whole
  // expansion wins.
  std::string number = CleanPhoneNumber(m, &suffix);
  if (number.find_first_of("0123456789") != std::string::npos) out.push_back(number);
}

// A letter or a path character before the ":" suffix: the name is no phone
// number, and cleaning it to its digits would make one up.
bool NamesNoNumber(std::string_view name) {
  // Only the part before the last ":" is tested, so a suffix such as ":PLMN" does not make a
  // number a stray.
  const std::string_view number = name.substr(0, name.rfind(':'));
  for (char c : number) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '\\' || u >= 0x80) return true;
  }
  return false;
}

// Calls visit(line) for each line of an open list file from its position:
// a line ends at CR, LF or both; only its first 249 characters count, and the
// rest of a longer line is dropped (read as a line of its own it could name a
// recipient nobody listed); Ctrl-Z characters at the start of a line go.
template <typename Visit>
void ForEachListLine(int fd, Visit&& visit) {
  std::string line;
  // A CR LF pair or blank lines produce no call, because visit runs only after a line has content:
  // "A\r\n\r\nB" visits "A" and "B".
  bool atStart = true;  // nothing of the current line seen yet
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried; an error or end of file ends the list, and the
    // lines already visited stay.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (c == '\r' || c == '\n') {
        if (!atStart) visit(line);
        line.clear();
        atStart = true;
        continue;
      }
      // Ctrl-Z is dropped only before the first other character of a line; inside a line it is
      // kept.
      if (atStart && c == 0x1A) continue;
      atStart = false;
      // kListLineSize - 1 = 249 characters are kept, and the rest is discarded up to the next CR
      // or LF, so the remainder never forms a line of its own.
      if (line.size() < kListLineSize - 1) line.push_back(c);
    }
  }
  // A last line without a line end is still visited.
  if (!atStart) visit(line);
}

}  // namespace

bool IsSafePathPart(std::string_view s) {
  // Emptiness is tested first, so s[0] is always in range; a leading "." and any ".." are refused,
  // so the name cannot name the folder's parent or a hidden entry.
  if (s.empty() || s[0] == '.' || s.find("..") != std::string_view::npos || !IsValidFileName(s)) return false;
  for (char c : s) {
    // Control characters and DEL are refused as well, which keeps the name printable in a path and
    // in logs.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string DistributionListFolder(std::string_view account) {
  std::string folder = GetProgramDataDirectory() + "DLists/";
  if (!account.empty()) folder += std::string(account) + "/";
  return folder;
}

std::string FindListFileNoCase(const std::string& folder, std::string_view file) {
  return ListFolder(folder).Find(file);
}

std::string CleanPhoneNumber(std::string_view number, std::string* suffix) {
  // Only a "+" in first position is kept; any later "+" goes with the other non-digits: "++1"
  // becomes "+1".
  bool plus = !number.empty() && number[0] == '+';
  std::string_view rest = plus ? number.substr(1) : number;
  // The last ":" splits, so "12:34:56" keeps "1234" as the number and "56" as the suffix.
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    if (suffix && suffix->empty()) suffix->assign(rest.substr(colon + 1));
    rest = rest.substr(0, colon);
  }
  std::string clean = plus ? "+" : "";
  for (char c : rest)
    if (c >= '0' && c <= '9') clean.push_back(c);
  return clean;
}

void CleanPhoneNumber(char* number, char* suffix, size_t suffixSize) {
  if (!number) return;
  std::string s;
  // A suffix is sought only when the caller gave a buffer whose text is still empty; otherwise
  // nullptr is passed and the buffer is left as it was.
  std::string clean = CleanPhoneNumber(number, (suffix && suffixSize && !*suffix) ? &s : nullptr);
  std::memcpy(number, clean.c_str(), clean.size() + 1);  // never longer than the input
  if (!s.empty()) CopyBounded(suffix, s, suffixSize);
}

void ExpandDistributionLists(std::string_view account, std::string_view recipients, std::vector<std::string>& out,
                             std::string& suffix, std::vector<std::string>* strays) {
  // One ListFolder serves the whole request, so many names cost at most one listing of the folder.
  ListFolder folder(DistributionListFolder(account));
  // An account that fails the path rule opens no list at all, and every name is then taken as a
  // recipient itself.
  const bool accountUsable = account.empty() || IsSafePathPart(account);
  size_t i = 0;
  while (i < recipients.size()) {
    while (i < recipients.size() && IsSeparator(recipients[i])) ++i;
    size_t start = i;
    while (i < recipients.size() && !IsSeparator(recipients[i])) ++i;
    // After the separators are skipped, i equals start only at the end of the text, so this
    // continue ends the loop.
    if (i == start) continue;
    // A name longer than 100 characters is cut; the rest of it is skipped with i and does not
    // become a name of its own.
    std::string_view name = recipients.substr(start, std::min(i - start, kMaxNameLength));
    UniqueFd list;
    if (accountUsable && IsSafePathPart(name)) list = folder.OpenList(name);
    if (!list) {
      // A dotted IP address is never a stray, even though it holds no letter, so it is still added
      // as an address.
      if (strays != nullptr && !IsDottedIPAddress(name) && NamesNoNumber(name)) {
        strays->emplace_back(name);
        continue;
      }
      AddMember(name, out, suffix);
      continue;
    }
    // The byte-order mark is skipped before the first line is read, so the first member does not
    // start with it.
    SkipUTF8BOM(list.get());
    ForEachListLine(list.get(), [&](const std::string& line) { AddMember(line, out, suffix); });
  }
}

void ExpandDistributionLists(const char* account, const char* recipients, StringList** list, char* suffix,
                             size_t suffixSize) {
  if (!recipients || !list) return;
  std::vector<std::string> members;
  // strnlen bounds the read to suffixSize, so a suffix buffer without a terminator is not read
  // past its end.
  std::string s = (suffix && suffixSize) ? std::string(suffix, strnlen(suffix, suffixSize)) : std::string();
  bool suffixWasEmpty = s.empty();
  ExpandDistributionLists(account ? account : "", recipients, members, s);
  // The vector form fills s only while it is empty, so a suffix the caller set beforehand is kept;
  // it is copied back only when it was empty on entry and one was found.
  if (suffixWasEmpty && !s.empty()) CopyBounded(suffix, s, suffixSize);
  for (const std::string& m : members)
    if (!StringListAdd(list, m.c_str())) return;
}

std::string_view WithoutTypeSuffix(std::string_view address) {
  return address.substr(0, FindStringNoCase(address, "/TYPE="));
}

bool IsPhoneNumber(std::string_view address, PhoneNumberEnd end) {
  if (end == PhoneNumberEnd::kTypeSuffix) address = WithoutTypeSuffix(address);
  if (!address.empty() && address.front() == '+') address.remove_prefix(1);
  // A lone "+" or an empty text is no number: "+4479/TYPE=PLMN" passes with kTypeSuffix and fails
  // with kWhole.
  if (address.empty()) return false;
  for (char c : address)
    if (c < '0' || c > '9') return false;
  return true;
}

size_t CountDialDigits(std::string_view number) {
  // The count stops at the first non-digit: "+44 20" gives 3, which counts the "+" and the two
  // digits "44".
  size_t count = 0;
  if (!number.empty() && number.front() == '+') {
    ++count;
    number.remove_prefix(1);
  }
  for (char c : number) {
    if (c < '0' || c > '9') break;
    ++count;
  }
  return count;
}

const std::string_view kCountryCodeTable[270] = {
    "+1", "+7", "+20", "+27", "+28", "+30", "+31", "+32", "+33", "+34", "+36", "+39", "+40", "+41", "+42", "+43",
    "+44", "+45", "+46", "+47", "+48", "+49", "+51", "+52", "+53", "+54", "+55", "+56", "+57", "+58", "+60", "+61",
    "+62", "+63", "+64", "+65", "+66", "+81", "+82", "+83", "+84", "+86", "+89", "+90", "+91", "+92", "+93", "+94",
    "+95", "+98", "+210", "+211", "+212", "+213", "+214", "+215", "+216", "+217", "+218", "+219", "+220", "+221",
    "+222", "+223", "+224", "+225", "+226", "+227", "+228", "+229", "+230", "+231", "+232", "+233", "+234", "+235",
    "+236", "+237", "+238", "+239", "+240", "+241", "+242", "+243", "+244", "+245", "+246", "+247", "+248", "+249",
    "+250", "+251", "+252", "+253", "+254", "+255", "+256", "+257", "+258", "+259", "+260", "+261", "+262", "+263",
    "+264", "+265", "+266", "+267", "+268", "+269", "+290", "+291", "+292", "+293", "+294", "+295", "+296", "+297",
    "+298", "+299", "+350", "+351", "+352", "+353", "+354", "+355", "+356", "+357", "+358", "+359", "+370", "+371",
    "+372", "+373", "+374", "+375", "+376", "+377", "+378", "+379", "+380", "+381", "+382", "+383", "+384", "+385",
    "+386", "+387", "+388", "+389", "+500", "+501", "+502", "+503", "+504", "+505", "+506", "+507", "+508", "+509",
    "+590", "+591", "+592", "+593", "+594", "+595", "+596", "+597", "+598", "+599", "+670", "+671", "+672", "+673",
    "+674", "+675", "+676", "+677", "+678", "+679", "+680", "+681", "+682", "+683", "+684", "+685", "+686", "+687",
    "+688", "+689", "+690", "+691", "+692", "+693", "+694", "+695", "+696", "+697", "+698", "+699", "+800", "+801",
    "+802", "+803", "+804", "+805", "+806", "+807", "+808", "+809", "+850", "+851", "+852", "+853", "+854", "+855",
    "+856", "+857", "+858", "+859", "+870", "+871", "+872", "+873", "+874", "+875", "+876", "+877", "+878", "+879",
    "+880", "+881", "+882", "+883", "+884", "+885", "+886", "+887", "+888", "+889", "+960", "+961", "+962", "+963",
    "+964", "+965", "+966", "+967", "+968", "+969", "+970", "+971", "+972", "+973", "+974", "+975", "+976", "+977",
    "+978", "+979", "+990", "+991", "+992", "+993", "+994", "+995", "+996", "+997", "+998", "+999"
};

std::string_view LookUpCountryCode(std::string_view number) {
  if (number.empty() || number.front() != '+') return {};
  // The first entry whose text begins the number is returned: "+447946000000" gives "+44"; a
  // number with no "+" returns empty before the table is searched.
  for (std::string_view code : kCountryCodeTable)
    if (number.substr(0, code.size()) == code) return code;
  return {};
}

namespace {
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
}  // namespace

std::string NormalizePhoneNumber(std::string_view sender, std::string_view number, const NumberRules& rules) {
  // A number that already begins with "+" is returned as it is, not cleaned or checked.
  if (!number.empty() && number.front() == '+') return std::string(number);
  const size_t digits = CountDialDigits(number);
  // With the default limit of 5, "12345" stays as it is; a limit of 0 turns short codes off.
  if (rules.shortCodeMaxLength != 0 && digits <= rules.shortCodeMaxLength) return std::string(number);
  std::string n(number);
  const std::string_view country = LookUpCountryCode(sender);
  // A local prefix takes precedence over the city code: only without one is the sender's city code
  // tried, and then only for a number of exactly the local length.
  if (rules.localNumberMaxLength != 0 && !rules.localNumberPrefix.empty() && digits <= rules.localNumberMaxLength) {
    n = rules.localNumberPrefix + n;
  } else if (rules.localNumberMaxLength != 0 && rules.cityCodeLength != 0 && digits == rules.localNumberMaxLength &&
             !country.empty()) {
    // The sender's city code, when its number is a city code and a local number.
    const std::string_view rest = WithoutTypeSuffix(sender).substr(country.size());
    // Take cityCodeLength 2, localNumberMaxLength 7 and sender "+44201234567": rest is
    // "201234567", which has 9 characters, so "7654321" becomes "207654321" and then
    // "+44207654321".
    if (rest.size() == rules.localNumberMaxLength + rules.cityCodeLength && IsPhoneNumber(rest))
      n = std::string(rest.substr(0, rules.cityCodeLength)) + n;
  }
  // With no country in the sender, the number is returned as completed so far, without a "+".
  if (country.empty()) return n;

  const std::string_view code = country.substr(1);
  std::string result;
  // A number that already starts with the country code's digits only gains a "+", so
  // "447946000000" becomes "+447946000000".
  if (StartsWith(n, code)) {
    result = "+" + n;
  } else if (StartsWith(n, "00")) {
    result = "+" + n.substr(2);
  } else if (country == "+1" && StartsWith(n, "011")) {
    result = "+" + n.substr(3);
  } else {
    // With the default rules, the sender "+441234567890" and "07946000000", the prefix "0" is
    // removed and the result is "+447946000000".
    std::string prefix = rules.countryPrefix ? rules.countryPrefix(code) : std::string();
    if (prefix.empty()) prefix = rules.nationalPrefix;
    std::string national = n;
    if (!prefix.empty() && StartsWith(national, prefix)) {
      if (!rules.dnCode.empty()) {
        const size_t at = national.find(rules.dnCode);
        // The DN code is removed only at its first occurrence, and only when that occurrence lies
        // within the offset range; offsets are counted in the number with its national prefix
        // still on.
        if (at != std::string::npos && at >= rules.dnOffsetMin && at <= rules.dnOffsetMax)
          national.erase(at, rules.dnCode.size());
      }
      national.erase(0, std::min(prefix.size(), national.size()));
    }
    result = std::string(country) + national;
  }
  WriteDebugLog("NormalizePhoneNumber", ("Normalized " + n + " to " + result).c_str());
  return result;
}

std::string ApplyRecipientPrefixConvert(std::string_view number, std::string_view setting) {
  if (number.empty() || setting.empty()) return std::string(number);
  // Only the first 1000 characters of the setting are read; an item cut there still takes part.
  setting = setting.substr(0, 1000);
  while (!setting.empty()) {
    const size_t comma = setting.find(',');
    const std::string_view item = setting.substr(0, comma);
    setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
    while (!setting.empty() && setting.front() == ' ') setting.remove_prefix(1);
    const size_t colon = item.find(':');
    // An item without ":" is skipped, and the next item is tried.
    if (colon == std::string_view::npos) continue;
    const std::string_view from = item.substr(0, colon), to = item.substr(colon + 1);
    // The first matching item wins, so with "00:+, 0:+44" the number "0044..." takes the first
    // rule and becomes "+44...".
    if (TextStartsWithNoCase(number, from)) return std::string(to) + std::string(number.substr(from.size()));
  }
  return std::string(number);
}
