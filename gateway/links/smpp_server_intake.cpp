// The SMPP server's receive callback: splitting of long messages, then per
// part the account's limits, the forced sender and one queue file. A part is
// answered as accepted only once its file is published whole and durable;
// a part that cannot be queued gets "message queue full", so the client
// sends it again, with nothing charged.
#include "gateway/links/smpp_server_intake.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "gateway/links/segment_join.h"
#include "gateway/links/smpp_library.h"
#include "gateway/routing/inbound_sink.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/accounts/send_pacing.h"
#include "codec/gsm_alphabet.h"
#include "codec/sms_segments.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/flush_batch.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"
#include "smpp/status.h"

namespace {

constexpr const char* kTag = "SMPPServerReceiveMessageCallback";
constexpr size_t kSingleHexChars = 280;     // 140 octets of UDH and data
constexpr size_t kUdhOctetsMax = 149;
constexpr size_t kBinaryGSMCharsMax = 8191;
constexpr size_t kSenderChars = 50;
constexpr size_t kUnitsMax = 255;           // a part number is one octet

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The intake's trace and console lines. Inside a read loop's batch they are
// written together, in their order, before the batch's wait: session threads
// then do not queue for the console at every message.
struct BatchTrace : flush_batch::Carried {
  struct Line {
    const char* tag;  // nullptr: a console line as it is
    std::string text;
  };
  std::vector<Line> lines;
  void Run() override {
    std::vector<std::string> run;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].tag == nullptr) {
        std::fwrite(lines[i].text.data(), 1, lines[i].text.size(), stderr);
        continue;
      }
      run.push_back(std::move(lines[i].text));
      if (i + 1 == lines.size() || lines[i + 1].tag != lines[i].tag) {
        WriteDebugLogLines(lines[i].tag, run);
        run.clear();
      }
    }
  }
};

void Trace(const char* tag, std::string text) {
  if (flush_batch::Deferring()) {
    flush_batch::CarriedWork<BatchTrace>().lines.push_back({tag, std::move(text)});
  } else {
    WriteDebugLog(tag, text.c_str());
  }
}

