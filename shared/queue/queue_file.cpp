// Reader and writer of the queue message file (format in queue_file.h).
// Used by every producer and consumer of queued messages in both services.
#include "shared/queue/queue_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/write_all.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/link_settings.h"
#include "shared/text/text_util.h"

namespace {

// ---- The key table: one row per key of the message section ----------------------
enum class FieldKind { Text, Hex8, Binary, Flag, Modem };

// One row per key of the message section: where its value lives in SMSMessageRecord, what kind of
// value it is and, for Flag rows, which bits a "yes" sets.
struct KeyRow {
  std::string_view key;  // without "="
  FieldKind kind;
  size_t offset;         // of the record field
  size_t size;
  MessageFlags flags;    // Flag rows
};

// Expands each key entry into a row whose offset and size come from the record's own field, so the
// table follows any change in the record's layout.
#define SMS_MESSAGE_KEY_ROW(name, key, kind, field, flags) \
  {key, FieldKind::kind, offsetof(SMSMessageRecord, field), sizeof(SMSMessageRecord::field), flags},

// The rows a reader matches, in FormatSMSMessage's order; read in any order.
constexpr KeyRow kFields[] = {SMS_MESSAGE_KEYS(SMS_MESSAGE_KEY_ROW)};
// Every row by QueueKey: the fields, then the other spellings.
constexpr KeyRow kWritten[] = {SMS_MESSAGE_KEYS(SMS_MESSAGE_KEY_ROW) SMS_MESSAGE_KEY_SPELLINGS(SMS_MESSAGE_KEY_ROW)};
#undef SMS_MESSAGE_KEY_ROW

// Indexes kWritten by the key's enum value. QueueKey must therefore list the fields in
// SMS_MESSAGE_KEYS order, then the other spellings; FormatSMSMessage relies on the same order when
// it casts a kFields index to a QueueKey.
const KeyRow& Row(QueueKey key) { return kWritten[static_cast<size_t>(key)]; }

// The longest value a row's line takes: a text field's size less its NUL.
size_t ValueLimit(const KeyRow& f, size_t otherwise) {
  // Text and Modem rows leave room for the field's NUL; for example, a 20-byte field takes at most
  // 19 bytes of value. Other kinds take the caller's limit.
  return f.kind == FieldKind::Text || f.kind == FieldKind::Modem ? f.size - 1 : otherwise;
}

constexpr size_t kLastErrorInfoLimit = 199;  // the configuration program's field of 200

// Matches without regard to case against kFields only, first match first, so the other spellings
// in kWritten are never read back. Returns null for a key the reader does not know.
const KeyRow* FindField(std::string_view key) {
  for (const KeyRow& f : kFields)
    if (TextEqualsNoCase(key, f.key)) return &f;
  return nullptr;
}

// Walks the lines of a buffer as the reader sees them: characters up to 0x20
// before a line are skipped; a line ends at CR, LF or NUL.
class LineWalker {
 public:
  // from lets a walk start inside the text, as WriteRetryDetail does at its section's start.
  explicit LineWalker(std::string_view text, size_t from = 0) : text_(text), pos_(from) {}
  // The next line and its start offset; false at the end.
  bool Next(std::string_view& line, size_t& start) {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= 0x20) ++pos_;
    // False once only characters up to 0x20 remain, so a blank tail gives no empty line.
    if (pos_ >= text_.size()) return false;
    start = pos_;
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n' && text_[end] != '\0') ++end;
    // A returned line is never empty and never starts with a space or control character, so
    // callers may test line[0] directly.
    line = text_.substr(start, end - start);
    // pos_ is left on the CR, LF or NUL. The next call skips it with the leading characters, since
    // all three are at most 0x20.
    pos_ = end;
    return true;
  }
  size_t position() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_;
};

// Stores a value cut on a character boundary to the field's size less one.
void StoreText(SMSMessageRecord& record, size_t offset, size_t size, std::string_view value) {
  // Requires size of at least 1. For example, a 30-byte value in a 20-byte field keeps at most 19
  // bytes, fewer when the 19th byte would split a UTF-8 sequence.
  size_t n = Utf8CutLength(value, size - 1);
  char* field = reinterpret_cast<char*>(&record) + offset;
  memcpy(field, value.data(), n);
  field[n] = '\0';
}

