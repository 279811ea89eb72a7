// The daily and per-account message logs (layouts in message_log.h).
// Used by the link threads, the inbound threads, the web interface and the
// multimedia centre.
#include "shared/queue/message_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/unique_fd.h"
#include "codec/gsm_alphabet.h"
#include "codec/mms_values.h"
#include "shared/queue/flush_batch.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kFieldLimit = 1023;       // the fixed part and each attribute
constexpr size_t kContentLimit = 16383;    // content taken from a message
constexpr size_t kUserLineLimit = 2047;    // per-account attributes and line
constexpr unsigned kUserLogWaitMs = 120000;  // for the other service to let go of an account's log

SYSTEMTIME Now() { return GetLocalSystemTime(); }

// Length of the UTF-8 sequence starting with byte c (1 for anything else).
size_t SequenceLength(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Appends text to out while out stays within limit, never splitting a UTF-8
// sequence or an escape; true when all of it went in. With escapeBreaks, CR
// and LF go in as "\r" and "\n".
bool AppendWithin(std::string& out, std::string_view text, size_t limit, bool escapeBreaks) {
  for (size_t i = 0; i < text.size();) {
    std::string_view unit;
    if (escapeBreaks && (text[i] == '\r' || text[i] == '\n')) {
      unit = text[i] == '\r' ? "\\r" : "\\n";
      ++i;
    } else {
      size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
      if (i + n > text.size()) n = 1;
      unit = text.substr(i, n);
      i += n;
    }
    if (out.size() + unit.size() > limit) return false;
    out.append(unit);
  }
  return true;
}

// "name" + value, the item cut at limit characters.
std::string Attribute(std::string_view name, std::string_view value, bool escapeBreaks = true,
                      size_t limit = kFieldLimit) {
  std::string a;
  AppendWithin(a, name, limit, false);
  AppendWithin(a, value, limit, escapeBreaks);
  return a;
}

std::string HexAttribute(const char* name, unsigned value) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%X", name, value);
  return buf;
}

// "%u-%02u-%02u %02u:%02u:%02u" without a format walk: every line of the logs starts so.
std::string DateTimePrefix(const SYSTEMTIME& t) {
  std::string out;
  out.reserve(160);  // the rest of a typical line follows
  AppendZeroPadded(out, t.wYear, 1);
  for (const auto& [sep, value] : {std::pair{'-', t.wMonth}, {'-', t.wDay}, {' ', t.wHour}, {':', t.wMinute},
                                   {':', t.wSecond}}) {
    out += sep;
    AppendZeroPadded(out, value, 2);
  }
  return out;
}

// Date and the comma-separated fields, cut at the field limit.
std::string FixedPart(const SYSTEMTIME& t, std::initializer_list<std::string_view> fields, size_t limit = kFieldLimit) {
  std::string line = DateTimePrefix(t);
  for (std::string_view f : fields) {
    if (!AppendWithin(line, ",", limit, false)) break;
    if (!AppendWithin(line, f, limit, true)) break;
  }
  return line;
}

void AppendAttributes(std::string& line, const std::vector<std::string>& items) {
  bool first = true;
  for (const std::string& item : items) {
    line += first ? ',' : ';';
    line += item;
    first = false;
  }
}

// Content attributes of the outbound and inbound logs: binary content in the
// GSM 7-bit or UCS-2 coding is shown as readable text.
void ContentAttributes(std::vector<std::string>& items, const LoggedContent& c) {
  std::string_view raw = c.content.substr(0, kContentLimit);
  std::string text(raw);
  bool binary = c.binary;
  if (binary && IsGSM7BitDCS(c.dcs)) {
    text = UnpackGSM7HexToUTF8(raw, static_cast<unsigned>((c.udh.size() / 2) % 7));
    binary = false;
  } else if (binary && IsUCS2DCS(c.dcs)) {
    text = UCS2HexToUTF8(raw);
    binary = false;
  }
  if (binary) items.push_back("Binary=1");
  if (c.pid != 0) items.push_back(HexAttribute("PID=", c.pid));
  if (c.dcs != 0) items.push_back(HexAttribute("DCS=", c.dcs));
  if (!c.udh.empty()) items.push_back(Attribute("UDH=", c.udh));
  if (text.empty()) return;
  if (binary) {
    items.push_back(Attribute("Data=", text));
  } else {
    std::string a = "Text=\"";
    if (AppendWithin(a, text, kFieldLimit, true)) AppendWithin(a, "\"", kFieldLimit, false);
    items.push_back(std::move(a));
  }
}

// ---- Daily logs ----------------------------------------------------------------------------------