void Console(std::string text) {
  if (flush_batch::Deferring()) {
    flush_batch::CarriedWork<BatchTrace>().lines.push_back({nullptr, std::move(text)});
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// The submission's fields as a message's: from its account at its client's address.
MessageView ViewOf(const ServerSubmission& s) {
  return {.sender = s.sender,
          .recipient = s.recipient,
          .udh = s.udh,
          .data = s.data,
          .pid = static_cast<uint8_t>(s.pid),
          .dcs = static_cast<uint8_t>(s.dcs),
          .flags = static_cast<MessageFlags>(s.flags),
          .binary = s.binary,
          .submitUser = s.account,
          .submittedBy = s.clientAddress};
}

void TraceInbound(const ServerSubmission& s) {
  Trace(kTag, inbound::ReceivedTraceText(inbound::Received(ViewOf(s), s.extraParms)));
}

struct ThreadForcedSender {
  bool set = false;
  std::string account, forced;
};
thread_local ThreadForcedSender t_forced;

// What the account record sets for a submission: the forced sender.
std::string ForcedSender(std::string_view account, std::string_view sender) {
  std::string forced;
  if (t_forced.set && TextEqualsNoCase(t_forced.account, account)) {
    forced = t_forced.forced;
  } else {
    SMSUserFileHandle file = nullptr;
    if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0) return std::string(sender);
    GatewayUserRecord record{};
    const std::string name(account);
    const bool found = SMSFindUserRecord(file, name.c_str(), &record) != 0;
    SMSCloseUserFile(file);
    record.forcedSender[sizeof record.forcedSender - 1] = '\0';
    if (found) forced = record.forcedSender;
  }
  if (forced.empty() || InCommaList(std::string(sender).c_str(), forced.c_str())) return std::string(sender);
  return forced.substr(0, forced.find(','));
}

AccountingMessage Describe(const ServerSubmission& s, std::string_view sender, std::string_view route) {
  MessageView message = ViewOf(s);
  message.sender = sender;
  message.smscRoute = route;
  return DescribeMessage("SMSSend", message);
}

// Undoes the charges of a part that was not queued after all.
struct Charges {
  std::string account;
  bool charged = false;
  void Undo() {
    if (!charged) return;
    charged = false;
    RefundUserCredit(account, 1);
    ReturnUserQuota(account, 1);
  }
};

// The queue file's text, in the order clients and tools expect.
bool BuildQueueText(const ServerSubmission& s, std::string_view sender, std::string_view serviceType,
                    std::string_view validity, std::string_view options, std::string_view route,
                    std::string_view localUser, std::string& out) {
  SMSMessageWriter w(MessageSection::Outbound);
  w.Add(QueueKey::SubmittedBy, s.clientAddress);
  if (!s.account.empty()) w.Add(QueueKey::SubmitUser, s.account);
  w.Add(QueueKey::Sender, sender);
  w.Add(QueueKey::PhoneNumber, s.recipient);
  w.Add(QueueKey::Data, s.data);
  if (!s.udh.empty()) w.Add(QueueKey::UDH, s.udh);
  w.AddHex(QueueKey::Pid, static_cast<unsigned>(s.pid) & 0xFF);
  w.AddHex(QueueKey::Dcs, static_cast<unsigned>(s.dcs) & 0xFF);
  w.Add(QueueKey::Binary, s.binary ? "1" : "0");
  const MessageFlags flags = static_cast<MessageFlags>(s.flags) & ~kMsgReplyRequested;
  w.AddFlags(flags, (flags & kMsgIsReceipt) != 0 ? s.receiptedId : std::string_view());
  if (!serviceType.empty()) w.Add(QueueKey::ServiceType, serviceType);
  if (!validity.empty()) w.Add(QueueKey::Validity, validity);
  if (!options.empty()) w.Add(QueueKey::SMPPOptions, options);
  if (!route.empty()) w.Add(QueueKey::SMSCRoute, route);
  if (!localUser.empty()) w.Add(QueueKey::RouteToLocalUser, localUser);
  out = w.text();
  return w.ok();
}

// Each part through QueueSMPPServerSubmission; the first refusal stops the rest.
class PartQueue {
 public:
  PartQueue(const ServerSubmission& s, std::string& messageId) : base_(s), messageId_(messageId) {}
  int Queue(std::string_view udh, std::string_view data, int dcs, bool binary) {
    ServerSubmission part = base_;
    part.udh = udh;
    part.data = data;
    part.dcs = dcs;
    part.binary = binary;
    return QueueSMPPServerSubmission(part, messageId_);
  }

 private:
  const ServerSubmission& base_;
  std::string& messageId_;
};

// A binary message too long for one SMS: parts of 134 - c octets, c being
// the octets of the header kept besides the concatenation element.
int SplitBinary(const ServerSubmission& s, std::string& messageId) {
  if (s.udh.size() / 2 > kUdhOctetsMax + 1) return ESME_RINVMSGLEN;
  const std::string kept = RemoveConcatElements(s.udh);
  const size_t c = kept.empty() ? 0 : kept.size() / 2 - 1;
  // A header that leaves no room for data cannot be split.
  if (c >= sms_segments::kPartOctets) return ESME_RINVMSGLEN;
  const std::vector<uint8_t> keptElements = kept.empty() ? std::vector<uint8_t>() : OctetsFromHex(kept.substr(2));
  const uint8_t reference = NextConcatReference();
  TraceInbound(s);
  PartQueue parts(s, messageId);
  auto queue = [&](const std::vector<sms_segments::Part>& split) {
    if (split.size() > kUnitsMax) return static_cast<int>(ESME_RINVMSGLEN);
    for (const sms_segments::Part& part : split) {
      if (int r = parts.Queue(part.udhHex, part.dataHex, s.dcs, true)) return r;
    }
    return 0;
  };

  if (s.dcs != 0) {
    // A header this long with no data has nothing to split.
    if (s.data.empty()) return ESME_RINVMSGLEN;
    return queue(sms_segments::SplitBinary(s.data, reference, keptElements, false, IsUCS2DCS(s.dcs)));
  }

  // Packed 7-bit text: unpacked whole, then packed again after the new header.
  const std::string gsm = sms_segments::UnpackAfterHeader(s.data, s.udh.size() / 2, kBinaryGSMCharsMax + 1);
  if (gsm.size() > kBinaryGSMCharsMax) return ESME_RINVMSGLEN;
  Console("debug: " + std::string(s.data) + "\r\n");
  Console("gsmTextLen = " + std::to_string(gsm.size()) + "\r\n");
  Console("maxGsmTextLen = " + std::to_string(sms_segments::GSMCharsBeside(c + 6)) + "\r\n");
  return queue(sms_segments::SplitPackedGSM(gsm, reference, keptElements));
}

// A text longer than one SMS: parts of 153 GSM characters after a 6-octet
// header, or with AltLongText a carriage return and 152.
int SplitText(const ServerSubmission& s, std::string& messageId, size_t gsmLength) {
  if (gsmLength > kGSMLengthLimit) return ESME_RINVMSGLEN;
  const uint8_t reference = NextConcatReference();
  const std::string gsm = UTF8ToGSM(s.data, kGSMLengthLimit);
  const TarskSettings& settings = TarskStartSettings();
  const int dcs = s.dcs == 0 ? static_cast<int>(settings.longTextDCS) : s.dcs;
  PartQueue parts(s, messageId);
  for (const sms_segments::Part& part : sms_segments::SplitGSMText(gsm, reference, settings.altLongText)) {
    if (int r = parts.Queue(part.udhHex, part.dataHex, dcs, true)) return r;
  }
  return 0;
}

}  // namespace

