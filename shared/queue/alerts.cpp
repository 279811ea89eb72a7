// Alert mails, event-log reports, link and route error files, statistics
// sums and the centre's users folder. Used by the gateway's threads, the
// centre, the status pages and the configuration program.
#include "shared/queue/alerts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "codec/mms_values.h"
#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "platform/file_publish.h"
#include "shared/queue/counter_file.h"
#include "shared/frame/date_texts.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// The event-log text is cut to 1023 bytes, and an error file is read only up to 250 bytes.
constexpr size_t kEventTextLimit = 1023;
constexpr size_t kErrorTextLimit = 250;

// Every line break of the text as CR LF, as mail lines must end.
std::string WithCRLF(std::string_view text) {
  // CR, LF and CR LF each become one CR LF, so "a\nb\r\nc\rd" becomes "a\r\nb\r\nc\r\nd". LF
  // followed by CR counts as two breaks.
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

void ReportEvent(int type, std::string_view text) {
  // The text is cut to the event limit. A failed append is reported on standard error with errno
  // in hex.
  std::string t(text.substr(0, kEventTextLimit));
  if (EventLogAppend(GetProgramDataDirectory(), type, t) == 0)
    fprintf(stderr, "Error %X from ReportEvent\r\n", static_cast<unsigned>(errno));
}

// Reads up to limit bytes, retrying on EINTR and stopping at end of file or on an error. The
// result is shrunk to what was read, and a missing file gives an empty string.
std::string ReadFirstBytes(const std::string& path, size_t limit) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    ssize_t n = read(fd.get(), out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// Sums slots first down to first - count + 1 (not below slot 0) of a file.
struct CounterReader {
  std::array<uint32_t, kCounterSlots> slots{};
  // Always returns true. The slots start at zero before the decoded bytes are applied.
  bool Load(const std::string& path) {
    std::string bytes = ReadFirstBytes(path, kCounterFileBytes);
    DecodeCounterBlock(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                       slots);
    return true;
  }
  uint32_t Sum(int first, int count) const {
    uint64_t sum = 0;
    // Counts down from first and stops at slot 0. With first 2 and count 7, only slots 2, 1 and 0
    // are added. The sum is kept in 64 bits and cut to 32 on return.
    for (int s = first; s >= 0 && s > first - count; --s) sum += slots[static_cast<size_t>(s)];
    return static_cast<uint32_t>(sum);
  }
};

}  // namespace

// ---- Alert mails ------------------------------------------------------------------------------

std::string DefaultAlertSender() {
  std::string host = pavo::DomainName();
  if (host.empty()) host = pavo::HostName();
  if (host.empty()) host = "localhost";
  return "alerts@" + host;
}

std::string FormatAlertMail(int level, std::string_view text, std::string_view recipient, std::string_view sender) {
  // Every level other than information and error is worded "Warning".
  const char* word = level == kAlertInformation ? "Information" : level == kAlertError ? "ERROR" : "Warning";
  std::string mail;
  mail.append("To: ").append(recipient).append("\r\n");
  mail.append("X-PAVO-RCPT-TO: ").append(recipient).append("\r\n");
  mail.append("Date: ").append(FormatRFC822Date()).append("\r\n");
  mail.append("From: ").append(sender).append("\r\n");
  mail.append("Subject:  QivSMS Alert - ").append(word).append("\r\n");
  mail.append("\r\n");
  // The body's line breaks become CR LF and a final CR LF is added, followed by a line with the
  // date and time.
  mail.append(WithCRLF(text)).append("\r\n");
  mail.append(FormatLongDate()).append(" @ ").append(FormatShortTime()).append("\r\n");
  return mail;
}

std::string SendAlertEMail(int level, std::string_view text) {
  std::string recipient = tarsk::AlertEMailRecip();
  if (recipient.empty()) return {};
  // A level outside the three known ones is always sent.
  const bool wanted = level == kAlertInformation ? tarsk::AlertEMailSendInfo()
                      : level == kAlertWarning   ? tarsk::AlertEMailSendWarning()
                      : level == kAlertError     ? tarsk::AlertEMailSendError()
                                                 : true;
  if (!wanted) return {};
  std::string sender = tarsk::AlertEMailSender();
  if (sender.empty()) sender = DefaultAlertSender();

  return SpoolMailFile(FormatAlertMail(level, text, recipient, sender));
}

std::string SpoolMailFile(std::string_view text, FlushTicket* ticket) { return SpoolMailFileIn("PAVOOUT", text, ticket); }

std::string SpoolMailFile(std::string_view text, FlushTicket* ticket, std::string_view nameWish) {
  return SpoolMailFileIn("PAVOOUT", text, ticket, nameWish);
}

std::string SpoolMailFileIn(std::string_view folder, std::string_view text, FlushTicket* ticket,
                            std::string_view nameWish) {
  std::string spool = GetProgramDataDirectory() + std::string(folder) + "/";
  MakeFolderIfMissing(spool);
  // A wished name is used only when it contains no '/', so the file stays in the spool folder. If
  // creating, writing or publishing fails, a fresh name is used instead.
  if (!nameWish.empty() && nameWish.find('/') == std::string_view::npos) {
    PendingFile wished = CreateNamedFile(spool + std::string(nameWish));
    if (wished && wished.Write(text) && wished.Publish()) {
      if (ticket != nullptr) *ticket = wished.ticket();
      return wished.path();
    }
  }
  // Without a wish the file gets a queue name. After a failed wish it gets a unique name, so no
  // existing mail is replaced.
  PendingFile mail = nameWish.empty() ? CreateQueueFile(spool, "RFC") : CreateUniqueFile(spool, "RFC");
  if (!mail) return {};
  // The ticket is filled only when the mail was written and published.
  if (!mail.Write(text) || !mail.Publish()) return {};
  if (ticket != nullptr) *ticket = mail.ticket();
  return mail.path();
}

std::string FormatTwoWayMail(const TwoWayMail& mail) {
  std::string text = "From: " + OneLine(mail.from) + "\r\n";
  for (const auto& [header, list] : mail.addresses) {
    for (size_t i = 0; i < list.size(); ++i) {
      // The first address follows "Header: " and each later one starts with a blank, so To {a, b}
      // gives "To: a,\r\n b\r\n".
      text += i == 0 ? header + ": " : std::string(" ");
      text += OneLine(list[i]);
      text += i + 1 < list.size() ? ",\r\n" : "\r\n";
    }
  }
  text += "Subject: " + OneLine(mail.subject) + "\r\n";
  text += "Content-type: text/plain; charset=\"utf-8\"\r\n\r\n";
  text += WithCRLF(mail.body);
  // An empty body leaves the text ending in the blank line after the content type, so nothing is
  // added.
  if (!text.ends_with("\r\n")) text += "\r\n";
  return text;
}

// ---- Event log ----------------------------------------------------------------------------------

void WriteEventLog(int type, std::string_view text) {
  // The mail is spooled first, then the event is written.
  SendAlertEMail(type, text);
  ReportEvent(type, text);
}

bool WriteEventLogOnceADay(std::string_view marker, int type, std::string_view text) {
  // The marker's modification time records the local day of the last report.
  std::string path = GetPrivateDataDirectory() + std::string(marker);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    time_t now = time(nullptr);
    struct tm today {}, written {};
    localtime_r(&now, &today);
    localtime_r(&st.st_mtime, &written);
    // The same local year and day of the year means the report was already made today.
    if (today.tm_year == written.tm_year && today.tm_yday == written.tm_yday) return false;
    // A marker from an earlier day is removed so that the exclusive creation below can succeed.
    unlink(path.c_str());
  }
  // Exclusive creation: of two threads reporting at once only one goes on.
  // A marker that cannot be made for another reason does not swallow the
  // report: it is made, as often as it is asked for.
  UniqueFd created(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!created && errno == EEXIST) return false;
  // Only the marker's existence and time matter, so it is closed at once.
  created.reset();
  SendAlertEMail(type, text);
  ReportEvent(type, text);
  return true;
}