// A value as written in the file: its escapes are undone first.
void CopyText(SMSMessageRecord& record, size_t offset, size_t size, std::string_view raw) {
  // The cut is applied after unescaping, so the field's limit counts plain characters rather than
  // escape sequences.
  StoreText(record, offset, size, UnescapeCRLF(raw));
}

// Reads hex digits up to the first other character and keeps the low 8 bits. "1F3" gives 0xF3, and
// an empty or non-hex value gives 0.
uint8_t LeadingHex8(std::string_view v) {
  uint32_t value = 0;
  for (char c : v) {
    if (!isxdigit(static_cast<unsigned char>(c))) break;
    value = (value << 4) | static_cast<uint32_t>(HexDigitValue(c));
  }
  return static_cast<uint8_t>(value & 0xFF);
}

// Digits up to the first other character, with no sign. "12x" gives 12 and "" gives 0; anything
// past INT32_MAX is clamped to it.
int32_t LeadingDecimal(std::string_view v) {
  uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// The key is the text before the first "=", so a value may itself contain "=". Lines without "="
// and unknown keys are ignored. A repeated Text key overwrites the earlier one, while Flag keys
// only OR bits in and are never cleared by a later "no".
void HandleMessageLine(std::string_view line, SMSMessageRecord& record, const RouteNameLookup& routeName) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const KeyRow* f = FindField(line.substr(0, eq));
  if (f == nullptr) return;
  std::string_view value = line.substr(eq + 1);
  char* base = reinterpret_cast<char*>(&record);
  switch (f->kind) {
    case FieldKind::Text:
      CopyText(record, f->offset, f->size, value);
      break;
    case FieldKind::Hex8:
      *reinterpret_cast<uint8_t*>(base + f->offset) = LeadingHex8(value);
      break;
    case FieldKind::Binary:
      // Written to record.Binary directly, whatever offset the row holds.
      record.Binary = IsYes(value) ? 1 : 0;
      break;
    case FieldKind::Flag:
      if (IsYes(value)) record.Flags |= f->flags;
      break;
    // ModemRouteName is cleared first, so an empty ModemName leaves no route behind. Otherwise the
    // route comes from the callback when one is given, else from the link settings, and falls back
    // to the modem name itself when no route is found.
    case FieldKind::Modem: {
      CopyText(record, f->offset, f->size, value);
      record.ModemRouteName[0] = '\0';
      if (record.ModemName[0] != '\0') {
        std::string route = routeName ? routeName(record.ModemName) : LookupLinkRouteName(record.ModemName);
        // 249 bytes, cut on a character boundary, before StoreText applies the field's own limit.
        if (route.size() > 249) route.resize(Utf8CutLength(route, 249));
        // Neither text is file content any more: stored as it is, never unescaped twice.
        StoreText(record, offsetof(SMSMessageRecord, ModemRouteName), sizeof(record.ModemRouteName),
                  route.empty() ? std::string_view(record.ModemName) : std::string_view(route));
      }
      break;
    }
  }
}

// Prefix match without regard to case, so "[sms-in]" starts an inbound section too.
bool IsMessageSectionLine(std::string_view line) {
  return TextStartsWithNoCase(line, "[SMS]") || TextStartsWithNoCase(line, "[SMS-IN]");
}