void SetThreadForcedSender(std::string_view account, std::string_view forcedSenders) {
  t_forced = ThreadForcedSender{true, std::string(account), std::string(forcedSenders)};
}

void ClearThreadForcedSender() { t_forced = ThreadForcedSender{}; }

bool ValidateSMSCRoute(std::string_view route) {
  if (route.empty()) return false;
  if (IsConfiguredRoute(route)) return true;
  Trace("ValidateSMSCRoute", "Unknown smscRoute=" + std::string(route));
  return false;
}

int QueueSMPPServerSubmission(const ServerSubmission& s, std::string& messageId) {
  std::string sender(s.sender.substr(0, kSenderChars));
  TraceInbound(s);
  // An address with a line break would add lines of its own to the file.
  if (HasControl(sender)) return ESME_RINVSRCADR;
  if (HasControl(s.recipient)) return ESME_RINVDSTADR;
  // No link can deliver to an address without a digit: refused before any charge.
  if (std::none_of(s.recipient.begin(), s.recipient.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return ESME_RINVDSTADR;
  }

  const std::string serviceType = GetExtraParm(s.extraParms, "ServiceType", 99);
  const std::string localUser = GetExtraParm(s.extraParms, "RouteToLocalUser", 99);
  // Values longer than their queue-file field are cut to it, as every reader would.
  const std::string validity = GetExtraParm(s.extraParms, "Validity", sizeof(SMSMessageRecord::Validity) - 1);
  const std::string routeInfo = GetExtraParm(s.extraParms, "SMSCRouteInfo", 249);
  (void)ValidateSMSCRoute(routeInfo);  // an unknown route is still written: it waits for its link
  const std::string options = inbound::CollectSMPPOptions(s.extraParms);

  // The account's limits; what is charged is given back when the part is not queued.
  Charges charges{std::string(s.account)};
  AccountThrottle* throttle = nullptr;
  if (!s.account.empty()) {
    std::string text;
    uint32_t status = 0;
    // Counted at once (one lock of the quota file) and given back on a later refusal.
    if (CheckUserQuota(s.account, &text, 1, false) == 0) {
      status = ESME_RTHROTTLED;
    } else if (uint32_t refused = SMSAccountingPreAuth(Describe(s, sender, routeInfo), 1, &text)) {
      ReturnUserQuota(s.account, 1);
      status = refused;
    } else if (ReserveUserCredit(s.account, &text, 1) < 0) {
      ReturnUserQuota(s.account, 1);
      status = ESME_RTHROTTLED;
    }
    if (status != 0) {
      if (!text.empty()) Trace(kTag, text);
      Trace(kTag, "User over quota");
      return static_cast<int>(status);
    }
    charges.charged = true;
    throttle = FindAccountThrottle(s.account);
    sender = ForcedSender(s.account, sender);
  }

  // All parts of one message go to one bucket.
  unsigned reference = 0, total = 0, sequence = 0;
  const bool segment = GetUDHConcatInfo(s.udh, &reference, &total, &sequence) == 1;
  const TarskSettings& settings = TarskStartSettings();
  const uint32_t bucket = segment ? reference * settings.maxQDirEntries
                                  : (throttle != nullptr ? throttle->NextSubmissionNumber() : 0);
  const std::string directory = GetQDirectory(settings.separateUserQueues ? s.account : std::string_view(), bucket,
                                              nullptr);
  // In a queue the accounts share, each account's parts are a group of their
  // own: two clients may well pick the same reference for one number.
  const std::string group = settings.separateUserQueues || s.account.empty()
                                ? std::string(s.recipient)
                                : std::string(s.recipient) + "-" + std::string(s.account);
  PendingFile file = segment ? CreateSARRequestFile(directory, group, reference, total, sequence, "req")
                             : CreateQueueFile(directory, "req");
  if (!file.valid()) {
    Trace(kTag, "Message not queued: no queue file could be created in " + directory);
    charges.Undo();
    return ESME_RMSGQFUL;
  }

  std::string route;
  if (!s.account.empty()) {
    AccountingMessage a = Describe(s, sender, routeInfo);
    a.messageId = GetFileNamePart(file.path());
    SMSAccountingCallback(a, &route);
  }
  if (route.empty()) route = routeInfo;
  route.resize(std::min(route.size(), sizeof(SMSMessageRecord::SMSCRoute) - 1));

  std::string text;
  if (!BuildQueueText(s, sender, serviceType, validity, options, route, localUser, text)) {
    file.Abandon();
    charges.Undo();
    return s.data.size() >= sizeof(SMSMessageRecord::Data) ? ESME_RINVMSGLEN : ESME_RINVDSTADR;
  }
  if (!file.Write(text) || !file.Publish()) {
    Trace(kTag, "Message not queued: " + file.path() + " could not be written");
    file.Abandon();
    charges.Undo();
    return ESME_RMSGQFUL;
  }
  const std::string path = file.path();  // final only once published
  const std::string name = GetFileNamePart(path);
  const FlushTicket ticket = file.ticket();
  file = PendingFile();  // closed: a link thread may take it from now on

  const char* kind = s.binary ? "Binary" : "Text";
  WriteSMSWebLog(s.clientAddress, s.account, name, kind);
  if (!s.account.empty()) {
    WriteUserSMSLog(s.account, "SMSSubmit", s.recipient, s.clientAddress, name, kind, s.binary,
                    static_cast<uint8_t>(s.pid), static_cast<uint8_t>(s.dcs), s.udh, s.data, sender);
  }
  AddStatisticsCounter(kCounterSMSSubmit, 1);
  AddStatisticsCounter(kCounterSMSQSize, 1);

  // "Accepted" means stored: the read loop answers once the flush covers it.
  auto undo = [charges]() mutable { charges.Undo(); };
  if (!flush_batch::AwaitOrDefer(path, ticket, undo)) {
    WriteDebugLogF(kTag, "Message not queued: %s could not be synced", path.c_str());
    return ESME_RMSGQFUL;
  }
  if (messageId.empty()) messageId = name.substr(0, name.rfind('.'));

  if (throttle != nullptr) {
    throttle->lastSendTick = WaitSendInterval(throttle->intervalMs.load(), throttle->lastSendTick.load());
  }
  return 0;
}

int OnSMPPServerReceiveMessage(const char* clientAddress, const char* account, const char* sender,
                               const char* recipient, int pid, int dcs, const char* udhHex, const char* data,
                               int messageFlags, int binary, const char* receiptedMessageId, char* messageIdOut,
                               int messageIdSize, const char* extraParms) {
  if (messageIdOut != nullptr && messageIdSize > 0) messageIdOut[0] = '\0';
  auto text = [](const char* t) { return t != nullptr ? std::string_view(t) : std::string_view(); };
  try {
    flush_batch::Deferral leaveWaitToReadLoop(SmppReadLoopAwaitsFlush());
    ServerSubmission s{text(clientAddress), text(account), text(sender), text(recipient), pid & 0xFF, dcs & 0xFF,
                       text(udhHex), text(data), messageFlags, binary != 0, text(receiptedMessageId),
                       text(extraParms)};
    std::string messageId;
    int result = 0;
    size_t gsmLength = 0;
    if (s.binary && s.udh.size() + s.data.size() > kSingleHexChars) {
      result = SplitBinary(s, messageId);
    } else if (!s.binary && (gsmLength = GSMLengthOfUTF8(s.data)) > sms_segments::kGSMSingle) {
      TraceInbound(s);
      result = SplitText(s, messageId, gsmLength);
    } else {
      result = QueueSMPPServerSubmission(s, messageId);
    }
    if (result == 0 && messageIdOut != nullptr && messageIdSize > 0) CopyBounded(messageIdOut, messageId, size_t(messageIdSize));
    return result;
  } catch (const std::exception& e) {
    WriteDebugLogF(kTag, "Message not queued: %s", e.what());
  } catch (...) {
    WriteDebugLog(kTag, "Message not queued");
  }
  return ESME_RSYSERR;
}
