// The message logs: daily SMSOUT-, SMSIN- and SMSWEB-yyyymmdd.LOG in the log
// directory, the centre's PAVO-yyyymmdd.LOG in its own log directory, and
// the per-account SMS-yyyymmdd.LOG that the gateway and the multimedia
// centre both append to. One line per event, CR LF ended; any thread may
// write.
//
// Line layouts (date and time "%u-%02u-%02u %02u:%02u:%02u", local):
//   out:  date,file or "System",submitter,recipient or link,status[,attributes]
//   in:   date,sender,link[,attributes]
//   web:  date,client,account,item,kind
//   user: date,account,event,recipient,client or sender,file,kind[,attributes]
//   centre (MMSLog): date,event,five texts[,size when not 0]
// Attributes are name=value items joined by ";". A line break inside a text
// is written as "\r" / "\n", so every event stays one line; in the centre's
// log every control character of a text is written as a blank. Web and user log
// lines written inside a read loop's batch (shared/queue/flush_batch.h) go out
// together before the batch's wait, one write per file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/frame/system_time.h"

// The [TARSK] keys Disable*Log, FlushOutLog, ExcludeSmsDetailsFromLog and
// Debug (echo of the out, in and web lines on standard output) are read from
// the process's start settings (shared/settings/tarsk_settings.h).

// The content of a message as the logs show it. Absent texts are empty.
struct LoggedContent {
  bool binary = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string_view udh;
  std::string_view content;
};

// ---- Line builders (without the CR LF) ------------------------------------------------------
std::string FormatSMSOutLogLine(const SYSTEMTIME& now, std::string_view fileName, std::string_view submitter,
                                std::string_view recipient, std::string_view status, const LoggedContent& content,
                                std::string_view submitUser, std::string_view smscMsgId, std::string_view sender,
                                bool excludeDetails);
std::string FormatSMSInLogLine(const SYSTEMTIME& now, std::string_view sender, std::string_view link,
                               std::string_view recipient, const LoggedContent& content,
                               std::string_view smscReceiptMsgId, std::string_view smscReceiptMsgIdOrig,
                               bool excludeDetails);
std::string FormatSMSWebLogLine(const SYSTEMTIME& now, std::string_view client, std::string_view account,
                                std::string_view item, std::string_view kind);

struct UserLogEntry {
  std::string_view account, event, recipient, client, fileName, kind;
  LoggedContent content;
  std::string_view sender;
};
// The gateway writes the Sender attribute and honours ExcludeSmsDetailsFromLog;
// the centre's lines have neither.
struct UserLogOptions {
  bool senderAttribute = true;
  bool excludeDetails = false;
};
std::string FormatUserLogLine(const SYSTEMTIME& now, const UserLogEntry& entry, const UserLogOptions& options);
// The centre's line; texts are cut at 1023 characters each.
std::string FormatMMSLogLine(const SYSTEMTIME& now, std::string_view event, std::string_view text1,
                             std::string_view text2, std::string_view text3, std::string_view text4,
                             std::string_view text5, uint64_t size);

// ---- Writers ----------------------------------------------------------------------------------
int WriteSMSOutLog(std::string_view fileName, std::string_view submitter, std::string_view recipient,
                   std::string_view status, bool binary = false, uint8_t pid = 0, uint8_t dcs = 0,
                   std::string_view udh = {}, std::string_view content = {}, std::string_view submitUser = {},
                   std::string_view smscMsgId = {}, std::string_view sender = {});
int WriteSMSInLog(std::string_view sender, std::string_view link, std::string_view recipient, bool binary = false,
                  uint8_t pid = 0, uint8_t dcs = 0, std::string_view udh = {}, std::string_view content = {},
                  std::string_view smscReceiptMsgId = {}, std::string_view smscReceiptMsgIdOrig = {});
void WriteSMSWebLog(std::string_view client, std::string_view account, std::string_view item, std::string_view kind);
void WriteUserSMSLog(std::string_view account, std::string_view event, std::string_view recipient,
                     std::string_view client, std::string_view fileName, std::string_view kind, bool binary,
                     uint8_t pid, uint8_t dcs, std::string_view udh, std::string_view content,
                     std::string_view sender);
// The same line for a given entry and options (the centre's form:
// {.senderAttribute = false}); DisableUserLog is the gateway's switch and
// is not looked at here.
void WriteUserSMSLog(const UserLogEntry& entry, const UserLogOptions& options);
// Appends one line to <users directory><account>/SMS-yyyymmdd.LOG under an
// flock on the file, waiting up to waitMs for the other service to let go
// (the line is dropped after that). Nothing for "localsystem" in any case or
// an empty account. Returns true when the line was written.
[[nodiscard]] bool AppendUserLogLine(std::string_view account, const SYSTEMTIME& now, std::string_view line,
                                     unsigned waitMs = 120000);

// 1 when the log is open (opening it for today when it is not).
int OpenSMSOutLog();
int OpenSMSInLog();
int OpenSMSWebLog();
void CloseSMSOutLog();
void CloseSMSInLog();
void CloseSMSWebLog();

// The centre's log, PAVO-yyyymmdd.LOG in GetPavoLogDirectory(). Opening it
// stores the echo switch: with echo each line is also written to standard
// output. A line of a new day goes to that day's file.
int OpenMMSLog(bool echo);
void CloseMMSLog();
void WriteMMSLog(std::string_view event, std::string_view text1, std::string_view text2, std::string_view text3,
                 std::string_view text4, std::string_view text5, uint64_t size = 0);
// While one lives on a thread (they nest), the thread's centre log lines are
// kept and written when the outermost ends, one write a day, in their order:
// a delivery that logs a line per recipient takes the log once. Keep the
// scope short and free of waits: kept lines are lost if the process dies.
class MMSLogLineBatch {
 public:
  MMSLogLineBatch();
  ~MMSLogLineBatch();
  MMSLogLineBatch(const MMSLogLineBatch&) = delete;
  MMSLogLineBatch& operator=(const MMSLogLineBatch&) = delete;
};