// sizeFailed tells the two failures apart for the trace line. knownSize: the
// size its claim saw (negative: ask); the reads go on to the real end anyway.
bool ReadAllAt(int fd, std::string& out, int& error, bool* sizeFailed = nullptr, off_t knownSize = -1) {
  // When knownSize is negative, the size comes from fstat. A size above kMaxQueueFileSize fails
  // with EFBIG; an fstat failure fails with its errno.
  struct stat st {};
  st.st_size = knownSize;
  if ((knownSize < 0 && fstat(fd, &st) != 0) || static_cast<uint64_t>(st.st_size) > kMaxQueueFileSize) {
    error = st.st_size > 0 ? EFBIG : errno;
    if (sizeFailed != nullptr) *sizeFailed = true;
    return false;
  }
  out.clear();
  out.reserve(static_cast<size_t>(st.st_size) + 1);
  char chunk[16384];
  off_t offset = 0;
  for (;;) {
    // pread at an explicit offset leaves the descriptor's file position untouched, and EINTR is
    // retried.
    ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
    offset += n;
    // A file that grew past the limit after its size was taken still fails with EFBIG.
    if (out.size() > kMaxQueueFileSize) {
      error = EFBIG;
      return false;
    }
    // A regular file reads short only at its end: no further read to find it.
    if (static_cast<size_t>(n) < sizeof chunk && offset >= st.st_size) break;
  }
  return true;
}

// Whether the record holds a stamp: "all zero when the file has none", so
// year 0000 with a month and day still counts (it was read from the file).
bool HoldsTime(const SYSTEMTIME& t) {
  return t.wYear != 0 || t.wMonth != 0 || t.wDay != 0 || t.wHour != 0 || t.wMinute != 0 || t.wSecond != 0;
}

// Rejects empty keys and any key that would not read back as itself: a leading "[" reads as a
// section, an "=" would end the key early, and a space or control character would be skipped or
// would end the line.
bool ValidKey(std::string_view key) {
  if (key.empty() || key[0] == '[') return false;
  for (char c : key)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '=' || c == 0x7F) return false;
  return true;
}

}  // namespace

// ---- Escapes and stamps ------------------------------------------------------------------

bool EscapeCRLFInPlace(char* text, size_t size) {
  // Reads at most size bytes. Fails, leaving text unchanged, when the escaped text plus its NUL
  // does not fit in size.
  if (text == nullptr || size == 0) return false;
  std::string escaped = EscapeCRLF(std::string_view(text, strnlen(text, size)));
  if (escaped.size() >= size) return false;
  memcpy(text, escaped.c_str(), escaped.size() + 1);
  return true;
}

void UnescapeCRLFInPlace(char* text) {
  if (text == nullptr) return;
  std::string plain = UnescapeCRLF(std::string_view(text));
  memcpy(text, plain.c_str(), plain.size() + 1);  // never longer than the input
}

// Returns the escaped length when the whole escaped text was written, else 0.
size_t WriteEscapedString(int fd, std::string_view text) {
  std::string escaped = EscapeCRLF(text);
  long n = WriteFileWithRetry(fd, escaped.data(), escaped.size());
  return n == static_cast<long>(escaped.size()) ? escaped.size() : 0;
}

// Ends the line at the first CR, LF or NUL. saved receives the character that was overwritten so
// the caller can restore it at the returned position.
char* CutLine(char* text, char* saved) {
  char* p = text;
  while (*p != '\0' && *p != '\r' && *p != '\n') ++p;
  *saved = *p;
  *p = '\0';
  return p;
}

std::string FormatTimeStamp(const SYSTEMTIME& t) {
  // Written digit by digit: a queue stamps every entry it sends, and a
  // formatted print costs several times this. Each field is zero-padded to
  // its width and longer when its value needs it.
  std::string out;
  out.reserve(14);
  AppendZeroPadded(out, t.wYear, 4);
  AppendZeroPadded(out, t.wMonth, 2);
  AppendZeroPadded(out, t.wDay, 2);
  AppendZeroPadded(out, t.wHour, 2);
  AppendZeroPadded(out, t.wMinute, 2);
  AppendZeroPadded(out, t.wSecond, 2);
  return out;
}

std::string FormatTimeStamp() { return FormatTimeStamp(GetLocalSystemTime()); }

