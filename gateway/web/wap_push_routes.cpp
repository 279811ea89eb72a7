// The roads of a WAP push (see wap_push_routes.h): the checks that keep a push
// whole, the reservation, and per recipient a datagram, a push proxy entry or
// the short messages of the segment plan.
#include "gateway/web/wap_push_routes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/sms_segments.h"
#include "codec/udh.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/wap/wap_push_pdu.h"
#include "gateway/web/queue_lines.h"
#include "shared/accounts/submission_files.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"
#include "platform/file_claim.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/accounts/send_pacing.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/wap_push_sender.h"
#include "shared/mms/wap_push_headers.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Tag of every debug log line written here.
constexpr const char* kTag = "WAPPush";
// Counted in hexadecimal characters of the whole PDU. It is checked only when long pushes are sent
// as one message.
constexpr size_t kAsIsChars = 4095;       // one message sent as it is
constexpr size_t kMostSegments = 255;     // the segment count is one octet
// Logged and given to accounting as the header of a push proxy entry, in place of a segment's
// header.
constexpr const char* kPushUDH = "0605040B8423F0";

enum class Road { Datagram, PushProxy, ShortMessages };
// The road for one recipient. Address is filled only for a datagram: the recipient itself, or the
// notify address found for it.
struct Target {
  std::string recipient;
  Road road = Road::ShortMessages;
  std::string address;  // of a datagram
};

