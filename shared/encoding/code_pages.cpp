// Code-page conversions through iconv and the character-set name tables that
// stand in for the Windows MIME database (see code_pages.h).
#include "shared/encoding/code_pages.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <vector>

#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"
#include "codec/ucs2.h"

namespace {

// The character-set database shipped with the program: a name gives either a
// code page or another name to look up. The numbers are the encodings the
// names really denote, so converting with them keeps the text intact.
struct CharsetEntry {
  // Either codePage is set and alias is empty, or alias names another entry to look up in its
  // place.
  std::string_view name;
  unsigned codePage;
  std::string_view alias;
};
constexpr std::array<CharsetEntry, 72> kCharsetDatabase = {{
    {"utf-8", 65001, ""},
    {"unicode-1-1-utf-8", 0, "utf-8"},
    {"unicode-2-0-utf-8", 0, "utf-8"},
    {"x-unicode20utf8", 0, "utf-8"},
    {"utf8", 0, "utf-8"},
    {"utf-7", 65000, ""},
    {"us-ascii", 1252, ""},
    {"ascii", 0, "us-ascii"},
    {"ansi_x3.4-1968", 0, "us-ascii"},
    {"iso646-us", 0, "us-ascii"},
    {"cp367", 0, "us-ascii"},
    {"csascii", 0, "us-ascii"},
    {"iso-8859-1", 1252, ""},
    {"iso_8859-1", 0, "iso-8859-1"},
    {"iso8859-1", 0, "iso-8859-1"},
    {"latin1", 0, "iso-8859-1"},
    {"l1", 0, "iso-8859-1"},
    {"cp819", 0, "iso-8859-1"},
    {"csisolatin1", 0, "iso-8859-1"},
    {"iso-8859-2", 1250, ""},
    {"latin2", 0, "iso-8859-2"},
    {"iso-8859-3", 28593, ""},
    {"latin3", 0, "iso-8859-3"},
    {"iso-8859-4", 1257, ""},
    {"iso-8859-5", 1251, ""},
    {"cyrillic", 0, "iso-8859-5"},
    {"iso-8859-6", 1256, ""},
    {"arabic", 0, "iso-8859-6"},
    {"iso-8859-7", 1253, ""},
    {"greek", 0, "iso-8859-7"},
    {"iso-8859-8", 1255, ""},
    {"iso-8859-8-i", 1255, ""},
    {"hebrew", 0, "iso-8859-8"},
    {"iso-8859-9", 1254, ""},
    {"latin5", 0, "iso-8859-9"},
    {"iso-8859-13", 28603, ""},
    {"iso-8859-15", 28605, ""},
    {"latin-9", 0, "iso-8859-15"},
    {"latin9", 0, "iso-8859-15"},
    {"windows-1250", 1250, ""},
    {"windows-1251", 1251, ""},
    {"windows-1252", 1252, ""},
    {"windows-1253", 1253, ""},
    {"windows-1254", 1254, ""},
    {"windows-1255", 1255, ""},
    {"windows-1256", 1256, ""},
    {"windows-1257", 1257, ""},
    {"windows-1258", 1258, ""},
    {"windows-874", 874, ""},
    {"tis-620", 0, "windows-874"},
    {"koi8-r", 20866, ""},
    {"cskoi8r", 0, "koi8-r"},
    {"koi8-u", 21866, ""},
    {"ibm437", 437, ""},
    {"ibm850", 850, ""},
    {"ibm866", 866, ""},
    {"shift_jis", 932, ""},
    {"x-sjis", 0, "shift_jis"},
    {"ms_kanji", 0, "shift_jis"},
    {"csshiftjis", 0, "shift_jis"},
    {"euc-jp", 51932, ""},
    {"iso-2022-jp", 50220, ""},
    {"csiso2022jp", 0, "iso-2022-jp"},
    {"gb2312", 936, ""},
    {"gbk", 936, ""},
    {"csgb2312", 0, "gb2312"},
    {"gb18030", 54936, ""},
    {"big5", 950, ""},
    {"cn-big5", 0, "big5"},
    {"x-x-big5", 0, "big5"},
    {"ks_c_5601-1987", 949, ""},
    {"euc-kr", 949, ""},
}};
constexpr int kMaxCharsetKeys = 11;  // the name and ten aliases
// Names are cut at this length before the built-in table is searched.
constexpr size_t kMaxCharsetNameLength = 499;

// Code pages whose iconv name is not "CP" followed by the number.
struct CodePageName {
  unsigned codePage;
  std::string_view iconvName;
};
constexpr std::array<CodePageName, 18> kCodePageNames = {{
    {65001, "UTF-8"}, {65000, "UTF-7"}, {20127, "ASCII"}, {20866, "KOI8-R"}, {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},
}};
constexpr std::array<CodePageName, 1> kMoreCodePageNames = {{{54936, "GB18030"}}};

// Searches, without regard to case, for "name=" in the built-in table and reads the decimal number
// after the match, skipping spaces first. For example, "=  42" reads 42. The result is 0 when the
// name is absent or no digit follows.
unsigned LookUpBuiltInTable(std::string_view name) {
  const std::string pattern = std::string(name.substr(0, kMaxCharsetNameLength)) + "=";
  const char* found = FindStringNoCaseEnd(kBuiltInCharsetTable.data(), pattern.c_str());  // the table ends in a NUL
  if (found == nullptr) return 0;
  size_t pos = static_cast<size_t>(found - kBuiltInCharsetTable.data());
  while (pos < kBuiltInCharsetTable.size() && kBuiltInCharsetTable[pos] == ' ') ++pos;
  unsigned value = 0;
  while (pos < kBuiltInCharsetTable.size() && kBuiltInCharsetTable[pos] >= '0' && kBuiltInCharsetTable[pos] <= '9')
    value = value * 10 + static_cast<unsigned>(kBuiltInCharsetTable[pos++] - '0');
  return value;
}

unsigned LookUpCharsetDatabase(std::string_view name) {
  // Each round resolves one name, and an alias restarts the search with the alias: "latin1"
  // resolves in two rounds through "iso-8859-1". A chain longer than kMaxCharsetKeys rounds, such
  // as a loop of aliases, gives 0.
  for (int keys = 0; keys < kMaxCharsetKeys; ++keys) {
    const CharsetEntry* found = nullptr;
    for (const auto& e : kCharsetDatabase)
      if (TextEqualsNoCase(e.name, name)) found = &e;
    if (found == nullptr) return 0;
    if (found->alias.empty()) return found->codePage;
    name = found->alias;
  }
  return 0;
}

// One iconv conversion descriptor, closed when it goes out of scope.
class IconvHandle {
 public:
  // iconv_open gives (iconv_t)-1 on failure, which ok() tests; the destructor closes only a
  // descriptor that was opened.
  IconvHandle(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (ok()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

constexpr const char* kWideName = "WCHAR_T";  // glibc: UCS-4 in the machine's order
static_assert(sizeof(wchar_t) == 4, "wchar_t holds one code point");

// Joins the surrogate pairs of UCS-2 values into code points for iconv.
std::wstring ToCodePoints(std::u16string_view values) {
  std::wstring points;
  points.reserve(values.size());
  // A high surrogate followed by a low one becomes one code point: 0xD83D 0xDE00 gives 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. Unpaired surrogates pass through unchanged.
  for (size_t i = 0; i < values.size(); ++i) {
    char32_t v = values[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < values.size() && values[i + 1] >= 0xDC00 && values[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (values[i + 1] - 0xDC00);
      ++i;
    }
    points.push_back(static_cast<wchar_t>(v));
  }
  return points;
}

// Code points -> the code page; a character the code page lacks becomes "-"
// (converted like any other, so stateful encodings stay consistent).
// nullopt when iconv does not know the code page; errorOut gets errno.
std::optional<std::string> EncodeToCodePage(std::wstring points, unsigned codePage, int& errorOut) {
  // points is taken by value, so the in-place replacement below changes only this function's copy.
  IconvHandle cd(CodePageIconvName(codePage), kWideName);
  if (!cd.ok()) {
    errorOut = errno;
    return std::nullopt;
  }
  std::string out;
  std::vector<char> chunk(4096);
  char* in = reinterpret_cast<char*>(points.data());
  size_t inLeft = points.size() * sizeof(wchar_t);
  while (inLeft > 0) {
    char* dst = chunk.data();
    size_t dstLeft = chunk.size();
    const size_t rc = iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
    const int err = errno;
    out.append(chunk.data(), chunk.size() - dstLeft);
    // E2BIG means the chunk filled up; its bytes are already appended and the loop goes on. Any
    // result other than -1 means all input was converted, which ends the loop.
    if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
    // An unconvertible character is overwritten in place with the counterpart and retried on the
    // next round. If the counterpart itself is refused it is skipped, so the loop always advances.
    if (err == EILSEQ && inLeft >= sizeof(wchar_t)) {
      auto* bad = reinterpret_cast<wchar_t*>(in);
      if (*bad == static_cast<wchar_t>(kNoCodePageCounterpart)) {  // "-" itself refused: drop it
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
      } else {
        *bad = static_cast<wchar_t>(kNoCodePageCounterpart);
      }
      continue;
    }
    // Any other error gives nullopt with errno in errorOut.
    errorOut = err;
    return std::nullopt;
  }
  // Back to the initial shift state (ISO-2022-JP, UTF-7 end in ASCII).
  char* dst = chunk.data();
  size_t dstLeft = chunk.size();
  iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(chunk.data(), chunk.size() - dstLeft);
  return out;
}

// The code page's bytes -> UCS-2 values (at most maxValues, pairs not split);
// bytes that do not form a character become "-". nullopt for an unknown code page.
std::optional<std::u16string> DecodeFromCodePage(std::string_view bytes, unsigned codePage, size_t maxValues) {
  IconvHandle cd(kWideName, CodePageIconvName(codePage));
  if (!cd.ok()) return std::nullopt;
  std::u16string values;
  // put maps code point 0 to the counterpart and splits points above 0xFFFF into a pair: 0x1F600
  // minus 0x10000 is 0xF600, giving 0xD83D and 0xDE00. It adds nothing and returns false when the
  // value or pair would pass maxValues, so a pair is never split.
  auto put = [&](char32_t cp) {
    if (cp == 0) cp = kNoCodePageCounterpart;
    const size_t need = cp >= 0x10000 ? 2 : 1;
    if (values.size() + need > maxValues) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      values.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      values.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      values.push_back(static_cast<char16_t>(cp));
    }
    return true;
  };
  // The input is copied because iconv takes a non-const input pointer.
  std::string input(bytes);
  char* in = input.data();
  size_t inLeft = input.size();
  std::vector<wchar_t> chunk(1024);
  while (inLeft > 0) {
    char* dst = reinterpret_cast<char*>(chunk.data());
    size_t dstLeft = chunk.size() * sizeof(wchar_t);
    const size_t rc = iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
    const int err = errno;
    const size_t produced = chunk.size() - dstLeft / sizeof(wchar_t);
    for (size_t i = 0; i < produced; ++i)
      if (!put(static_cast<char32_t>(chunk[i]))) return values;
    if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
    // A failed round adds one counterpart. For EILSEQ the bad byte is skipped and decoding
    // resumes; any other error leaves the loop.
    if (!put(kNoCodePageCounterpart)) return values;
    if (err != EILSEQ) break;  // a character cut short by the end
    ++in;
    --inLeft;
  }
  // Some decoders (1255, 1258) hold the last character back to combine it
  // with marks that may follow; the end of the input releases it.
  char* dst = reinterpret_cast<char*>(chunk.data());
  size_t dstLeft = chunk.size() * sizeof(wchar_t);
  iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
  const size_t produced = chunk.size() - dstLeft / sizeof(wchar_t);
  for (size_t i = 0; i < produced; ++i)
    if (!put(static_cast<char32_t>(chunk[i]))) break;
  return values;
}

// Length of a NUL-terminated text inside an area of size bytes.
size_t BoundedLength(const char* text, size_t size) {
  // Stops one short of size to keep room for the terminator: size 4 over "abcdef" gives 3.
  size_t n = 0;
  while (n + 1 < size && text[n] != '\0') ++n;
  return n;
}

// Writes a result over the caller's area; false when it does not fit.
bool WriteBack(const std::string& result, char* text, size_t size) {
  // The terminator needs one byte more: a 4-byte result fits an area of 5.
  if (result.size() + 1 > size) return false;
  result.copy(text, result.size());
  text[result.size()] = '\0';
  return true;
}

std::optional<std::string> UTF8ToCodePage(std::string_view text, unsigned codePage, int& error) {
  std::u16string values = UTF8ToUCS2(text, kUCS2WorkValues);
  // For the Arabic code page the Arabic-Indic digits U+0660 to U+0669 become ASCII digits, e.g.
  // U+0663 becomes '3', before encoding.
  if (codePage == kCodePageArabic)
    for (auto& v : values)
      if (v >= 0x0660 && v <= 0x0669) v = static_cast<char16_t>('0' + (v - 0x0660));
  return EncodeToCodePage(ToCodePoints(values), codePage, error);
}

void TraceLocalStringFailure(int error) {
  // 64 bytes hold the fixed text and any unsigned number.
  char line[64];
  std::snprintf(line, sizeof line, "Error %u from WideCharToMultiByte", static_cast<unsigned>(error));
  WriteDebugLog("UTF8ToLocalString", line);
}

}  // namespace

unsigned CharsetToCodePage(std::string_view name) {
  // 0 means unknown. The built-in table is asked first, and the shipped database only when the
  // table gives no number.
  if (name.empty()) return 0;
  if (const unsigned builtIn = LookUpBuiltInTable(name)) return builtIn;
  return LookUpCharsetDatabase(name);
}

std::vector<std::string> CharsetNames() {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) {
    for (const std::string& n : names)
      if (TextEqualsNoCase(n, name)) return;
    names.emplace_back(name);
  };
  // The built-in table is split at CRLF, and each line's text before '=' is a name; lines without
  // '=' or starting with it are skipped. A name already present, compared without case, is not
  // added again, so the order is that of first appearance, built-in names first.
  std::string_view table = kBuiltInCharsetTable;
  while (!table.empty()) {
    const size_t end = table.find("\r\n");
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 2);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && equals > 0) add(line.substr(0, equals));
  }
  for (const auto& e : kCharsetDatabase) add(e.name);
  return names;
}