// Returns 0, writing nothing, unless out holds the stamp plus its NUL, which for in-range fields
// needs at least 15 bytes.
int FormatTimeStamp(char* out, size_t size) {
  std::string s = FormatTimeStamp();
  if (out == nullptr || size <= s.size()) return 0;
  memcpy(out, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

// The first 14 characters must all be digits; anything after them is ignored, and fields are not
// range-checked, so a month of "99" is kept. Any other text gives a fixed stamp with year, month
// and day set and the time at zero.
SYSTEMTIME ParseTimeStamp(std::string_view text) {
  SYSTEMTIME t{};
  bool digits = text.size() >= 14;
  for (size_t i = 0; digits && i < 14; ++i) digits = text[i] >= '0' && text[i] <= '9';
  if (!digits) {
    t.wYear = 2000;
    t.wMonth = 1;
    t.wDay = 1;
    return t;
  }
  auto num = [&](size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(text[at + i] - '0');
    return static_cast<uint16_t>(v);
  };
  t.wYear = num(0, 4);
  t.wMonth = num(4, 2);
  t.wDay = num(6, 2);
  t.wHour = num(8, 2);
  t.wMinute = num(10, 2);
  t.wSecond = num(12, 2);
  return t;
}

// text[limit] exists because text is longer than limit. If it is a continuation byte, the cut
// moves back to its sequence's lead byte: with a 3-byte character at bytes 4 to 6 and a limit of
// 5, the result is 4. If it is ASCII or a lead byte, limit itself is returned.
size_t Utf8CutLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  // Step back over continuation bytes to the start of the cut sequence, but
  // never more than a sequence can hold: bytes that are not UTF-8 stay cut
  // where they are.
  size_t back = 0;
  while (n > 0 && back < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    --n;
    ++back;
  }
  if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0xC0) return limit;  // no lead byte: not UTF-8
  return n;
}

// ---- Reading ---------------------------------------------------------------------------

std::string LookupLinkRouteName(const std::string& modemName) {
  // The modem name is mapped to its connection section, whose route-name setting is returned.
  return link_section::RouteName(ConnectionSectionName(modemName));
}

// The record is zeroed first, and only the first message section is read, up to the next line
// starting with "[". [ErrorDetail] is searched for separately from the start of the text, so it is
// read even when no message section exists. The return value reports only the message section.
bool ParseSMSMessage(std::string_view text, SMSMessageRecord& record, const RouteNameLookup& routeName,
                     std::string* lastErrorInfo) {
  memset(&record, 0, sizeof record);
  if (lastErrorInfo != nullptr) lastErrorInfo->clear();

  std::string_view line;
  size_t start = 0;
  bool found = false;
  LineWalker walk(text);
  while (walk.Next(line, start)) {
    if (!IsMessageSectionLine(line)) continue;
    found = true;
    while (walk.Next(line, start) && line[0] != '[') HandleMessageLine(line, record, routeName);
    break;
  }

  LineWalker detail(text);
  while (detail.Next(line, start)) {
    if (!TextStartsWithNoCase(line, "[ErrorDetail]")) continue;
    while (detail.Next(line, start) && line[0] != '[') {
      if (TextStartsWithNoCase(line, "RetryCount=")) {
        // 11, 14 and 17 are the lengths of the "RetryCount=", "LastRetryTime=" and
        // "FirstAttemptTime=" prefixes.
        record.RetryCount = LeadingDecimal(line.substr(11));
      } else if (TextStartsWithNoCase(line, "LastRetryTime=")) {
        record.LastRetryTime = ParseTimeStamp(line.substr(14));
      } else if (TextStartsWithNoCase(line, "FirstAttemptTime=")) {
        record.FirstAttemptTime = ParseTimeStamp(line.substr(17));
      } else if (lastErrorInfo != nullptr && TextStartsWithNoCase(line, "LastErrorInfo=")) {
        std::string v = UnescapeCRLF(line.substr(14));
        v.resize(Utf8CutLength(v, kLastErrorInfoLimit));
        *lastErrorInfo = v;
      }
    }
    break;
  }
  return found;
}