void ReportLinkInitResolved(std::string_view link) {
  // Written directly to the event log, without ReportEvent's standard-error notice when the append
  // fails.
  std::string text = "SMSC Interface '" + std::string(link) + "' successfully initiaized.  Error condition resolved.";
  SendAlertEMail(kAlertInformation, text);
  EventLogAppend(GetProgramDataDirectory(), kEventInformation, text.substr(0, kEventTextLimit));
}

void ReportRouteInitResolved(std::string_view route) {
  std::string text = "PAVO Route '" + std::string(route) + "' successfully initiaized.  Error condition resolved.";
  SendAlertEMail(kAlertInformation, text);
  EventLogAppend(GetProgramDataDirectory(), kEventInformation, text.substr(0, kEventTextLimit));
}

// ---- Link and route error files ---------------------------------------------------------------------

std::string LinkErrorFileName(std::string_view link) {
  return GetPrivateDataDirectory() + CounterFileNamePart(link) + ".ERR";
}

namespace {

// States whose file could not be written or deleted, by file path ("" for
// "no error"): this process still goes by them, so a failing primary never
// looks healthy to the backup decision for want of a file.
std::mutex g_unwrittenStatesLock;  // guards g_unwrittenStates
// Maps a file path to the state this process holds for it in memory.
std::map<std::string, std::string> g_unwrittenStates;

// Writes or (empty text) deletes an error file, keeping a state that could
// not be written in memory (see above); tag names the caller in the trace.
void SetErrorFileState(const std::string& path, std::string_view text, const char* tag) {
  // A deletion counts as done when the file was already missing. errno is saved at once, so the
  // trace below names this failure's cause.
  bool written = text.empty() ? unlink(path.c_str()) == 0 || errno == ENOENT : PublishFile(path, text);
  int error = errno;
  std::lock_guard<std::mutex> hold(g_unwrittenStatesLock);
  if (written) {
    g_unwrittenStates.erase(path);
    return;
  }
  // Kept cut to 250 bytes, so a read from memory matches what a read of the file would give.
  g_unwrittenStates[path] = std::string(text.substr(0, kErrorTextLimit));
  WriteDebugLogF(tag, "Error:  %s could not be %s (%s)", path.c_str(), text.empty() ? "deleted" : "written",
                 std::strerror(error));
}

// A state held in memory takes precedence over whatever the file holds.
std::string GetErrorFileState(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(g_unwrittenStatesLock);
    auto unwritten = g_unwrittenStates.find(path);
    if (unwritten != g_unwrittenStates.end()) return unwritten->second;
  }
  return ReadFirstBytes(path, kErrorTextLimit);
}

}  // namespace