std::string CodePageIconvName(unsigned codePage) {
  for (const auto& n : kCodePageNames)
    if (n.codePage == codePage) return std::string(n.iconvName);
  for (const auto& n : kMoreCodePageNames)
    if (n.codePage == codePage) return std::string(n.iconvName);
  // A code page in neither table gets "CP" and its number: 1252 gives "CP1252".
  return "CP" + std::to_string(codePage);
}

size_t UTF8ToWindows1252(char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  // A failed conversion yields an empty text, so the area is emptied and 1 returned. 0 comes only
  // for no area or a result that does not fit; otherwise the count includes the terminator.
  const std::string result = UTF8ToWindows1252(std::string_view(text, BoundedLength(text, size)));
  if (!WriteBack(result, text, size)) return 0;
  return result.size() + 1;
}

std::string UTF8ToWindows1252(std::string_view text) {
  int error = 0;
  return UTF8ToCodePage(text, kCodePageWindows1252, error).value_or(std::string());
}

bool UTF8ToLocalString(char* text, size_t size, unsigned codePage) {
  if (text == nullptr || size == 0) return false;
  int error = 0;
  // On either failure the caller's area is left as it was; a result that does not fit is traced as
  // E2BIG.
  const auto result = UTF8ToCodePage(std::string_view(text, BoundedLength(text, size)), codePage, error);
  if (!result) {
    TraceLocalStringFailure(error);
    return false;
  }
  if (!WriteBack(*result, text, size)) {
    TraceLocalStringFailure(E2BIG);
    return false;
  }
  return true;
}