// On a failed read the record is zeroed and marked with the load-error phone number and route.
// EFBIG maps to TooLarge and every other failure to Unreadable. knownSize is passed on, so it can
// skip the fstat.
LoadOutcome LoadSMSMessage(int fd, SMSMessageRecord& record, std::string* lastErrorInfo, off_t knownSize) {
  std::string text;
  int error = 0;
  bool sizeFailed = false;
  if (!ReadAllAt(fd, text, error, &sizeFailed, knownSize)) {
    memset(&record, 0, sizeof record);
    if (lastErrorInfo != nullptr) lastErrorInfo->clear();
    WriteDebugLogF("LoadSMSMessage", sizeFailed ? "Error %u from GetFileSize" : "Error %u from ReadFile",
                   static_cast<unsigned>(error));
    CopyBounded(record.PhoneNumber, kLoadErrorPhoneNumber, sizeof record.PhoneNumber);
    CopyBounded(record.SMSCRoute, kLoadErrorRoute, sizeof record.SMSCRoute);
    return error == EFBIG ? LoadOutcome::TooLarge : LoadOutcome::Unreadable;
  }
  bool found = ParseSMSMessage(text, record, {}, lastErrorInfo);
  // Checked after parsing, so an empty file still leaves a zeroed record.
  if (text.empty()) return LoadOutcome::Empty;
  return found ? LoadOutcome::Message : LoadOutcome::NoSection;
}

// ---- Writing ---------------------------------------------------------------------------

std::string_view FitQueueValue(QueueKey key, std::string_view value) {
  // Only Text and Modem rows cut. Other kinds get the value's own length as their limit, so the
  // value comes back unchanged.
  const size_t limit = ValueLimit(Row(key), value.size());
  return value.substr(0, Utf8CutLength(value, limit));
}

// Each view points into r and is valid only while r lives unchanged. strnlen keeps a field that
// fills its array without a NUL within bounds.
MessageView ViewOf(const SMSMessageRecord& r) {
  auto text = [](const char* field, size_t size) { return std::string_view(field, strnlen(field, size)); };
  MessageView v;
  v.link = text(r.ModemName, sizeof r.ModemName);
  v.sender = text(r.Sender, sizeof r.Sender);
  v.recipient = text(r.PhoneNumber, sizeof r.PhoneNumber);
  v.udh = text(r.UDH, sizeof r.UDH);
  v.data = text(r.Data, sizeof r.Data);
  v.pid = r.PID;
  v.dcs = r.DCS;
  v.flags = r.Flags;
  v.binary = r.Binary != 0;
  v.receiptMessageId = text(r.ReceiptMessageId, sizeof r.ReceiptMessageId);
  v.submitUser = text(r.SubmitUser, sizeof r.SubmitUser);
  v.submittedBy = text(r.SubmittedBy, sizeof r.SubmittedBy);
  v.smscRoute = text(r.SMSCRoute, sizeof r.SMSCRoute);
  return v;
}

SMSMessageWriter::SMSMessageWriter(MessageSection section) {
  text_.reserve(256);
  text_ = section == MessageSection::Inbound ? "[SMS-IN]\r\n" : "[SMS]\r\n";
}

// Takes the text as it stands, with no section header added, so more keys can be appended to an
// existing message.
SMSMessageWriter SMSMessageWriter::Continuing(std::string text) {
  SMSMessageWriter w;
  w.text_ = std::move(text);
  return w;
}

// The limit applies to the unescaped value. Once a value is rejected, ok_ stays false for the rest
// of the writer's life, although later appends still succeed.
bool SMSMessageWriter::Append(std::string_view key, std::string_view value, size_t limit) {
  if (value.size() > limit || value.find('\0') != std::string_view::npos) {
    ok_ = false;
    return false;
  }
  text_.append(key);
  text_ += '=';
  AppendEscapedCRLF(text_, value);
  text_ += "\r\n";
  return true;
}

// Text and Modem keys are limited to their field size less one, so the reader can store them
// whole; other keys are limited to kMaxExtraValue.
bool SMSMessageWriter::Add(QueueKey key, std::string_view value) {
  const KeyRow& f = Row(key);
  return Append(f.key, value, ValueLimit(f, kMaxExtraValue));
}

// For example, 10 is written as "0A"; values above 0xFF take more digits.
bool SMSMessageWriter::AddHex(QueueKey key, unsigned value) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02X", value);
  return Add(key, buf);
}

