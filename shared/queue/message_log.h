// The message logs: daily SMSOUT-, SMSIN- and SMSWEB-yyyymmdd.LOG in the log
// directory, and the per-account SMS-yyyymmdd.LOG that the gateway and the
// multimedia centre both append to. One line per event, CR LF ended; any
// thread may write.
//
// Line layouts (date and time "%u-%02u-%02u %02u:%02u:%02u", local):
//   out:  date,file or "System",submitter,recipient or link,status[,attributes]
//   in:   date,sender,link[,attributes]
//   web:  date,client,account,item,kind
//   user: date,account,event,recipient,client or sender,file,kind[,attributes]
// Attributes are name=value items joined by ";". A line break inside a text
// is written as "\r" / "\n", so every event stays one line. Web and user log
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

