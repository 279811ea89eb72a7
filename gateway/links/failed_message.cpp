// The ".ERR" copy and the failure receipt of a finally failed message.
#include "gateway/links/failed_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "gateway/core/gateway_threads.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/file_publish.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

std::string FailedCopyPath(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot only counts when it is in the file name itself. "/q/ABC.SMS" gives "/q/ABC.ERR", while
  // "/q.d/ABC" gives "/q.d/ABC.ERR".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ERR";
  return path.substr(0, dot) + ".ERR";
}

bool SaveFailedMessageCopy(int fd, const std::string& path) {
  // A written 0 keeps no copies (the housekeeping reads the same row).
  if (tarsk::ErrorQRetainDays() == 0) return true;
  std::string copyPath = FailedCopyPath(path);
  // A draft renamed into place: never written through a name that was there.
  FileDraft copy;
  // When the draft cannot be opened there is no copy and the result is false.
  if (!copy.Open(copyPath)) return false;
  off_t offset = 0;
  char buf[65536];
  for (;;) {
    // pread reads at an explicit offset, which is how the caller's file position stays unchanged.
    // EINTR is retried, and short reads just advance the offset until 0 marks the end.
    ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!copy.Write(std::string_view(buf, static_cast<size_t>(n)))) return false;
    offset += n;
  }
  // The caller deletes the message next: only once its copy is durable.
  return copy.ReplaceAs(copyPath) && WaitForFlush(copy.ticket());
}

namespace {

// Cut after n UTF-8 characters.
std::string_view FirstCharacters(std::string_view text, size_t n) {
  size_t i = 0;
  size_t chars = 0;
  while (i < text.size() && chars < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 110xxxxx means two bytes, 1110xxxx three and
    // 11110xxx four. A stray continuation byte or invalid byte counts as one character. "aé" with
    // n 2 ends after three octets.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end of the text is counted only up to that end, never past it.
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
  // Ten digits in the form yyMMddhhmm, in local time; tm_year % 100 keeps the year's last two
  // digits.
  snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min);
  return buf;
}

}  // namespace

std::string FormatFailureReceiptText(std::string_view id, time_t submitTime, time_t now, int failureCode,
                                     std::string_view data) {
  char err[16];
  // Only the low 12 bits are kept, so the code always fills exactly three hex digits. 0x1234 gives
  // "234" and -1 gives "FFF".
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
  // The id is the file name up to its last dot. Without a dot, rfind gives npos and the whole name
  // is kept.
  std::string id = fileName.substr(0, fileName.rfind('.'));
  std::string text = FormatFailureReceiptText(id, FileCreationTime(path), time(nullptr), failureCode, data);

  SMSMessageWriter w(MessageSection::Inbound);
  if (!link.empty()) w.AddFitted(QueueKey::ModemName, link);
  if (!submitUser.empty()) w.AddFitted(QueueKey::RouteToLocalUser, submitUser);
  // Sender and PhoneNumber are swapped, so the receipt goes from the original recipient back to
  // the original sender.
  w.AddFitted(QueueKey::Sender, phoneNumber);
  w.AddFitted(QueueKey::PhoneNumber, sender);
  w.Add(QueueKey::Data, text);
  w.Add(QueueKey::Binary, "0");
  w.AddYes(QueueKey::ReceiptFailed);
  w.AddFitted(QueueKey::ReceiptMessageId, id);
  // When a field could not be added, nothing is written and the caller gets an empty path.
  if (!w.ok()) return {};

  PendingFile receipt = CreateQueueFile(GetSmsInBucketDirectory(), "REC");
  if (!receipt || !receipt.Write(w.text()) || !receipt.Publish()) {
    // A half-written receipt is abandoned rather than left in the inbound directory.
    if (receipt) receipt.Abandon();
    WriteDebugLogF("WriteFailureReceipt", "Error:  failure receipt for %s could not be written", fileName.c_str());
    return {};
  }
  // The failed message is deleted next; a receipt that could not be synced is still better than none.
  if (!WaitForFlush(receipt.ticket()))
    WriteDebugLogF("WriteFailureReceipt", "Error:  failure receipt for %s could not be synced", fileName.c_str());
  std::string receiptPath = receipt.path();
  // The path is taken before this reset, which ends the PendingFile.
  receipt = PendingFile();  // closes it
  AddStatisticsCounter(kCounterSMSInQSize, 1);
  WriteSMSInLog(phoneNumber, link, sender, false, 0, 0, {}, text, id, id);
  if (GetSmsAccountingSettings().extended) {
    AccountingMessage m =
        DescribeMessage("SMSIN", {.sender = phoneNumber, .recipient = sender, .data = text, .submitUser = submitUser});
    m.messageId = GetFileNamePart(receiptPath);
    m.smscReceiptMessageId = id;
    m.linkName = std::string(link);
    SMSAccountingCallback(m);
  }
  // Wakes whatever waits on InboundWakeEvents[1] once the receipt is in place.
  InboundWakeEvents[1].Signal();
  return receiptPath;
}