// An extra key with a field's name takes that field's limit, because the reader stores it in that
// field.
bool SMSMessageWriter::AddExtra(std::string_view name, std::string_view value) {
  if (!ValidKey(name)) {
    ok_ = false;
    return false;
  }
  const KeyRow* f = FindField(name);
  return Append(name, value, f != nullptr ? ValueLimit(*f, kMaxExtraValue) : kMaxExtraValue);
}

// The receipt states exclude each other: in-transit wins over failed, and failed wins over
// delivered. Here the receipt id goes out only together with the receipt flag.
bool SMSMessageWriter::AddFlags(MessageFlags flags, std::string_view receiptMessageId) {
  bool ok = true;
  if (flags & kMsgReplyRequested) ok &= AddYes(QueueKey::ReplyRequested);
  if (flags & kMsgReceiptRequested) ok &= AddYes(QueueKey::ReceiptRequested);
  if (flags & kMsgNonDelReceiptRequested) ok &= AddYes(QueueKey::NonDelReceiptRequested);
  if (flags & kMsgIsReceipt) {
    if (flags & kMsgReceiptInTransit) {
      ok &= AddYes(QueueKey::ReceiptIntransit);
    } else if (flags & kMsgReceiptFailed) {
      ok &= AddYes(QueueKey::ReceiptFailed);
    } else {
      ok &= AddYes(QueueKey::ReceiptDelivered);
    }
    if (!receiptMessageId.empty()) ok &= Add(QueueKey::ReceiptMessageId, receiptMessageId);
  }
  return ok;
}

// Walks kFields in order, using each index as its QueueKey. Empty text fields are left out, while
// Hex8 and Binary fields are always written, and Flag rows are written through AddFlags. When any
// value is refused, out is left untouched and the result is false.
bool FormatSMSMessage(const SMSMessageRecord& record, MessageSection section, std::string& out,
                      std::string_view lastErrorInfo) {
  SMSMessageWriter w(section);
  const char* base = reinterpret_cast<const char*>(&record);
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const KeyRow& f = kFields[i];
    const QueueKey key = static_cast<QueueKey>(i);
    switch (f.kind) {
      case FieldKind::Text:
      case FieldKind::Modem: {
        // Left for AddFlags, so that a receipt's id follows its state.
        if (key == QueueKey::ReceiptMessageId) break;  // with the flags
        std::string_view v(base + f.offset, strnlen(base + f.offset, f.size));
        if (!v.empty()) w.Add(key, v);
        break;
      }
      case FieldKind::Hex8:
        w.AddHex(key, *reinterpret_cast<const uint8_t*>(base + f.offset));
        break;
      case FieldKind::Binary:
        w.Add(key, record.Binary ? "1" : "0");
        break;
      case FieldKind::Flag:
        break;
    }
  }
  std::string_view receiptId(record.ReceiptMessageId, strnlen(record.ReceiptMessageId, sizeof record.ReceiptMessageId));
  w.AddFlags(record.Flags, receiptId);
  // A message that is not a receipt still keeps its id, written last.
  if (!(record.Flags & kMsgIsReceipt) && !receiptId.empty()) w.Add(QueueKey::ReceiptMessageId, receiptId);
  if (!w.ok()) return false;
  out = w.text();
  bool lastRetry = HoldsTime(record.LastRetryTime);
  bool firstAttempt = HoldsTime(record.FirstAttemptTime);
  // The section is written only when there is something to say, and a negative RetryCount is
  // written as 0.
  bool hasDetail = record.RetryCount != 0 || lastRetry || firstAttempt || !lastErrorInfo.empty();
  if (hasDetail) {
    out += "[ErrorDetail]\r\n";
    out += "RetryCount=" + std::to_string(record.RetryCount < 0 ? 0 : record.RetryCount) + "\r\n";
    if (lastRetry) out += "LastRetryTime=" + FormatTimeStamp(record.LastRetryTime) + "\r\n";
    if (firstAttempt) out += "FirstAttemptTime=" + FormatTimeStamp(record.FirstAttemptTime) + "\r\n";
    if (!lastErrorInfo.empty()) out += "LastErrorInfo=" + EscapeCRLF(lastErrorInfo) + "\r\n";
  }
  return true;
}