std::optional<std::string> UTF8ToLocalString(std::string_view text, unsigned codePage) {
  int error = 0;
  auto result = UTF8ToCodePage(text, codePage, error);
  if (!result) TraceLocalStringFailure(error);
  return result;
}

size_t Windows1252ToUTF8(char* text, size_t size) { return ConvertToUTF8(text, size, kCodePageWindows1252); }

std::string Windows1252ToUTF8(std::string_view text) {
  const auto values = DecodeFromCodePage(text, kCodePageWindows1252, kUCS2WorkValues);
  // When the code page cannot be opened, the text comes back unchanged.
  return values ? UCS2ToUTF8(*values) : std::string(text);
}

size_t ConvertToUTF8(char* text, size_t size, unsigned codePage) {
  if (text == nullptr || size == 0) return 0;
  const size_t length = BoundedLength(text, size);
  // Windows-1252 is limited to kUCS2WorkValues values, other code pages to kWideWorkValues.
  const size_t maxValues = codePage == kCodePageWindows1252 ? kUCS2WorkValues : kWideWorkValues;
  const auto values = DecodeFromCodePage(std::string_view(text, length), codePage, maxValues);
  // An unknown code page leaves the text in place, terminated at its length, and that length is
  // returned.
  if (!values) {
    text[length] = '\0';
    return length;
  }
  return UCS2ToUTF8(*values, std::span<char>(text, size));
}

