// The inbound sink and the protocol receive callbacks: one file per received
// message or receipt, written whole before it gets its name, then a wake-up
// of the inbound threads. Runs on the link threads, several at once; it keeps
// no state of its own.
#include "gateway/routing/inbound_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "gateway/core/gateway_threads.h"
#include "gateway/routing/inbound_routing.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/flush_batch.h"
#include "shared/queue/message_log.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/smpp_option_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kDataChars = 1023;         // what an inbound file keeps of the text
constexpr size_t kOptionsChars = 499;       // the record's SMPPOptions field
constexpr std::string_view kOptionPrefix = "SMPPOption_";
constexpr int kNotStored = -1;              // the protocol library answers it with a temporary error

std::string_view CutData(std::string_view data, bool binary) {
  if (data.size() <= kDataChars) return data;
  if (binary) return data.substr(0, kDataChars & ~size_t{1});  // whole octets only
  return data.substr(0, Utf8CutLength(data, kDataChars));
}

std::string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", value);
  return buf;
}

// From names the link that received it, or no one.
AccountingMessage Describe(const InboundSMS& m, const char* type, std::string_view account) {
  MessageView message = m;
  message.submitUser = account;
  return DescribeMessage(type, message);
}

std::string_view Text(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

}  // namespace

std::vector<std::pair<std::string, std::string>> KnownSMPPOptions(std::string_view parms) {
  std::vector<std::pair<std::string, std::string>> known;
  for (auto& [name, value] : SplitExtraParms(parms, kExtraParmValueMax)) {
    if (!TextStartsWithNoCase(name, kOptionPrefix)) continue;
    std::string option = name.substr(kOptionPrefix.size(), kExtraParmValueMax);
    if (option.empty() || smpp_option::Definition(option).empty()) continue;
    known.emplace_back(std::move(option), std::move(value));
  }
  return known;
}

