// Text replies by mail (see text_reply.h).
#include "centre/core/text_reply.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "centre/core/accounting_callbacks.h"
#include "centre/core/delivery_report_mail.h"
#include "centre/core/message_status.h"
#include "centre/core/mms_quota.h"
#include "codec/mms_values.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/alerts.h"

namespace {
constexpr const char* kTag = "SendTextReply";
}  // namespace

// The mail goes to the sender and comes From the replying recipient, who gets "/TYPE=PLMN"
// appended. Recipient and subject pass through AppendOneLine, while the reply text is added
// unchanged after the blank line that ends the header.
std::string FormatTextReplyMail(std::string_view sender, std::string_view recipient, std::string_view subject,
                                std::string_view replyText) {
  std::string out;
  AppendAddresseeLines(out, sender);
  out += "From: ";
  AppendOneLine(out, recipient);
  out += "/TYPE=PLMN\r\nSubject: RE: ";
  AppendOneLine(out, subject);
  out += "\r\n\r\n";
  out += replyText;
  return out;
}

// The checks run in order: status file, recipient key, a non-empty value under [Recipient Status],
// then the sender. The pre-authorisation is asked only when the quota check passes. It charges the
// recipient plus "/TYPE=PLMN" for one message of the reply text's length.
int SendTextReply(std::string_view messagePath, std::string_view recipient, std::string_view replyText) {
  const std::optional<std::string> file = MessageStatusFilePath(messagePath);
  if (!file || !IsStatusRecipientKey(recipient)) return 0;
  const std::string key(recipient);
  if (IniGetString(file->c_str(), "Recipient Status", key.c_str(), "").empty()) return 0;
  const std::string sender = IniGetString(file->c_str(), "Message", "Sender", "");
  if (sender.empty()) return 0;
  std::string refusal;
  if (CheckMMSQuota(sender, &refusal, 1, true) == 0 ||
      MMSAccountingPreAuth("MMSEMail", key + "/TYPE=PLMN", sender, 1, static_cast<uint32_t>(replyText.size()), {}, {},
                           refusal) == 0) {
    WriteDebugLogF(kTag, "Reply to %s refused: %s", sender.c_str(), refusal.c_str());
    return 0;
  }
  const std::string subject = IniGetString(file->c_str(), "Message", "Subject", "");
  FlushTicket ticket = kNothingToFlush;
  const std::string path = SpoolMailFileIn(MailSpoolFolderFor(sender),
                                           FormatTextReplyMail(sender, recipient, subject, replyText), &ticket);
  // Success needs both a spool path and a completed flush, so a written but not durable reply
  // still counts as not sent.
  if (path.empty() || !WaitForFlush(ticket)) {
    if (!path.empty()) (void)::unlink(path.c_str());  // the caller says "not sent": it must not go
    WriteDebugLogF(kTag, "The reply to %s could not be written", sender.c_str());
    return 0;
  }
  return 1;
}
