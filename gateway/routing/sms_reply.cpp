// 2-way replies as outbound queue files, one per segment. Every value goes
// through SMSMessageWriter, so no received address can add a line.
#include "gateway/routing/sms_reply.h"

#include <cstdio>
#include <string>

#include "shared/accounts/accounting_callback.h"
#include "codec/gsm_alphabet.h"
#include "codec/sms_segments.h"
#include "shared/encoding/unicode_check.h"
#include "codec/ucs2.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Limits applied by truncation: 8192 UCS-2 units, 16383 GSM characters, and 8191 bytes of plain
// text, cut at a UTF-8 boundary.
constexpr size_t kUnicodeChars = 8192;
constexpr size_t kGsmChars = 16383;
constexpr size_t kTextChars = 8191;

// For binary parts, data and udh hold hex. The plain text part keeps the UTF-8 text itself with
// binary false and an empty udh.
struct ReplyPart {
  std::string data, udh;
  uint8_t dcs = 0;
  bool binary = false;
};

// There are three outcomes: UCS-2 parts, GSM text segments with longTextDCS, or one plain text
// part with DCS 0. In the last case the GSM conversion only measures the length, and the queued
// text stays UTF-8.
std::vector<ReplyPart> SplitReply(std::string_view text) {
  const TarskSettings& settings = TarskStartSettings();
  std::vector<ReplyPart> parts;
  if (UTF8StringRequiresUnicodeEncoding(text)) {
    WriteDebugLogF("BuildSMSReply", "SMS message must be submitted with Unicode %s", std::string(text).c_str());
    std::u16string ucs2 = UTF8ToUCS2(text, kUnicodeChars);
    if (ucs2.size() <= sms_segments::kUCS2Single || settings.sendLongMessagesAsIs) {
      parts.push_back({UCS2Hex(std::u16string_view(ucs2).substr(0, sms_segments::kUCS2Single)), "", 0x08, true});
      return parts;
    }
    // A single concat reference is taken per reply, so all of its segments share it.
    for (sms_segments::Part& p : sms_segments::SplitUCS2(ucs2, NextConcatReference())) {
      parts.push_back({std::move(p.dataHex), std::move(p.udhHex), 0x08, true});
    }
    return parts;
  }
  std::string gsm = UTF8ToGSM(text, kGsmChars);
  // Long GSM text is split only when SendLongMessagesAsIs is off. Otherwise it falls through to
  // the single plain part.
  if (gsm.size() > sms_segments::kGSMSingle && !settings.sendLongMessagesAsIs) {
    for (sms_segments::Part& p : sms_segments::SplitGSMText(gsm, NextConcatReference(), settings.altLongText)) {
      parts.push_back({std::move(p.dataHex), std::move(p.udhHex), settings.longTextDCS, true});
    }
    return parts;
  }
  std::string single(text.substr(0, Utf8CutLength(text, kTextChars)));
  parts.push_back({single, "", 0x00, false});
  return parts;
}

}  // namespace

// Each part gets its own queue file and accounting call. A part that fails is skipped and the rest
// are still queued, so a reply can be partly sent while the result is -1.
int BuildSMSReply(std::string_view recipient, std::string_view sender, std::string_view text,
                  std::string_view route, std::string_view options, std::vector<FlushTicket>* published) {
  std::string folded = FoldGreekCapitals(text);
  std::vector<ReplyPart> parts = SplitReply(folded);
  // A reply with several parts gets one unique ID. It names every SAR file and picks the directory
  // once, so all segments land together. A single part uses ID 0.
  uint32_t fileId = parts.size() > 1 ? NextUniqueID() : 0;
  std::string directory = GetQDirectory({}, fileId, nullptr);
  int result = 0;
  for (size_t n = 1; n <= parts.size(); ++n) {
    const ReplyPart& p = parts[n - 1];
    PendingFile file = parts.size() > 1
                           ? CreateSARRequestFile(directory, recipient, fileId, static_cast<unsigned>(parts.size()),
                                                  static_cast<unsigned>(n), "req")
                           : CreateQueueFile(directory, "req");
    if (!file) {
      result = -1;
      continue;
    }
    // The counter rises only once a file exists. It is lowered again at the abandon below, so a
    // failed part leaves the count unchanged.
    AddStatisticsCounter(kCounterSMSQSize, 1);
    AccountingMessage a = DescribeMessage("SMSSend", {.sender = sender,
                                                      .recipient = recipient,
                                                      .udh = p.udh,
                                                      .data = p.data,
                                                      .binary = p.binary,
                                                      .submitUser = kTwoWayReplyUser,
                                                      .smscRoute = route});
    // The accounting callback sees the queue file's name as the message ID.
    a.messageId = GetFileNamePart(file.path());
    std::string chosen;
    SMSAccountingCallback(a, &chosen);
    // A route named by the accounting answer replaces the caller's route.
    std::string_view smscRoute = chosen.empty() ? route : std::string_view(chosen);

    SMSMessageWriter w(MessageSection::Outbound);
    w.Add(QueueKey::SubmittedBy, "Auto-response to " + std::string(recipient));
    w.Add(QueueKey::SubmitUser, kTwoWayReplyUser);
    if (!sender.empty()) w.Add(QueueKey::Sender, sender);
    w.Add(QueueKey::PhoneNumber, recipient);
    w.Add(QueueKey::Data, p.data);
    if (!p.udh.empty()) w.Add(QueueKey::UDH, p.udh);
    w.Add(QueueKey::Pid, "00");
    w.AddHex(QueueKey::Dcs, p.dcs);
    if (p.binary) w.Add(QueueKey::Binary, "1");
    if (!smscRoute.empty()) w.Add(QueueKey::SMSCRoute, smscRoute);
    if (!options.empty()) w.Add(QueueKey::SMPPOptions, options);
    if (!w.ok() || !file.Write(w.text()) || !file.Publish()) {
      file.Abandon();
      SubtractStatisticsCounter(kCounterSMSQSize, 1);
      result = -1;
      continue;
    }
    // Only files that were published add a ticket.
    if (published != nullptr) published->push_back(file.ticket());
  }
  return result;
}