InboundResult ProcessInboundSMS(const InboundSMS& m, std::string* writtenPath) {
  // Extras.
  std::string serviceType, routeToLocalUser, receivedSMSC, options;
  bool resolveReceiptId = false;
  if (!m.extraParms.empty()) {
    serviceType = GetExtraParm(m.extraParms, "ServiceType");
    routeToLocalUser = GetExtraParm(m.extraParms, "RouteToLocalUser");
    receivedSMSC = GetExtraParm(m.extraParms, "ReceivedSMSC");
    resolveReceiptId = IsYes(GetExtraParm(m.extraParms, "ResolveReceiptID")) != 0;
    options = inbound::CollectSMPPOptions(m.extraParms);
  }

  // Link settings.
  std::string target = routeToLocalUser, reRoute;
  if (!m.link.empty() && routeToLocalUser.empty()) {
    std::string section = ConnectionSectionName(std::string(m.link));
    target = link_section::RouteLocal(section);
    if (target.empty()) reRoute = link_section::ReRouteReceived(section);
  }

  // Local account. "~SMSIN" means the inbound directory itself, which an
  // ordinary inbound file is; an "[SMS]" file in a queue of that name would never be taken.
  std::string account;
  if (!target.empty()) {
    GetInboundSMSRoute(m.recipient, serviceType, target, account);
    if (TextStartsWithNoCase(account, kInboundPseudoAccount)) {
      account.clear();
      reRoute.clear();
    }
  }
  bool local = !account.empty();
  bool reRouting = !local && !reRoute.empty();

  // Pre-authorisation of a message sent on.
  std::string route;
  if (reRouting) {
    route = TextEqualsNoCase(reRoute, "any") ? std::string() : reRoute;
    AccountingMessage a = Describe(m, "SMSSend", m.link);
    a.requestedRoute = route;
    std::string refusal;
    uint32_t code = SMSAccountingPreAuth(a, 1, &refusal);
    if (code != 0) {
      WriteDebugLog("ProcessInboundSMS", "Message rejected by Accounting PreAuth");
      // An accounting server that could not be asked refused nothing: rather
      // than drop a message the SMSC thinks delivered, let it deliver again.
      if (code == kAccountingDenyCode && refusal.empty()) return InboundResult::Failed;
      return InboundResult::Refused;
    }
  }

  // The file.
  bool isReceipt = (m.flags & kMsgIsReceipt) != 0;
  bool namedReceipt = isReceipt && !m.receiptMessageId.empty();
  PendingFile file;
  if (local) {
    file = CreateQueueFile(GetUserQBucketDirectory(account), "req");
  } else if (reRouting) {
    std::string directory = GetQDirectory({}, 0, nullptr);
    unsigned reference = 0, count = 0, sequence = 0;
    if (GetUDHConcatInfo(m.udh, &reference, &count, &sequence)) {
      file = CreateSARRequestFile(directory, m.sender, reference, count, sequence, "req");
    } else {
      file = CreateQueueFile(directory, "req");
    }
  } else {
    file = CreateQueueFile(GetSmsInBucketDirectory(), resolveReceiptId ? "rct" : namedReceipt ? "rec" : "in");
  }
  if (!file.valid()) return InboundResult::Failed;

  // Accounting of a message sent on; the answer may choose the route.
  if (reRouting) {
    AccountingMessage a = Describe(m, "SMSSend", m.link);
    a.messageId = GetFileNamePart(file.path());
    a.requestedRoute = route;
    std::string chosen;
    SMSAccountingCallback(a, &chosen);
    if (!chosen.empty()) route = chosen;
  }

  // Content, written with one write and published whole.
  SMSMessageWriter w(local || reRouting ? MessageSection::Outbound : MessageSection::Inbound);
  if (reRouting) {
    if (!route.empty() && !TextEqualsNoCase(route, "any")) w.AddFitted(QueueKey::SMSCRoute, route);
  } else if (!m.link.empty()) {
    w.AddFitted(QueueKey::ModemName, m.link);
  }
  w.AddFitted(QueueKey::Sender, m.sender);
  if (!m.recipient.empty()) w.AddFitted(QueueKey::PhoneNumber, m.recipient);
  if (!m.udh.empty()) w.AddFitted(QueueKey::UDH, m.udh);
  if (m.pid != 0) w.Add(QueueKey::Pid, Hex(m.pid));
  if (m.dcs != 0) w.Add(QueueKey::Dcs, Hex(m.dcs));
  w.Add(QueueKey::Data, CutData(m.data, m.binary));
  if (m.binary) w.Add(QueueKey::Binary, "1");
  w.AddFlags(m.flags & ~kMsgReplyRequested, FitQueueValue(QueueKey::ReceiptMessageId, m.receiptMessageId));
  if (!serviceType.empty()) w.AddFitted(QueueKey::ServiceType, serviceType);
  if (!options.empty()) w.AddFitted(QueueKey::SMPPOptions, options);
  if (local) w.AddFitted(QueueKey::RouteToLocalUser, account);
  if (!receivedSMSC.empty()) w.AddFitted(QueueKey::ReceivedSMSC, receivedSMSC);
  if (!w.ok() || !file.Write(w.text()) || !file.Publish()) {
    file.Abandon();
    return InboundResult::Failed;
  }
  // The SMSC forgets a message once it is answered: the file must survive a
  // power cut first. A protocol read loop that answers several messages
  // together waits for their flush itself (flush_batch.h).
  if (!flush_batch::AwaitOrDefer(file.path(), file.ticket())) {
    WriteDebugLogF("ProcessInboundSMS", "Message not stored: %s could not be synced (%s)", file.path().c_str(),
                   std::strerror(errno));
    return InboundResult::Failed;
  }
  std::string path = file.path();  // final only once published
  file = PendingFile();  // closed: it belongs to the thread that takes it now
  if (reRouting) WriteDebugLog("ReRouteReceived", path.c_str());

  // Gauges and counters, counted only for a file that exists, each in the
  // queue the file really joined (a receipt to resolve that became a ".req" is no ".rct").
  if (resolveReceiptId && !local && !reRouting) {
    AddStatisticsCounter(kCounterSMSRcptQSize, 1);
  } else if (reRouting) {
    AddStatisticsCounter(kCounterSMSQSize, 1);
  } else if (!local) {
    AddStatisticsCounter(kCounterSMSInQSize, 1);
  }
  AddStatisticsCounter(kCounterSMSReceived, 1);

  // A local account's logs.
  if (local) {
    std::string name = GetFileNamePart(path);
    std::string status = "OK -- LocalUser:" + account;
    WriteUserSMSLog(account, "SMSReceive", m.recipient, m.sender, name, m.binary ? "Binary" : "Text", m.binary,
                    m.pid, m.dcs, m.udh, m.data, {});
    WriteSMSOutLog(name, {}, m.recipient, status, m.binary, m.pid, m.dcs, m.udh, m.data, m.link, {}, m.sender);
    if (GetSmsAccountingSettings().extended) {
      AccountingMessage a = Describe(m, "SMSOut", m.link);
      a.messageId = name;
      SMSAccountingStatusCallback(a, status);
    }
  }

  // Wake the threads that take it. The receipts thread takes a ".rct" on its
  // own round; waking the ".rec" thread for one only made it walk the inbound
  // directory again for every receipt, holding it against new files.
  if (!(resolveReceiptId && !local && !reRouting)) InboundWakeEvents[namedReceipt ? 1 : 0].Signal();
  if (writtenPath != nullptr) *writtenPath = std::move(path);
  return InboundResult::Written;
}

