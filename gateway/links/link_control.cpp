// Shared pieces of the outbound link threads: auxiliary-thread control, the
// skip queue, long-message lock files, failed-message copies and receipts,
// reject lists, pacing intervals and link-failure reports.
#include "gateway/links/link_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gateway/core/gateway_threads.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/safe_open.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"
#include "smpp/corvale.h"
#include "smpp/status.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharToUpper(text[i]) != CharToUpper(prefix[i])) return false;
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string_view::npos) end = list.size();
    std::string item = Trim(list.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- Auxiliary threads --------------------------------------------------------------

bool StopLinkAuxiliaryThread(LinkThreadControl& control) {
  control.stopRequest.store(1);
  for (int i = 0; i < 150; ++i) {
    if (control.ended.load()) return true;
    usleep(100 * 1000);
  }
  return control.ended.load() != 0;
}

// ---- Skip queue ----------------------------------------------------------------------

void SkipQueue::ResetSeen() {
  for (Entry& e : entries_) e.seen = false;
}

void SkipQueue::Add(std::string_view path, bool oldRoutingLogic) {
  if (oldRoutingLogic || path.size() > kMaxPath) return;
  if (capacity_ == 0 || entries_.size() + 1 > capacity_) {
    capacity_ += kStep;
    entries_.reserve(capacity_);
    WriteDebugLogF("SkipQAdd", "Debug:  SkipQSize = %zu, SkipQCount = %zu", capacity_, entries_.size());
  }
  entries_.push_back({true, std::string(path)});
}

bool SkipQueue::Find(std::string_view path) {
  if (path.size() > kMaxPath) return false;
  auto end = entries_.begin() + static_cast<long>(sorted_);
  auto it = std::lower_bound(entries_.begin(), end, path,
                             [](const Entry& e, std::string_view p) { return e.name < p; });
  if (it == end || it->name != path) return false;
  it->seen = true;
  return true;
}

void SkipQueue::Clean() {
  std::erase_if(entries_, [](const Entry& e) { return !e.seen; });
  if (sorted_ > entries_.size()) sorted_ = entries_.size();
  if (entries_.size() + kStep < capacity_) {
    capacity_ = entries_.size() + kStep;
    entries_.shrink_to_fit();
    entries_.reserve(capacity_);
    WriteDebugLogF("SkipQClean", "Debug:  SkipQSize = %zu, SkipQCount = %zu", capacity_, entries_.size());
  }
}

void SkipQueue::Sort() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  sorted_ = entries_.size();
}

void SkipQueue::Free() {
  WriteDebugLog("SkipQFree", "Enter");
  entries_.clear();
  entries_.shrink_to_fit();
  sorted_ = 0;
  capacity_ = 0;
  WriteDebugLog("SkipQFree", "Exit");
}

// ---- Long-message lock files ------------------------------------------------------------

std::string SARGroupName(std::string_view fileName) {
  if (!StartsWithNoCase(fileName, "SAR-")) return {};
  // The group is everything before "-<total>-<seq>.<ext>": cutting from the
  // end keeps a sender or prefix that holds "-" inside one group.
  size_t dot = fileName.rfind('.');
  std::string_view stem = fileName.substr(0, dot == std::string_view::npos ? fileName.size() : dot);
  size_t seqDash = stem.rfind('-');
  if (seqDash != std::string_view::npos && seqDash > 4) {
    size_t totalDash = stem.rfind('-', seqDash - 1);
    if (totalDash != std::string_view::npos && totalDash > 4 && AllDigits(stem.substr(seqDash + 1)) &&
        AllDigits(stem.substr(totalDash + 1, seqDash - totalDash - 1))) {
      size_t refDash = stem.rfind('-', totalDash - 1);
      if (refDash != std::string_view::npos && refDash >= 4) return std::string(stem.substr(0, totalDash));
    }
  }
  // Any other shape: cut before the second "-" after "SAR-".
  size_t first = fileName.find('-', 4);
  if (first == std::string_view::npos) return {};
  size_t second = fileName.find('-', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(fileName.substr(0, second));
}

std::string QueueDirectoryOf(std::string_view account) {
  std::string root = GetQDirectory("", 0, nullptr);
  if (account.empty()) return root;
  return root + std::string(account) + "/";
}

namespace {

std::string ReadLockContent(int fd) {
  char buf[500] = {};
  ssize_t n = pread(fd, buf, 499, 0);
  if (n <= 0) return {};
  return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

bool WriteLockContent(int fd, const std::string& text) {
  std::string bytes = text;
  bytes.push_back('\0');
  return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// The descriptor still names the file at path (a releaser may have deleted
// the lock file between our open and our lock).
bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// A link or FIFO planted under the lock's name is removed, never opened.
UniqueFd OpenLock(const std::string& path) { return OpenOrCreateRegularFile(path); }

}  // namespace

bool AcquireSARLock(std::string_view fileName, std::string_view account, std::string_view link, UniqueFd& lock) {
  lock.reset();
  if (!StartsWithNoCase(fileName, "SAR-")) return true;
  if (IsYes(SMSIniGetString("TARSK", "DisableLongMessageSMSCCheck", ""))) return true;
  std::string group = SARGroupName(fileName);
  if (group.empty()) return true;
  std::string path = QueueDirectoryOf(account) + group + ".LCK";
  std::string linkName(link);
  std::string pending = "Pending:" + linkName;

  // Claim: an exclusive lock serialises claims; it cannot be had while any
  // thread holds its shared lock to send a segment (then go straight on).
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd = OpenLock(path);
    if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) break;
    if (!SameFile(fd.get(), path)) continue;
    std::string content = ReadLockContent(fd.get());
    if (!content.empty() && (EqualNoCase(content, linkName) || EqualNoCase(content, pending))) break;
    if (!content.empty() && !StartsWithNoCase(content, "Pending:")) return false;  // another link's group
    WriteLockContent(fd.get(), pending);
    break;
  }

  // Hold: a shared lock kept while the segment is being sent.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd = OpenLock(path);
    if (!fd) return false;
    bool locked = false;
    for (int i = 0; i < 200 && !locked; ++i) {  // a claim holds the exclusive lock for microseconds
      locked = flock(fd.get(), LOCK_SH | LOCK_NB) == 0;
      if (!locked) usleep(5000);
    }
    if (!locked) return false;
    if (!SameFile(fd.get(), path)) continue;
    std::string content = ReadLockContent(fd.get());
    if (content.empty() || EqualNoCase(content, linkName) || EqualNoCase(content, pending)) {
      lock = std::move(fd);
      return true;
    }
    return false;
  }
  return false;
}