// Returns one target per recipient, in order, with duplicates kept. The first matching rule wins.
// A dotted IP address without a local user is a datagram even for a push initiator. Otherwise a
// push initiator always sends short messages. A registered notify address comes next, then an open
// push proxy. With no match, the target keeps the default, short messages.
std::vector<Target> ChooseRoads(const SubmitParameters& p, const WAPPushJob& job) {
  std::vector<Target> targets;
  for (const std::string& r : p.recipients) {
    Target t;
    t.recipient = r;
    if (p.localUser.empty() && IsDottedIPAddress(r)) {
      t.road = Road::Datagram;
      t.address = r;
    } else if (job.pushInitiator) {
      t.road = Road::ShortMessages;
    } else if (p.localUser.empty() && GetIPNotifyAddress(r, &t.address)) {
      t.road = Road::Datagram;
    } else if (job.pushProxyOpen) {
      t.road = Road::PushProxy;
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

bool Takes(const std::vector<Target>& targets, Road road) {
  for (const Target& t : targets) {
    if (t.road == road) return true;
  }
  return false;
}

// Why the push cannot go whole by a road its recipients take; empty when it can.
std::string SizeRefusal(const std::vector<Target>& targets, const WAPPushJob& job, size_t segments, bool asIs) {
  // Nothing written leaves the buffer empty, and the returned string is empty.
  char text[160] = "";
  const size_t octets = job.pduHex.size() / 2;
  if (Takes(targets, Road::Datagram) && octets > job.datagramOctets) {
    std::snprintf(text, sizeof text, "Push data is too large for a datagram (%zu > %zu octets)", octets,
                  job.datagramOctets);
  } else if (Takes(targets, Road::ShortMessages) && asIs && job.pduHex.size() > kAsIsChars) {
    std::snprintf(text, sizeof text, "Push data is too large for one message (%zu > %zu characters)",
                  job.pduHex.size(), kAsIsChars);
  } else if (Takes(targets, Road::ShortMessages) && segments > kMostSegments) {
    std::snprintf(text, sizeof text, "Push data would need %zu messages (at most %zu)", segments, kMostSegments);
  }
  return text;
}

// Empty values write no line, so an absent setting leaves no key in the queue file.
void AddIfSet(SMSMessageWriter& w, QueueKey key, std::string_view value) {
  if (!value.empty()) w.Add(key, value);
}

// A push initiator's file: who sent it, the route, the recipient and the segment.
SMSMessageWriter PushInitiatorLines(const WebRequestContext& context, const WAPPushJob& job,
                                    std::string_view recipient, std::string_view route,
                                    const sms_segments::Part& segment) {
  // A push initiator's file is always outbound, even with local routing. It has no sender,
  // receipt, PID or extra-argument lines.
  SMSMessageWriter w(MessageSection::Outbound);
  AddIfSet(w, QueueKey::SubmitUser, context.account);
  AddIfSet(w, QueueKey::SMSCRoute, route);
  AddIfSet(w, QueueKey::SubmittedBy, context.clientAddress);
  AddIfSet(w, QueueKey::PhoneNumber, recipient);
  AddIfSet(w, QueueKey::Data, segment.dataHex);
  AddIfSet(w, QueueKey::UDH, segment.udhHex);
  w.AddHex(QueueKey::Dcs, job.dcs);
  w.Add(QueueKey::Binary, "1");
  return w;
}

// One segment's file, its lines in the order every push and settings kind writes.
SMSMessageWriter SegmentLines(const WebRequestContext& context, const SubmitParameters& p, const WAPPushJob& job,
                              std::string_view recipient, std::string_view route, const sms_segments::Part& segment) {
  if (job.pushInitiator) return PushInitiatorLines(context, job, recipient, route, segment);
  // A locally routed push is written as a received message, in the inbound section.
  SMSMessageWriter w(p.localRouting ? MessageSection::Inbound : MessageSection::Outbound);
  AddIfSet(w, QueueKey::SubmitUser, context.account);
  AddIfSet(w, QueueKey::SubmittedBy, context.clientAddress);
  AddIfSet(w, QueueKey::PhoneNumber, recipient);
  AddIfSet(w, QueueKey::Sender, p.sender);
  if (p.replyRequested) w.AddYes(QueueKey::ReplyRequested);
  if (p.receiptRequested) w.AddYes(QueueKey::ReceiptRequested);
  if (p.receiptDelivered) w.AddYes(QueueKey::ReceiptDelivered);
  if (p.receiptFailed) w.AddYes(QueueKey::ReceiptFailed);
  if (p.receiptIntransit) w.AddYes(QueueKey::ReceiptIntransit);
  AddIfSet(w, QueueKey::ReceiptMessageIdAsSubmitted, p.receiptMessageId);
  AddIfSet(w, QueueKey::RouteToLocalUser, p.localUser);
  AddIfSet(w, QueueKey::Validity, p.validity);
  AddIfSet(w, QueueKey::ServiceType, p.serviceType);
  if (!p.billingInfo.empty()) w.AddFitted(QueueKey::BillingInfo, p.billingInfo);  // cut as the text kind cuts it
  AddIfSet(w, QueueKey::SMSCRoute, route);
  AddIfSet(w, QueueKey::SMPPOptions, p.smppOptions);
  AddIfSet(w, QueueKey::Data, segment.dataHex);
  AddIfSet(w, QueueKey::UDH, segment.udhHex);
  // The PID is always 0 for a push, whatever the request asked.
  w.AddHex(QueueKey::Pid, 0);
  w.AddHex(QueueKey::Dcs, job.dcs);
  w.Add(QueueKey::Binary, "1");
  // The extra HTTP arguments always come last.
  WriteExtraHttpArgs(w, *context.request);
  return w;
}

class PushSender {
 public:
  // Charged only with an account and without local routing. Only then are user-log lines and
  // per-message accounting callbacks written.
  PushSender(WebRequestContext& context, SubmitParameters& p, const WAPPushJob& job, SubmissionFiles& files)
      : context_(context), p_(p), job_(job), files_(files), charged_(!context.account.empty() && !p.localRouting) {}

  void Datagram(const Target& t) {
    // Sends at most datagramOctets octets from the front of the PDU. SizeRefusal already refused
    // larger PDUs when any target takes this road.
    const std::vector<uint8_t> pdu = OctetsFromHexPrefix(job_.pduHex, job_.datagramOctets);
    std::string error;
    // A failed datagram is only logged. It is not counted, and the request still succeeds.
    if (!SendWAPPushDatagram(t.address, pdu, &error)) {
      WriteDebugLogF(kTag, "Push to %s not sent: %s", t.recipient.c_str(), error.c_str());
      return;
    }
    ++datagrams_;
    WriteSMSWebLog(context_.clientAddress, context_.account, t.recipient, job_.logKind);
  }

  void PushProxy(const Target& t) {
    const std::vector<uint8_t> pdu = OctetsFromHex(job_.pduHex);
    size_t body = 0;
    // Without a findable body the recipient is skipped without a log line. The entry holds only
    // the octets after the WSP headers.
    if (!FindWAPPushBody(pdu, body)) return;
    PendingFile file = QueuePPGEntry(
        {t.recipient, job_.pushProxyContentType, job_.pushProxyApplicationId, UpperHex(std::span(pdu).subspan(body))});
    if (!file.valid()) {
      WriteDebugLogF(kTag, "No push proxy entry could be made for %s", t.recipient.c_str());
      return;
    }
    const std::string path = file.path();
    // Registers the entry with the reservation: one message when charged, zero otherwise. The
    // callback deletes the file while it is unheld.
    files_.Add(file.ticket(), charged_ ? 1 : 0, [path] { (void)DeleteIfUnheld(path); });
    WriteSMSWebLog(context_.clientAddress, context_.account, "", job_.logKind);
    if (!charged_) return;
    WriteUserSMSLog(context_.account, "WAPPush", t.recipient, context_.clientAddress, GetFileNamePart(path),
                    job_.pushProxyContentType, true, 0, job_.dcs, kPushUDH, job_.pduHex, p_.sender);
    AccountingMessage a = DescribeSubmission(context_, p_, t.recipient, true, 0, job_.dcs, kPushUDH, job_.pduHex);
    a.messageId = GetFileNamePart(path);
    SMSAccountingCallback(a);
  }

  // Writes one queue file per segment for one recipient. Scheduling, the directory, the gauge and
  // charging are decided once, before the segments.
  void ShortMessages(const Target& t, size_t index, const std::vector<sms_segments::Part>& planned) {
    const TarskSettings& settings = TarskStartSettings();
    const bool local = p_.localRouting;
    // The bucket is the target's index, unless separate user queues with pacing give a submission
    // number.
    uint32_t bucket = static_cast<uint32_t>(index);
    if (settings.separateUserQueues && context_.pacing != nullptr) bucket = context_.pacing->NextSubmissionNumber();
    const SYSTEMTIME when = ScheduleTime(p_.schedule);
    // Year 0 means at once. Only a scheduled push passes a time, which chooses a scheduled
    // directory.
    const SYSTEMTIME* schedule = p_.schedule.year != 0 ? &when : nullptr;
    const std::string directory =
        local ? GetSmsInBucketDirectory()
              : GetQDirectory(settings.separateUserQueues ? std::string_view(context_.account) : std::string_view(),
                              bucket, schedule);
    const char* extension = local ? "in" : "req";
    // A scheduled file moves no gauge. Otherwise the gauge is the inbound or the outbound queue
    // size.
    const int gauge = local ? kCounterSMSInQSize : (schedule != nullptr ? SubmissionFiles::kNoGauge : kCounterSMSQSize);
    // Each of a push initiator's recipients gets a concatenation of its own.
    const std::vector<sms_segments::Part> own =
        job_.pushInitiator && planned.size() > 1
            ? sms_segments::SplitBinaryBehind(job_.pduHex, NextConcatReference(),
                                              {udh::PortsItem(kWAPPushPort, kWAPPushSourcePort)}, kWAPPushSegmentChars)
            : std::vector<sms_segments::Part>{};
    const std::vector<sms_segments::Part>& segments = own.empty() ? planned : own;
    // The reference names the SAR files of this recipient's segments. A single segment needs none.
    const uint32_t reference = segments.size() > 1 ? NextUniqueID() : 0;
    // A stop request ends the loop between segments. The segments already published stay queued.
    for (size_t n = 1; n <= segments.size() && StopRequested.load() == 0; ++n) {
      const sms_segments::Part& s = segments[n - 1];
      // Segment numbers are 1-based. For example, part 2 of 3 is created with count 3 and index 2.
      PendingFile file = segments.size() == 1
                             ? CreateQueueFile(directory, extension)
                             : CreateSARRequestFile(directory, t.recipient, reference,
                                                    static_cast<unsigned>(segments.size()), static_cast<unsigned>(n),
                                                    extension);
      if (!file.valid()) {
        WriteDebugLogF(kTag, "No queue file could be created in %s", directory.c_str());
        // Only this segment is skipped. The recipient's other segments are still written.
        continue;
      }
      if (charged_) {
        AccountingMessage a = DescribeSubmission(context_, p_, t.recipient, true, 0, job_.dcs, s.udhHex, s.dataHex);
        a.messageId = GetFileNamePart(file.path());
        std::string route;
        SMSAccountingCallback(a, &route);
        // An answered route is cut to fit the record's SMSCRoute field. It stays in the
        // parameters, so it also routes every later segment and recipient.
        if (!route.empty()) p_.callbackRoute = route.substr(0, sizeof(SMSMessageRecord::SMSCRoute) - 1);
      }
      const std::string route = p_.callbackRoute.empty() ? p_.route : p_.callbackRoute;
      // A segment that fails to publish is not counted, logged or listed.
      if (!files_.Publish(file, SegmentLines(context_, p_, job_, t.recipient, route, s), gauge)) continue;
      ++messages_;
      const std::string name = GetFileNamePart(file.path());
      if (!local) WriteSMSWebLog(context_.clientAddress, context_.account, name, job_.logKind);
      if (charged_) {
        WriteUserSMSLog(context_.account, "SMSSubmit", t.recipient, context_.clientAddress, name, job_.logKind, true, 0,
                        job_.dcs, s.udhHex, s.dataHex, p_.sender);
      }
      // One submit-info line is added per published segment, so a three-part push adds three lines
      // for the recipient.
      context_.submitInfo.push_back("MessageID=" + name + ", Recipient=" + t.recipient);
    }
  }

  uint32_t messages() const { return messages_; }
  uint32_t datagrams() const { return datagrams_; }

 private:
  WebRequestContext& context_;
  SubmitParameters& p_;
  const WAPPushJob& job_;
  SubmissionFiles& files_;
  const bool charged_;
  uint32_t messages_ = 0;
  uint32_t datagrams_ = 0;
};

}  // namespace

// Answers 400 with the short error layout. The text is both the message and the page's Detail
// field.
void SendRequestFailed(WebRequestContext& context, std::string_view text) {
  web_pages::AnswerErrorPage(context, HttpStatus::kBadRequest, web_pages::ErrorLayout::kShort, "Request Failed", text,
                             page::Fill().Text("Detail", text));
}

// Refuses an oversized push before anything is reserved. It then reserves recipients times
// segments, sends to each target in order, waits for the files to be durable, and counts.
WAPPushOutcome RouteWAPPush(WebRequestContext& context, SubmitParameters& p, const WAPPushJob& job) {
  using Result = WAPPushOutcome::Result;
  WAPPushOutcome outcome;
  // A push initiator never sends as is, so its segment count follows the normal plan.
  const bool asIs = !job.pushInitiator && TarskStartSettings().sendLongMessagesAsIs;
  const size_t count = WAPPushSegmentCount(job.pduHex.size(), asIs);
  const std::vector<Target> targets = ChooseRoads(p, job);
  if (std::string refusal = SizeRefusal(targets, job, count, asIs); !refusal.empty()) {
    outcome.result = Result::kTooLarge;
    outcome.refusalText = std::move(refusal);
    return outcome;
  }

  // An explicit destination port wins, with its source port as given. Otherwise a bookmark uses
  // 49999 and 49154, and every other push the WAP push ports.
  const udh::Item ports = job.destinationPort != 0 ? udh::PortsItem(job.destinationPort, job.sourcePort)
                          : job.bookmark          ? udh::PortsItem(49999, 49154)
                                                  : udh::PortsItem(kWAPPushPort, kWAPPushSourcePort);
  const std::string singleUDH = udh::BuildHex({ports});
  // The transaction id is the reference of the segments too.
  const uint8_t reference = job.reference >= 0 ? static_cast<uint8_t>(job.reference)
                                               : static_cast<uint8_t>(HexToInt(job.pduHex.substr(0, 2).c_str()));
  // One segment is the whole PDU behind the ports header alone. Otherwise the PDU is split behind
  // the ports item.
  const std::vector<sms_segments::Part> segments =
      count == 1 ? std::vector<sms_segments::Part>{{singleUDH, job.pduHex}}
                 : sms_segments::SplitBinaryBehind(job.pduHex, reference, {ports}, kWAPPushSegmentChars);

  // Every recipient's messages are reserved before the first road; what no
  // file took (a datagram, a push proxy entry's remaining segments) goes back.
  SubmissionFiles files(p.localRouting ? std::string() : context.account);
  auto preAuth = [&](std::string* text) {
    const AccountingMessage message = DescribeSubmission(context, p, {}, true, 0, job.dcs, singleUDH, job.pduHex);
    // A push initiator is pre-authorised per recipient. Every other push is pre-authorised for the
    // list, with recipients times segments. For example, 3 recipients and 2 segments give 6.
    const uint32_t refused =
        job.pushInitiator
            ? SMSAccountingPreAuth(message, static_cast<uint32_t>(p.recipients.size()), text)
            : SMSAccountingPreAuthList(message, p.recipients, static_cast<uint32_t>(p.recipients.size() * count), text);
    if (refused != 0) outcome.preAuthRefused = true;
    // A refusal without a text gets the default accounting refusal, except for a push initiator.
    if (refused != 0 && text->empty() && !job.pushInitiator) *text = kAccountingDefaultRefusal;
    return refused;
  };
  // Every road is reserved, datagrams included. On refusal nothing is sent, and the refusal text
  // becomes the quota reply.
  if (!files.Reserve(static_cast<uint32_t>(p.recipients.size() * count), preAuth, outcome.refusalText)) {
    WriteDebugLog(kTag, outcome.refusalText.c_str());
    outcome.result = Result::kRefused;
    return outcome;
  }

  // The job's announced ticket, when set, joins the files with no messages and no cleanup.
  if (job.announced != kNothingToFlush) files.Add(job.announced, 0, {});
  PushSender sender(context, p, job, files);
  // The index doubles as the queue bucket of short messages. A stop request ends routing between
  // recipients.
  for (size_t i = 0; i < targets.size() && StopRequested.load() == 0; ++i) {
    switch (targets[i].road) {
      case Road::Datagram: sender.Datagram(targets[i]); break;
      case Road::PushProxy: sender.PushProxy(targets[i]); break;
      case Road::ShortMessages: sender.ShortMessages(targets[i], i, segments); break;
    }
  }
  // Datagrams are counted before Finish, so they are reported even when the files are not durable.
  outcome.datagrams = sender.datagrams();

  // The reply waits until every file is durable.
  if (!files.Finish()) {
    context.submitInfo.clear();
    outcome.result = Result::kNotDurable;
    return outcome;
  }
  outcome.messages = sender.messages();
  // Nothing queued leaves the statistics and the inbound wake event untouched.
  if (sender.messages() == 0) return outcome;
  AddStatisticsCounter(p.localRouting ? kCounterSMSReceived : kCounterSMSSubmit, sender.messages());
  // A locally routed push wakes the inbound processing.
  if (p.localRouting) InboundWakeEvents[0].Signal();
  return outcome;
}

// A sent push answers nothing here. Each refusal gets its own reply: Request Failed, quota
// exceeded, or internal error.
void SendWAPPush(WebRequestContext& context, SubmitParameters& p, const WAPPushJob& job) {
  const WAPPushOutcome outcome = RouteWAPPush(context, p, job);
  switch (outcome.result) {
    case WAPPushOutcome::Result::kSent: return;
    case WAPPushOutcome::Result::kTooLarge: return SendRequestFailed(context, outcome.refusalText);
    case WAPPushOutcome::Result::kRefused: return SendQuotaExceeded(context, outcome.refusalText);
    case WAPPushOutcome::Result::kNotDurable:
      return SendInternalError(context, "The push could not be stored; nothing was queued.");
  }
}