namespace inbound {

std::string CollectSMPPOptions(std::string_view extras) {
  std::string options;
  for (auto& [name, value] : KnownSMPPOptions(extras))
    AppendExtraParm(options, std::string(kOptionPrefix) + name, value, kOptionsChars);
  return options;
}

InboundSMS Received(const MessageView& message, std::string_view extraParms) {
  InboundSMS m;
  static_cast<MessageView&>(m) = message;
  m.extraParms = extraParms;
  return m;
}

InboundSMS FromCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                        const char* udh, const char* data, int binary) {
  return FromCallback(link, sender, recipient, pid, dcs, udh, data, 0, binary, nullptr, nullptr);
}

InboundSMS FromCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                        const char* udh, const char* data, int messageFlags, int binary,
                        const char* receiptMessageId, const char* extraParms) {
  return Received({.link = Text(link),
                   .sender = Text(sender),
                   .recipient = Text(recipient),
                   .udh = Text(udh),
                   .data = Text(data),
                   .pid = static_cast<uint8_t>(pid),
                   .dcs = static_cast<uint8_t>(dcs),
                   .flags = static_cast<MessageFlags>(messageFlags),
                   .binary = binary != 0,
                   .receiptMessageId = Text(receiptMessageId)},
                  Text(extraParms));
}

std::string ReceivedTraceText(const InboundSMS& m) {
  std::string line = "inbound message:  sender=" + std::string(m.sender) + ", recip=" + std::string(m.recipient) +
                     ", pid=" + Hex(m.pid) + ", dcs=" + Hex(m.dcs) + ", msgFlags=" + Hex(m.flags) +
                     ", udh=" + std::string(m.udh) + ", msg=" + std::string(m.data);
  if (!m.extraParms.empty()) line += ", extraParms=" + std::string(m.extraParms);
  return line;
}

void TraceReceived(const char* tag, const InboundSMS& m) { WriteDebugLog(tag, ReceivedTraceText(m).c_str()); }

void LogReceived(const InboundSMS& m, std::string_view smscId) {
  WriteSMSInLog(m.sender, m.link, m.recipient, m.binary, m.pid, m.dcs, m.udh, m.data, m.receiptMessageId, smscId);
  if (GetSmsAccountingSettings().extended) {
    AccountingMessage a = Describe(m, "SMSIN", {});
    a.receiptRequested = false;
    a.smscReceiptMessageId = m.receiptMessageId;
    a.smscReceiptMessageIdOrig = smscId;
    a.linkName = m.link;
    SMSAccountingCallback(a);
  }
}

int StoreReceived(const InboundSMS& m) { return ProcessInboundSMS(m) == InboundResult::Failed ? kNotStored : 1; }

int TakeReceived(const char* tag, const char* link, const char* sender, const char* recipient, int pid, int dcs,
                 const char* udh, const char* data, int messageFlags, int binary, const char* receiptMessageId,
                 const char* extraParms) {
  return GuardCallback(tag, [&] {
    InboundSMS m = FromCallback(link, sender, recipient, pid, dcs, udh, data, messageFlags, binary, receiptMessageId,
                                extraParms);
    TraceReceived(tag, m);
    LogReceived(m, {});
    return StoreReceived(m);
  });
}

void TraceNotStored(const char* tag, const char* reason) {
  if (reason != nullptr) {
    WriteDebugLogF(tag, "Message not stored: %s", reason);
  } else {
    WriteDebugLog(tag, "Message not stored");
  }
}

}  // namespace inbound