struct DailyLog {
  DailyLog(const char* p, std::string (*d)() = &GetLogDirectory) : prefix(p), directory(d) {}
  const char* prefix;
  std::string (*directory)();
  std::mutex lock;  // guards fd and the date
  UniqueFd fd;
  int year = 0, month = 0, day = 0;

  // Called with lock held: the file of the date t, opened when needed. A file
  // that could not be opened is tried again at the next line.
  bool EnsureOpen(const SYSTEMTIME& t) {
    if (fd && (year != t.wYear || month != t.wMonth || day != t.wDay)) fd.reset();
    if (fd) return true;
    char name[64];
    snprintf(name, sizeof name, "%s%04u%02u%02u.LOG", prefix, t.wYear, t.wMonth, t.wDay);
    fd.reset(open((directory() + name).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    year = t.wYear;
    month = t.wMonth;
    day = t.wDay;
    return fd.valid();
  }

  void Write(const SYSTEMTIME& t, std::string line, bool flush, bool echo) {
    line += "\r\n";
    WriteLines(t, line, flush);
    if (echo) fwrite(line.data(), 1, line.size(), stdout);
  }

  // Whole lines, each ended, of the date t in one write.
  void WriteLines(const SYSTEMTIME& t, std::string_view lines, bool flush) {
    std::lock_guard<std::mutex> hold(lock);
    if (EnsureOpen(t)) {
      if (write(fd.get(), lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) && flush)
        fdatasync(fd.get());
    }
  }

  int Open() {
    std::lock_guard<std::mutex> hold(lock);
    return EnsureOpen(Now()) ? 1 : 0;
  }

  void Close() {
    std::lock_guard<std::mutex> hold(lock);
    fd.reset();
  }
};

DailyLog g_outLog{"SMSOUT-"};
DailyLog g_inLog{"SMSIN-"};
DailyLog g_webLog{"SMSWEB-"};
DailyLog g_mmsLog{"PAVO-", &GetPavoLogDirectory};
std::atomic<bool> g_mmsLogEcho{false};

bool IsLocalSystem(std::string_view account) { return TextEqualsNoCase(account, "localsystem"); }

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

// Lines of one log gathered over a read loop's batch, each with its date:
// written together when the batch ends, a run of one day's lines at a time.
struct BatchLines {
  struct Run {
    std::string key;  // the account of a user log line
    SYSTEMTIME day;
    std::string text;  // CR LF ended lines
  };
  std::vector<Run> runs;

  void Add(std::string_view key, const SYSTEMTIME& t, std::string_view line) {
    auto run = std::find_if(runs.begin(), runs.end(),
                            [&](const Run& r) { return SameDay(r.day, t) && r.key == key; });  // folders keep the name's case
    if (run == runs.end()) run = runs.insert(runs.end(), Run{std::string(key), t, {}});
    run->text.append(line);
    run->text += "\r\n";
  }
};

bool AppendUserLogText(std::string_view account, const SYSTEMTIME& day, std::string_view text, unsigned waitMs);

struct BatchUserLog : flush_batch::Carried, BatchLines {
  void Run() override {
    // Dropped when the other service holds the file too long, as for every log line.
    for (const auto& run : runs) (void)AppendUserLogText(run.key, run.day, run.text, kUserLogWaitMs);
  }
};

struct BatchWebLog : flush_batch::Carried, BatchLines {
  void Run() override {
    for (const auto& run : runs) g_webLog.WriteLines(run.day, run.text, false);
  }
};

// Appends the CR LF ended lines to the account's log of that day under an
// flock on the file (it keeps lines of all threads and both services apart).
bool AppendUserLogText(std::string_view account, const SYSTEMTIME& day, std::string_view text, unsigned waitMs) {
  if (account.empty() || IsLocalSystem(account)) return false;
  char name[64];
  snprintf(name, sizeof name, "SMS-%04d%02d%02d.LOG", day.wYear, day.wMonth, day.wDay);
  LockedFile fd = LockFileWithRetry(GetUsersDirectory(account) + name, O_RDWR | O_CREAT | O_APPEND, 0666, LOCK_EX,
                                    waitMs);
  if (!fd) return false;
  return write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

// ---- Line builders ------------------------------------------------------------------------------------

std::string FormatSMSOutLogLine(const SYSTEMTIME& now, std::string_view fileName, std::string_view submitter,
                                std::string_view recipient, std::string_view status, const LoggedContent& content,
                                std::string_view submitUser, std::string_view smscMsgId, std::string_view sender,
                                bool excludeDetails) {
  std::string line = FixedPart(now, {fileName, submitter, recipient, status});
  std::vector<std::string> items;
  if (!submitUser.empty()) items.push_back(Attribute("SubmitUser=", submitUser));
  if (!sender.empty()) items.push_back(Attribute("Sender=", sender));
  if (!smscMsgId.empty()) items.push_back(Attribute("SMSCMsgId=", smscMsgId));
  if (!excludeDetails) ContentAttributes(items, content);
  AppendAttributes(line, items);
  return line;
}

std::string FormatSMSInLogLine(const SYSTEMTIME& now, std::string_view sender, std::string_view link,
                               std::string_view recipient, const LoggedContent& content,
                               std::string_view smscReceiptMsgId, std::string_view smscReceiptMsgIdOrig,
                               bool excludeDetails) {
  std::string line = FixedPart(now, {sender, link});
  std::vector<std::string> items;
  if (!excludeDetails) ContentAttributes(items, content);
  if (!recipient.empty()) items.push_back(Attribute("Recip=", recipient));
  if (!smscReceiptMsgId.empty()) items.push_back(Attribute("SMSCReceiptMsgId=", smscReceiptMsgId));
  if (!smscReceiptMsgIdOrig.empty()) items.push_back(Attribute("SMSCReceiptMsgIdOrig=", smscReceiptMsgIdOrig));
  AppendAttributes(line, items);
  return line;
}

std::string FormatSMSWebLogLine(const SYSTEMTIME& now, std::string_view client, std::string_view account,
                                std::string_view item, std::string_view kind) {
  return FixedPart(now, {client, account, item, kind});
}

std::string FormatUserLogLine(const SYSTEMTIME& now, const UserLogEntry& e, const UserLogOptions& options) {
  std::string line =
      FixedPart(now, {e.account, e.event, e.recipient, e.client, e.fileName, e.kind}, kUserLineLimit);
  std::vector<std::string> items;
  if (options.senderAttribute && !e.sender.empty()) items.push_back(Attribute("Sender=", e.sender, true, kUserLineLimit));
  if (!options.excludeDetails) {
    const LoggedContent& c = e.content;
    if (c.binary) items.push_back("Binary=1");
    if (c.pid != 0) items.push_back(HexAttribute("PID=", c.pid));
    if (c.dcs != 0) items.push_back(HexAttribute("DCS=", c.dcs));
    if (!c.udh.empty()) items.push_back(Attribute("UDH=", c.udh, true, kUserLineLimit));
    if (!c.content.empty())
      items.push_back(Attribute(c.binary ? "Data=" : "Text=", c.content.substr(0, kContentLimit), true, kUserLineLimit));
  }
  // The attribute part, and the whole line, stay within the limit.
  std::string attributes;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!AppendWithin(attributes, i == 0 ? "," : ";", kUserLineLimit, false)) break;
    if (!AppendWithin(attributes, items[i], kUserLineLimit, false)) break;
  }
  AppendWithin(line, attributes, kUserLineLimit, false);
  return line;
}

std::string FormatMMSLogLine(const SYSTEMTIME& now, std::string_view event, std::string_view text1,
                             std::string_view text2, std::string_view text3, std::string_view text4,
                             std::string_view text5, uint64_t size) {
  std::string line = DateTimePrefix(now);
  for (std::string_view text : {event, text1, text2, text3, text4, text5}) {
    line += ',';
    // A text from a phone, a mail or a provider may hold line breaks: each
    // control character becomes a blank, so one event stays one line.
    AppendOneLine(line, text.substr(0, Utf8CutLength(text, kFieldLimit)));
  }
  if (size != 0) line += "," + std::to_string(size);
  return line;
}

// ---- Writers -------------------------------------------------------------------------------------------

int WriteSMSOutLog(std::string_view fileName, std::string_view submitter, std::string_view recipient,
                   std::string_view status, bool binary, uint8_t pid, uint8_t dcs, std::string_view udh,
                   std::string_view content, std::string_view submitUser, std::string_view smscMsgId,
                   std::string_view sender) {
  const TarskSettings& s = TarskStartSettings();
  if (s.disableOutLog) return 0;
  SYSTEMTIME now = Now();
  std::string line = FormatSMSOutLogLine(now, fileName, submitter, recipient, status, {binary, pid, dcs, udh, content},
                                         submitUser, smscMsgId, sender, s.excludeSmsDetailsFromLog);
  g_outLog.Write(now, std::move(line), s.flushOutLog, s.debug);
  return 0;
}

int WriteSMSInLog(std::string_view sender, std::string_view link, std::string_view recipient, bool binary,
                  uint8_t pid, uint8_t dcs, std::string_view udh, std::string_view content,
                  std::string_view smscReceiptMsgId, std::string_view smscReceiptMsgIdOrig) {
  const TarskSettings& s = TarskStartSettings();
  if (s.disableInLog) return 0;
  SYSTEMTIME now = Now();
  std::string line = FormatSMSInLogLine(now, sender, link, recipient, {binary, pid, dcs, udh, content},
                                        smscReceiptMsgId, smscReceiptMsgIdOrig, s.excludeSmsDetailsFromLog);
  g_inLog.Write(now, std::move(line), false, s.debug);
  return 0;
}

void WriteSMSWebLog(std::string_view client, std::string_view account, std::string_view item, std::string_view kind) {
  const TarskSettings& s = TarskStartSettings();
  if (s.disableWebLog) return;
  SYSTEMTIME now = Now();
  std::string line = FormatSMSWebLogLine(now, client, account, item, kind);
  if (!flush_batch::Deferring()) {
    g_webLog.Write(now, std::move(line), false, s.debug);
    return;
  }
  // Inside a read loop's batch: written with the batch's other lines before any answer.
  flush_batch::CarriedWork<BatchWebLog>().Add({}, now, line);
  if (s.debug) {
    line += "\r\n";
    fwrite(line.data(), 1, line.size(), stdout);
  }
}

void WriteUserSMSLog(std::string_view account, std::string_view event, std::string_view recipient,
                     std::string_view client, std::string_view fileName, std::string_view kind, bool binary,
                     uint8_t pid, uint8_t dcs, std::string_view udh, std::string_view content,
                     std::string_view sender) {
  const TarskSettings& s = TarskStartSettings();
  if (s.disableUserLog || account.empty() || IsLocalSystem(account)) return;
  SYSTEMTIME now = Now();
  UserLogEntry e{account, event, recipient, client, fileName, kind, {binary, pid, dcs, udh, content}, sender};
  std::string line = FormatUserLogLine(now, e, {true, s.excludeSmsDetailsFromLog});
  // Inside a read loop's batch: one append per account file for the whole batch, before any answer.
  if (flush_batch::Deferring()) {
    flush_batch::CarriedWork<BatchUserLog>().Add(account, now, line);
    return;
  }
  // Dropped when the other service holds the file too long, as for every log line.
  (void)AppendUserLogLine(account, now, line);
}

void WriteUserSMSLog(const UserLogEntry& e, const UserLogOptions& options) {
  if (e.account.empty() || IsLocalSystem(e.account)) return;
  SYSTEMTIME now = Now();
  std::string line = FormatUserLogLine(now, e, options);
  if (flush_batch::Deferring()) {
    flush_batch::CarriedWork<BatchUserLog>().Add(e.account, now, line);
    return;
  }
  // Dropped when the other service holds the file too long, as for every log line.
  (void)AppendUserLogLine(e.account, now, line);
}

bool AppendUserLogLine(std::string_view account, const SYSTEMTIME& now, std::string_view line, unsigned waitMs) {
  std::string text(line);
  text += "\r\n";
  return AppendUserLogText(account, now, text, waitMs);
}

int OpenSMSOutLog() { return g_outLog.Open(); }
int OpenSMSInLog() { return g_inLog.Open(); }
int OpenSMSWebLog() { return g_webLog.Open(); }
void CloseSMSOutLog() { g_outLog.Close(); }
void CloseSMSInLog() { g_inLog.Close(); }
void CloseSMSWebLog() { g_webLog.Close(); }

int OpenMMSLog(bool echo) {
  g_mmsLogEcho.store(echo);
  return g_mmsLog.Open();
}

void CloseMMSLog() { g_mmsLog.Close(); }

namespace {

struct KeptMMSLines {
  int depth = 0;
  BatchLines lines;
};
thread_local KeptMMSLines t_keptMMSLines;

}  // namespace

void WriteMMSLog(std::string_view event, std::string_view text1, std::string_view text2, std::string_view text3,
                 std::string_view text4, std::string_view text5, uint64_t size) {
  SYSTEMTIME now = Now();
  std::string line = FormatMMSLogLine(now, event, text1, text2, text3, text4, text5, size);
  if (t_keptMMSLines.depth > 0) {
    t_keptMMSLines.lines.Add({}, now, line);
    return;
  }
  g_mmsLog.Write(now, std::move(line), false, g_mmsLogEcho.load());
}

MMSLogLineBatch::MMSLogLineBatch() { ++t_keptMMSLines.depth; }

MMSLogLineBatch::~MMSLogLineBatch() {
  if (--t_keptMMSLines.depth > 0) return;
  std::vector<BatchLines::Run> runs = std::move(t_keptMMSLines.lines.runs);
  t_keptMMSLines.lines.runs.clear();
  const bool echo = g_mmsLogEcho.load();
  for (const BatchLines::Run& run : runs) {
    g_mmsLog.WriteLines(run.day, run.text, false);
    if (echo) fwrite(run.text.data(), 1, run.text.size(), stdout);
  }
}