void ReleaseSARLock(std::string_view fileName, std::string_view account, std::string_view link, bool failed,
                    UniqueFd& lock) {
  if (!lock) return;
  if (!failed) {
    std::string content = ReadLockContent(lock.get());
    if (content.empty() || StartsWithNoCase(content, "Pending:")) WriteLockContent(lock.get(), std::string(link));
  }
  lock.reset();
  RemoveSARLockIfDone(fileName, account);
}

void RemoveSARLockIfDone(std::string_view fileName, std::string_view account) {
  std::string group = SARGroupName(fileName);
  if (group.empty()) return;
  std::string directory = QueueDirectoryOf(account);
  std::string pattern = group + "-*.REQ";
  bool any = false;
  if (DIR* d = opendir(directory.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (MatchFilePattern(pattern, e->d_name)) {
        any = true;
        break;
      }
    }
    closedir(d);
  }
  // A thread holding its shared lock keeps the file.
  if (!any) DeleteIfUnheld(directory + group + ".LCK");
}

// ---- Failed messages ---------------------------------------------------------------------

std::string FailedCopyPath(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ERR";
  return path.substr(0, dot) + ".ERR";
}

bool SaveFailedMessageCopy(int fd, const std::string& path) {
  std::string days = SMSIniGetString("TARSK", "ErrorQRetainDays", "");
  if (!days.empty() && days[0] == '0' && atoi(days.c_str()) == 0) return false;
  std::string copyPath = FailedCopyPath(path);
  UniqueFd copy = CreateFileAfresh(copyPath);  // never written through a name that was there
  if (!copy) return false;
  off_t saved = lseek(fd, 0, SEEK_CUR);
  off_t offset = 0;
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (pwrite(copy.get(), buf, static_cast<size_t>(n), offset) != n) {
      ok = false;
      break;
    }
    offset += n;
  }
  if (ok && ftruncate(copy.get(), offset) != 0) ok = false;
  if (saved >= 0) lseek(fd, saved, SEEK_SET);
  return ok;
}

namespace {

// Cut after n UTF-8 characters.
std::string_view FirstCharacters(std::string_view text, size_t n) {
  size_t i = 0;
  size_t chars = 0;
  while (i < text.size() && chars < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    i += len;
    ++chars;
  }
  return text.substr(0, i);
}

std::string ShortDate(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min);
  return buf;
}

std::string CutField(std::string_view value, size_t fieldSize) {
  return std::string(value.substr(0, Utf8CutLength(value, fieldSize - 1)));
}

}  // namespace

std::string FormatFailureReceiptText(std::string_view id, time_t submitTime, time_t now, int failureCode,
                                     std::string_view data) {
  char err[16];
  snprintf(err, sizeof err, "%03X", static_cast<unsigned>(failureCode) & 0xFFFu);
  std::string text = "id:" + std::string(id) + " sub:001 dlvrd:000 submit date:" + ShortDate(submitTime) +
                     " done date:" + ShortDate(now) + " stat:REJECTD err:" + err + " text:";
  text += FirstCharacters(data, 19);
  return text;
}