// ---- Retry state -------------------------------------------------------------------------

SectionSpan FindErrorDetailSection(std::string_view text) {
  // Both ends are npos when no section exists. Otherwise end is the start of the next section
  // line, or the text's end; only the first [ErrorDetail] counts.
  SectionSpan span{std::string_view::npos, std::string_view::npos};
  LineWalker walk(text);
  std::string_view line;
  size_t start = 0;
  while (walk.Next(line, start)) {
    if (!TextStartsWithNoCase(line, "[ErrorDetail]")) continue;
    span.begin = start;
    span.end = text.size();
    while (walk.Next(line, start)) {
      if (line[0] == '[') {
        span.end = start;
        break;
      }
    }
    break;
  }
  return span;
}

namespace {

// Rewrites the file from the old section on: what followed the section is
// moved up, then tail is appended; the file ends there.
bool ReplaceErrorDetail(int fd, const std::string& text, const SectionSpan& span, const std::string& tail) {
  // text must be the whole file. For example, with a 100-byte file whose section spans 60 to 80,
  // bytes 80 to 100 plus tail are written at 60 and the file is cut to 60 plus their length.
  // Without a section, tail is appended at the end.
  size_t from = span.begin == std::string::npos ? text.size() : span.begin;
  std::string rewritten;
  if (span.begin != std::string::npos) rewritten.append(text, span.end, std::string::npos);
  // A file whose last line has no line end gets one before the new section.
  if (from > 0 && span.begin == std::string::npos && text[from - 1] != '\n' && text[from - 1] != '\r')
    rewritten.insert(0, "\r\n");
  if (!rewritten.empty() && rewritten.back() != '\n' && rewritten.back() != '\r' && !tail.empty())
    rewritten += "\r\n";
  rewritten += tail;
  if (!WriteAllAt(fd, rewritten, static_cast<off_t>(from))) return false;
  return ftruncate(fd, static_cast<off_t>(from + rewritten.size())) == 0;
}

}  // namespace

// The last RetryCount line wins; it is raised by one, clamped at INT32_MAX. FirstAttemptTime is
// copied as written, and a file without one gets none. The section is moved to the end of the
// file. Returns the new count, or -1 when the read or the rewrite fails.
int WriteRetryDetail(int fd, std::string_view lastErrorInfo) {
  std::string text;
  int error = 0;
  if (!ReadAllAt(fd, text, error)) return -1;
  SectionSpan span = FindErrorDetailSection(text);
  int32_t count = 0;
  std::string firstAttempt;
  if (span.begin != std::string::npos) {
    // The walk is bounded to the section's own lines.
    LineWalker walk(std::string_view(text).substr(0, span.end), span.begin);
    std::string_view line;
    size_t start = 0;
    walk.Next(line, start);  // the section line itself
    while (walk.Next(line, start)) {
      if (TextStartsWithNoCase(line, "RetryCount=")) count = LeadingDecimal(line.substr(11));
      if (TextStartsWithNoCase(line, "FirstAttemptTime=")) firstAttempt = std::string(line.substr(17));
    }
  }
  if (count < INT32_MAX) ++count;
  std::string tail = "[ErrorDetail]\r\nRetryCount=" + std::to_string(count) + "\r\nLastRetryTime=" + FormatTimeStamp() + "\r\n";
  if (!firstAttempt.empty()) tail += "FirstAttemptTime=" + firstAttempt + "\r\n";
  if (!lastErrorInfo.empty()) tail += "LastErrorInfo=" + EscapeCRLF(lastErrorInfo) + "\r\n";
  if (!ReplaceErrorDetail(fd, text, span, tail)) return -1;
  return count;
}

// True without writing when no section exists; otherwise the section is cut out and what followed
// moves up.
bool RemoveRetryDetail(int fd) {
  std::string text;
  int error = 0;
  if (!ReadAllAt(fd, text, error)) return false;
  SectionSpan span = FindErrorDetailSection(text);
  if (span.begin == std::string::npos) return true;
  return ReplaceErrorDetail(fd, text, span, "");
}