void SetLinkErrorState(std::string_view link, std::string_view text) {
  SetErrorFileState(LinkErrorFileName(link), text, "SetLinkErrorState");
}

std::string GetLinkErrorState(std::string_view link) { return GetErrorFileState(LinkErrorFileName(link)); }

std::string RouteErrorFileName(std::string_view route) {
  return GetPrivateDataDirectory() + "PAVOROUTE--" + CounterFileNamePart(route) + ".ERR";
}

void SetRouteErrorState(std::string_view route, std::string_view text) {
  SetErrorFileState(RouteErrorFileName(route), text, "SetRouteErrorState");
}

std::string GetRouteErrorState(std::string_view route) { return GetErrorFileState(RouteErrorFileName(route)); }

void ReportRouteInitError(std::string_view route, std::string_view text) {
  std::string report = "Error initializing PAVO Route '" + std::string(route) + "'.  " + std::string(text);
  // Cut to at most 1023 bytes by Utf8CutLength before it goes to the mail and the event log.
  report.resize(Utf8CutLength(report, kEventTextLimit));
  WriteEventLog(kAlertError, report);
}

// ---- Statistics sums ----------------------------------------------------------------------------------

void ReadCounterSumsAt(time_t now, const std::function<std::string(int year)>& fileOfYear, uint32_t& today,
                       uint32_t& last7, uint32_t& last30) {
  struct tm tmv {};
  localtime_r(&now, &tmv);
  int year = tmv.tm_year + 1900;
  // d - 1 is today's slot. With d = 3, last7 sums slots 2, 1 and 0 of this year, then adds 4 days
  // counted down from the previous year's last slot; last30 adds 27 days from there.
  int d = static_cast<int>(CounterSlot(year, tmv.tm_mon + 1, tmv.tm_mday)) + 1;
  CounterReader r;
  r.Load(fileOfYear(year));
  today = r.slots[static_cast<size_t>(d - 1)];
  last7 = r.Sum(d - 1, 7);
  last30 = r.Sum(d - 1, 30);
  // Only when d < 30 does the 30-day window reach into the previous year, and only when d < 7 does
  // the 7-day window.
  if (d < 30) {
    CounterReader prev;
    prev.Load(fileOfYear(year - 1));
    // The previous year's last slot, from that year's number of days.
    int last = static_cast<int>(CounterDaysInYear(year - 1)) - 1;
    if (d < 7) last7 += prev.Sum(last, 7 - d);
    last30 += prev.Sum(last, 30 - d);
  }
}

void ReadStatisticsCounterAt(time_t now, std::string_view kind, uint32_t& today, uint32_t& last7, uint32_t& last30) {
  today = last7 = last30 = 0;
  std::string stats = GetPrivateDataDirectory() + "STATS/";
  std::string name(kind);
  // A kind containing both "SMS" and "QSIZE" is a gauge: one file without a year, whose slot 0
  // gives all three figures.
  if (name.find("SMS") != std::string::npos && name.find("QSIZE") != std::string::npos) {
    CounterReader r;
    r.Load(stats + name + ".CTR");
    today = last7 = last30 = r.slots[0];
    return;
  }
  ReadCounterSumsAt(now, [&](int year) { return stats + name + "-" + std::to_string(year) + ".CTR"; }, today, last7,
                    last30);
}

void ReadStatisticsCounter(std::string_view kind, uint32_t& today, uint32_t& last7, uint32_t& last30) {
  ReadStatisticsCounterAt(time(nullptr), kind, today, last7, last30);
}

// ---- The centre's users ------------------------------------------------------------------

std::string GetPavoUsersDirectory() {
  std::string dir = pavo::PavoUsersDir();
  // Without a setting the default folder is created; its mkdir result is ignored, so an existing
  // folder is fine.
  if (dir.empty()) {
    dir = GetProgramDataDirectory() + "PAVOUSERS";
    mkdir(dir.c_str(), 0777);
  }
  // A trailing backslash becomes a slash, and a slash is added when none ends the path, so
  // "/data/users" becomes "/data/users/".
  if (dir.back() == '\\') dir.back() = '/';
  if (dir.back() != '/') dir += '/';
  return dir;
}