std::string WriteFailureReceipt(const std::string& path, std::string_view link, std::string_view submitUser,
                                std::string_view sender, std::string_view phoneNumber, int failureCode,
                                std::string_view data) {
  std::string fileName = GetFileNamePart(path);
  std::string id = fileName.substr(0, fileName.rfind('.'));
  std::string text = FormatFailureReceiptText(id, FileCreationTime(path), time(nullptr), failureCode, data);

  SMSMessageWriter w(MessageSection::Inbound);
  if (!link.empty()) w.Add("ModemName", CutField(link, sizeof(SMSMessageRecord::ModemName)));
  if (!submitUser.empty()) w.Add("RouteToLocalUser", CutField(submitUser, sizeof(SMSMessageRecord::RouteToLocalUser)));
  w.Add("Sender", CutField(phoneNumber, sizeof(SMSMessageRecord::Sender)));
  w.Add("PhoneNumber", CutField(sender, sizeof(SMSMessageRecord::PhoneNumber)));
  w.Add("Data", text);
  w.Add("Binary", "0");
  w.Add("ReceiptFailed", "Yes");
  w.Add("ReceiptMessageId", CutField(id, sizeof(SMSMessageRecord::ReceiptMessageId)));
  if (!w.ok()) return {};

  PendingFile receipt = CreateQueueFile(GetSmsInBucketDirectory(), "REC");
  if (!receipt || !receipt.Write(w.text()) || !receipt.Publish()) {
    if (receipt) receipt.Abandon();
    WriteDebugLogF("WriteFailureReceipt", "Error:  failure receipt for %s could not be written", fileName.c_str());
    return {};
  }
  std::string receiptPath = receipt.path();
  receipt = PendingFile();  // closes it
  AddStatisticsCounter(kCounterSMSInQSize, 1);
  WriteSMSInLog(phoneNumber, link, sender, false, 0, 0, {}, text, id, id);
  if (GetSmsAccountingSettings().extended) {
    AccountingMessage m;
    m.type = "SMSIN";
    m.account = std::string(submitUser);
    m.recipient = std::string(sender);
    m.sender = std::string(phoneNumber);
    m.content = text;
    m.messageId = GetFileNamePart(receiptPath);
    m.smscReceiptMessageId = id;
    m.linkName = std::string(link);
    SMSAccountingCallback(m);
  }
  InboundWakeEvents[1].Signal();
  return receiptPath;
}

// ---- Reject codes and pacing -----------------------------------------------------------------

bool SMPPCodeInList(std::string_view list, int code) {
  char hex[16];
  snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
  for (const std::string& raw : SplitList(list)) {
    std::string_view item = raw;
    if (EqualNoCase(item, "All")) {
      // Everything but the SMSC's requests to wait and the library's own link failures.
      if (code != ESME_RMSGQFUL && code != ESME_RTHROTTLED && code != SMPP_ERR_NO_CONNECTION && code != SMPP_ERR_SEND &&
          code != SMPP_ERR_TIMEOUT) {
        return true;
      }
      continue;
    }
    if (StartsWithNoCase(item, "0x")) item.remove_prefix(2);
    while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
    if (EqualNoCase(item, hex)) return true;
  }
  return false;
}

bool DecimalCodeInList(std::string_view list, int code) {
  std::string dec = std::to_string(static_cast<unsigned>(code));
  for (const std::string& item : SplitList(list)) {
    if (EqualNoCase(item, "All")) {
      if (code != -1 && code != -2 && code != -3) return true;
      continue;
    }
    if (EqualNoCase(item, dec)) return true;
  }
  return false;
}

int IsSMPPRejectErrorCode(int code) {
  return SMPPCodeInList(SMSIniGetString("TARSK", "SMPPRejectErrorCodes", ""), code) ? 1 : 0;
}
int IsUCPRejectErrorCode(int code) {
  return DecimalCodeInList(SMSIniGetString("TARSK", "UCPRejectErrorCodes", ""), code) ? 1 : 0;
}
int IsCIMDRejectErrorCode(int code) {
  return DecimalCodeInList(SMSIniGetString("TARSK", "CIMDRejectErrorCodes", ""), code) ? 1 : 0;
}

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
  if (s == 0) s = 1;
  return static_cast<uint32_t>(std::min<uint64_t>(s * 1000 / n, UINT32_MAX));
}

uint32_t GetSMSCSendInterval(std::string_view link) {
  std::string section = ConnectionSectionName(std::string(link));
  return ParseSMSCSendLimit(SMSIniGetString(section.c_str(), "SMSCSendLimit", ""));
}

// ---- Link failure reports ----------------------------------------------------------------------

void ReportLinkInitFailure(std::string_view link) {
  std::string text = "Error initializing SMSC Interface '" + std::string(link) + "'.  Interface is not available.";
  WriteEventLog(kAlertError, text);
}

void ReportLinkConnectFailure(std::string_view link, std::string_view text, const char* tag, bool setErrorState) {
  WriteSMSOutLog("System", "", link, text);
  WriteDebugLog(tag, std::string(text).c_str());
  if (setErrorState) SetLinkErrorState(link, text);
}