std::string ConvertToUTF8(std::string_view text, unsigned codePage) {
  const size_t maxValues = codePage == kCodePageWindows1252 ? kUCS2WorkValues : kWideWorkValues;
  const auto values = DecodeFromCodePage(text, codePage, maxValues);
  return values ? UCS2ToUTF8(*values) : std::string(text);
}

std::optional<std::string> CodePageToUTF8(std::string_view text, unsigned codePage) {
  // Unlike ConvertToUTF8 this has no value limit, and it gives nullopt for an unknown code page.
  return CharsetOctetsToUTF8(text, CodePageIconvName(codePage));
}

std::optional<std::string> CharsetOctetsToUTF8(std::string_view text, const std::string& iconvName) {
  IconvHandle cd("UTF-8", iconvName);
  if (!cd.ok()) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 16);
  char* in = const_cast<char*>(text.data());  // iconv reads its input only
  size_t inLeft = text.size();
  std::vector<char> chunk(1 << 16);
  for (bool flushed = false; !flushed;) {
    char* dst = chunk.data();
    size_t dstLeft = chunk.size();
    // Once the input is used up, a last call without it returns to the initial shift state.
    const bool last = inLeft == 0;
    const size_t rc = last ? iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft) : iconv(cd.get(), &in, &inLeft, &dst, &dstLeft);
    const int err = errno;
    out.append(chunk.data(), chunk.size() - dstLeft);
    if (rc != static_cast<size_t>(-1)) {
      // flushed becomes true only when the final call succeeds. If that call reports E2BIG it is
      // repeated with a fresh chunk, since inLeft stays 0.
      flushed = last;
      continue;
    }
    if (err == E2BIG) continue;
    out += kNoCodePageCounterpart;  // a byte that forms no character, or a character cut by the end
    // For EILSEQ the bad byte is skipped and conversion resumes. Any other error ends the loop,
    // which returns what was converted so far with the counterpart appended.
    if (err != EILSEQ) break;
    ++in;
    --inLeft;
  }
  return out;
}
