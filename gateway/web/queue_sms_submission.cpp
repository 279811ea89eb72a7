// The text and binary kind of the web interface: plans the message (one
// message, 8-bit, 7-bit or UCS-2 segments), reserves the account's messages,
// writes one queue file per recipient and segment (or a bulk job for a long
// recipient list) and answers only once every file is durable.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/sms_segments.h"
#include "codec/ucs2.h"
#include "codec/udh.h"
#include "gateway/core/bulk_queue.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/web/queue_lines.h"
#include "shared/accounts/submission_files.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/accounts/send_pacing.h"
#include "shared/encoding/unicode_check.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_form.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/flush_batch.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "QueueSMSSubmission";
constexpr size_t kSingleHexChars = 280;  // 140 octets of header and data
constexpr size_t kMaxSegments = 100;     // of 7-bit and UCS-2 text; the rest is dropped
constexpr size_t kMaxConcatParts = 255;  // a part number is one octet
constexpr size_t kUdhLengthMax = 149;
constexpr const char* kNoRoomForData = "Invalid format for UDH (the header leaves no room for message data).";

enum class Plan { Single, Binary8, Text7, UCS2 };

// One message of a recipient: a segment, or the whole message.
struct Segment {
  std::string udh;
  std::string data;
};

struct Planned {
  Plan plan = Plan::Single;
  std::vector<Segment> segments;
  uint8_t dcs = 0;
  const char* kind = "Text";  // of the web and account logs
  bool binary = false;        // as the logs, the callbacks and the pre-authorisation see it
};

// The elements of a header without its concatenation elements; an element
// that runs past the header's length ends the list there.
std::vector<uint8_t> KeptElements(std::string_view udhHex) {
  const std::vector<uint8_t> header = OctetsFromHex(udhHex);
  std::vector<uint8_t> kept;
  udh::ForEachElement(header, kUdhLengthMax, [&kept](const udh::Element& e) {
    if (!e.Whole()) return false;
    if (e.iei != udh::kConcat8 && e.iei != udh::kConcat16) kept.insert(kept.end(), e.octets.begin(), e.octets.end());
    return true;
  });
  return kept;
}

std::vector<Segment> FromParts(const std::vector<sms_segments::Part>& parts) {
  std::vector<Segment> segments;
  segments.reserve(parts.size());
  for (const sms_segments::Part& part : parts) segments.push_back({part.udhHex, part.dataHex});
  return segments;
}

// Chooses the plan and splits the body. False: a header that leaves no room
// for the data (the message is refused).
bool PlanMessage(const SubmitParameters& p, Planned& out) {
  const TarskSettings& settings = TarskStartSettings();
  out.dcs = p.dcs;
  if (p.binary || !UTF8StringRequiresUnicodeEncoding(p.body)) {
    if (settings.sendLongMessagesAsIs || (!p.binary && GSMLengthOfUTF8(p.body) <= sms_segments::kGSMSingle) ||
        (p.binary && p.body.size() + p.udh.size() <= kSingleHexChars)) {
      out.plan = Plan::Single;
      out.segments = {{p.udh, p.body}};
      out.kind = p.binary ? "Binary" : "Text";
      out.binary = p.binary;
      return true;
    }
    if (p.binary) {
      out.plan = Plan::Binary8;
      out.kind = "Binary";
      out.binary = true;
      const std::vector<uint8_t> kept = KeptElements(p.udh);
      if (kept.size() >= sms_segments::kPartOctets) return false;
      const uint8_t reference = NextConcatReference();
      if (p.dcs != 0) {
        out.segments = FromParts(sms_segments::SplitBinary(p.body, reference, kept, false, IsUCS2DCS(p.dcs)));
      } else {
        // Packed 7-bit text: unpacked whole, then packed again after the new header.
        const std::string gsm = UnpackGSM7Hex(p.body, static_cast<unsigned>(p.udh.size() / 2) % 7, 8191);
        out.segments = FromParts(sms_segments::SplitPackedGSM(gsm, reference, kept));
      }
      return out.segments.size() <= kMaxConcatParts;
    }
    out.plan = Plan::Text7;
    out.kind = "LongText";
    out.binary = true;
    std::string gsm = UTF8ToGSM(p.body, kGSMLengthLimit);
    gsm.resize(std::min(gsm.size(), kMaxSegments * (settings.altLongText ? sms_segments::kGSMAltPart
                                                                          : sms_segments::kGSMPart)));
    out.segments = FromParts(sms_segments::SplitGSMText(gsm, NextConcatReference(), settings.altLongText));
    if (out.dcs == 0) out.dcs = static_cast<uint8_t>(settings.longTextDCS);
    return true;
  }
  out.plan = Plan::UCS2;
  out.kind = "Binary";
  out.binary = true;
  WriteDebugLog(kTag, "SMS message must be submitted with Unicode");
  WriteDebugLog(kTag, p.body.c_str());
  std::u16string values = UTF8ToUCS2(p.body, 8192);
  out.dcs = (p.dcs <= 0x4F || p.dcs >= 0xC0) ? static_cast<uint8_t>(p.dcs | 0x08) : uint8_t{0x08};
  if (settings.sendLongMessagesAsIs || values.size() <= sms_segments::kUCS2Single) {
    out.segments = {{std::string(), UCS2Hex(std::u16string_view(values).substr(0, sms_segments::kUCS2Single))}};
    return true;
  }
  values.resize(std::min(values.size(), kMaxSegments * sms_segments::kUCS2Part));
  out.segments = FromParts(sms_segments::SplitUCS2(values, NextConcatReference()));
  return true;
}

// ---- Lines of a queue file ----------------------------------------------------------------

void AddDataLines(SMSMessageWriter& w, const Planned& m, const Segment& s, const SubmitParameters& p) {
  w.Add(QueueKey::Data, s.data);
  if (!s.udh.empty()) w.Add(QueueKey::UDH, s.udh);
  const bool always = m.plan == Plan::Binary8;
  if (always || p.pid != 0) w.AddHex(QueueKey::Pid, p.pid);
  if (always || m.plan == Plan::UCS2 || m.dcs != 0) w.AddHex(QueueKey::Dcs, m.dcs);
  if (m.plan != Plan::Single || p.binary) w.Add(QueueKey::Binary, "1");
}

// The web and account log lines of a request's files, gathered and written
// once to each log (every kRun files, and when the writing ends), before the
// reply waits for the flush: one append per log, not one per message.
class RequestLogLines {
 public:
  RequestLogLines() = default;
  RequestLogLines(const RequestLogLines&) = delete;
  RequestLogLines& operator=(const RequestLogLines&) = delete;
  ~RequestLogLines() { flush_batch::RunCarried(); }
  void Logged() {
    if (++files_ % kRun == 0) flush_batch::RunCarried();  // a long list's lines are not all held
  }

 private:
  static constexpr size_t kRun = 256;
  flush_batch::Deferral deferral_{true};
  size_t files_ = 0;
};

struct Request {
  WebRequestContext& context;
  const SubmitParameters& p;
  const Planned& m;
  RequestLogLines* logs = nullptr;
};

void AddHeadLines(SMSMessageWriter& w, const Request& r) {
  if (!r.context.account.empty()) w.Add(QueueKey::SubmitUser, r.context.account);
  w.Add(QueueKey::SubmittedBy, r.context.clientAddress);
}

// The lines every file of the segment shares, in the plan's order, without
// the recipient and route lines that follow them.
SMSMessageWriter SharedLines(const Request& r, const Segment& s) {
  SMSMessageWriter w(r.p.localRouting ? MessageSection::Inbound : MessageSection::Outbound);
  AddHeadLines(w, r);
  if (!r.p.sender.empty()) w.Add(QueueKey::Sender, r.p.sender);
  if (r.m.plan == Plan::UCS2) {
    AddPassedLines(w, r.p, {});
    AddFlagLines(w, r.p);
  } else {
    AddFlagLines(w, r.p);
    AddPassedLines(w, r.p, {});
  }
  AddDataLines(w, r.m, s, r.p);
  return w;
}

// An 8-bit segment's file, in the table's order.
SMSMessageWriter Binary8Lines(const Request& r, const Segment& s, std::string_view recipient, std::string_view route) {
  SMSMessageWriter w(r.p.localRouting ? MessageSection::Inbound : MessageSection::Outbound);
  AddHeadLines(w, r);
  w.Add(QueueKey::PhoneNumber, recipient);
  if (!r.p.sender.empty()) w.Add(QueueKey::Sender, r.p.sender);
  AddFlagLines(w, r.p);
  AddPassedLines(w, r.p, route);
  AddDataLines(w, r.m, s, r.p);
  return w;
}

AccountingMessage Describe(const Request& r, std::string_view recipient, const Segment& s, bool binary) {
  return DescribeSubmission(r.context, r.p, recipient, binary, r.p.pid, r.m.dcs, s.udh, s.data);
}

// The route of the next file: the callback's, once it named one.
class Routes {
 public:
  explicit Routes(const SubmitParameters& p) : requested_(p.route) {}
  std::string Current() const { return callback_.empty() ? requested_ : callback_; }
  // The event for one file; a route in the answer wins from now on.
  void Callback(const Request& r, std::string_view recipient, const Segment& s, bool binary,
                std::string_view fileName) {
    if (r.context.account.empty()) return;
    AccountingMessage a = Describe(r, recipient, s, binary);
    a.messageId = fileName;
    std::string route;
    SMSAccountingCallback(a, &route);
    if (!route.empty()) callback_ = route.substr(0, sizeof(SMSMessageRecord::SMSCRoute) - 1);
  }

 private:
  std::string requested_, callback_;
};

void LogFile(const Request& r, std::string_view recipient, const Segment& s, const char* kind, bool binary,
             std::string_view fileName) {
  WriteSMSWebLog(r.context.clientAddress, r.context.account, fileName, kind);
  if (!r.context.account.empty()) {
    WriteUserSMSLog(r.context.account, "SMSSubmit", recipient, r.context.clientAddress, fileName, kind, binary,
                    r.p.pid, r.m.dcs, s.udh, s.data, r.p.sender);
  }
  if (r.logs != nullptr) r.logs->Logged();
}

void AddSubmitInfo(WebRequestContext& context, std::string_view fileName, std::string_view recipient) {
  context.submitInfo.push_back("MessageID=" + std::string(fileName) + ", Recipient=" + std::string(recipient));
}

// One file per recipient and segment, recipients in list order.
void WriteQueueFiles(const Request& r, SubmissionFiles& files) {
  const SubmitParameters& p = r.p;
  const TarskSettings& settings = TarskStartSettings();
  const bool local = p.localRouting;
  const size_t parts = r.m.segments.size();
  const char* extension = local ? "in" : "req";
  const SYSTEMTIME when = ScheduleTime(p.schedule);
  const SYSTEMTIME* schedule = p.schedule.year != 0 ? &when : nullptr;
  const uint32_t perDirectory = std::max<uint32_t>(settings.maxQDirEntries, 1);
  const int gauge = local ? kCounterSMSInQSize : (schedule != nullptr ? SubmissionFiles::kNoGauge : kCounterSMSQSize);

  std::vector<SMSMessageWriter> shared;  // built once, copied into each file
  if (r.m.plan != Plan::Binary8) {
    for (const Segment& s : r.m.segments) shared.push_back(SharedLines(r, s));
  }
  const auto extras = ExtraHttpArgs(*r.context.request);  // read once, written into every file
  Routes routes(p);
  std::string directory;
  WriteDebugLog(kTag, "Before message loop");
  WriteDebugLog(kTag, "Begin message loop");
  for (size_t i = 0; i < p.recipients.size() && StopRequested.load() == 0; ++i) {
    const std::string& recipient = p.recipients[i];
    uint32_t bucket = static_cast<uint32_t>(i);
    if (settings.separateUserQueues && r.context.pacing != nullptr) bucket = r.context.pacing->NextSubmissionNumber();
    if (local) {
      directory = GetSmsInBucketDirectory();
    } else if (r.m.plan != Plan::Single || i == 0 || bucket % perDirectory == 0) {
      directory = GetQDirectory(settings.separateUserQueues ? std::string_view(r.context.account) : std::string_view(),
                                bucket, schedule);
    }
    const uint32_t reference = parts > 1 ? NextUniqueID() : 0;
    for (size_t n = 1; n <= parts && StopRequested.load() == 0; ++n) {
      const Segment& s = r.m.segments[n - 1];
      PendingFile file = parts == 1 ? CreateQueueFile(directory, extension)
                                    : CreateSARRequestFile(directory, recipient, reference, static_cast<unsigned>(parts),
                                                           static_cast<unsigned>(n), extension);
      if (!file.valid()) {
        WriteDebugLogF(kTag, "No queue file could be created in %s", directory.c_str());
        continue;
      }
      if (!local) routes.Callback(r, recipient, s, r.m.binary, GetFileNamePart(file.path()));
      const std::string route = routes.Current();
      SMSMessageWriter w = r.m.plan == Plan::Binary8 ? Binary8Lines(r, s, recipient, route) : shared[n - 1];
      if (r.m.plan != Plan::Binary8) {
        w.Add(QueueKey::PhoneNumber, recipient);
        if (!route.empty()) w.Add(QueueKey::SMSCRoute, route);
      }
      for (const auto& [name, value] : extras) w.AddExtra(name, value);
      if (!files.Publish(file, w, gauge)) continue;
      const std::string name = GetFileNamePart(file.path());
      if (!local) LogFile(r, recipient, s, r.m.kind, r.m.binary, name);
      AddSubmitInfo(r.context, name, recipient);
    }
  }
  WriteDebugLog(kTag, "End message loop");
}

// A bulk job: the templates once, a list line per recipient; the bulk
// threads write the queue files.
bool WriteBulkJob(const Request& r, SubmissionFiles& files, BulkJobWriter& job) {
  const SubmitParameters& p = r.p;
  const size_t parts = r.m.segments.size();
  if (!job.Begin(p.scheduleText, std::max<uint32_t>(TarskStartSettings().maxQDirEntries, 1))) return false;
  std::vector<std::string> templates;
  for (const Segment& s : r.m.segments) {
    SMSMessageWriter w = SharedLines(r, s);
    WriteExtraHttpArgs(w, *r.context.request);
    if (!w.ok()) {
      WriteDebugLog(kTag, "Bulk job not written: a value does not fit the queue file");
      job.Withdraw();
      return false;
    }
    templates.push_back(w.text());
  }
  // The logs and callbacks see the message as one of the binary flag's kind.
  const char* kind = p.binary ? "Binary" : "Text";
  Routes routes(p);
  for (size_t i = 0; i < p.recipients.size() && StopRequested.load() == 0; ++i) {
    const std::string& recipient = p.recipients[i];
    const uint32_t reference = parts > 1 ? NextUniqueID() : 0;
    const std::string name = BulkQueueFileName(recipient, reference, static_cast<unsigned>(parts));
    std::vector<std::string> names;
    for (size_t n = 1; n <= parts; ++n) {
      std::string fileName = name;
      ReplaceAll(fileName, "@@CTR@@", std::to_string(n));
      routes.Callback(r, recipient, r.m.segments[n - 1], p.binary, fileName);
      names.push_back(std::move(fileName));
    }
    if (!job.AddRecipient(name, recipient, routes.Current())) break;
    for (size_t n = 1; n <= parts; ++n) {
      LogFile(r, recipient, r.m.segments[n - 1], kind, p.binary, names[n - 1]);
      AddSubmitInfo(r.context, names[n - 1], recipient);
    }
  }
  FlushTicket ticket = kNothingToFlush;
  if (!job.Complete(templates, ticket)) return false;
  files.Add(ticket, static_cast<uint32_t>(job.lines() * parts), [&job] { job.Withdraw(); });
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ExtraHttpArgs(const HttpServerRequest& request) {
  std::vector<std::pair<std::string, std::string>> args;
  // The names are the setting's: no rows of their own.
  for (const std::string& name : TarskStartSettings().extraHttpArgList) {
    std::string value = request.Form().Value(name, 8191);
    if (!value.empty()) args.emplace_back(name, std::move(value));
  }
  return args;
}

void WriteExtraHttpArgs(SMSMessageWriter& writer, const HttpServerRequest& request) {
  for (const auto& [name, value] : ExtraHttpArgs(request)) writer.AddExtra(name, value);
}

void QueueSMSSubmission(WebRequestContext& context, SubmitParameters& p) {
  const TarskSettings& settings = TarskStartSettings();
  p.body = FoldGreekCapitals(p.body);

  Planned m;
  if (!PlanMessage(p, m)) {
    WriteDebugLog(kTag, kNoRoomForData);
    SendInvalidParameter(context, kNoRoomForData);
    return;
  }
  const Request r{context, p, m};
  const size_t n = p.recipients.size();
  const size_t s = m.segments.size();
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n * s, UINT32_MAX));

  BulkJobWriter job;  // outlives files, whose withdrawal may delete it
  // Messages routed here are charged to no account.
  SubmissionFiles files(p.localRouting ? std::string() : context.account);
  std::string refusal;
  auto preAuth = [&](std::string* text) {
    AccountingMessage a = Describe(r, {}, m.segments.front(), m.plan == Plan::Single ? p.binary : m.plan == Plan::Binary8);
    a.udh = m.plan == Plan::UCS2 ? std::string() : p.udh;
    a.content = p.body;
    const uint32_t refused = SMSAccountingPreAuthList(a, p.recipients, count, text);
    if (refused != 0 && text->empty()) *text = kAccountingDefaultRefusal;
    return refused;
  };
  if (!files.Reserve(count, preAuth, refusal)) {
    WriteDebugLog(kTag, refusal.c_str());
    SendReservationRefused(context, refusal);
    return;
  }

  const bool bulk = m.plan != Plan::Binary8 && !p.localRouting && settings.enableBulkQ &&
                    n > std::max<uint32_t>(settings.maxQDirEntries, 1);
  {
    RequestLogLines logs;
    const Request logged{context, p, m, &logs};
    if (bulk) {
      if (!WriteBulkJob(logged, files, job)) context.submitInfo.clear();
    } else {
      WriteQueueFiles(logged, files);
    }
  }

  if (!FinishSubmission(context, files)) return;
  if (bulk) job.Release();
  AddStatisticsCounter(p.localRouting ? kCounterSMSReceived : kCounterSMSSubmit, files.written());
  if (p.localRouting) InboundWakeEvents[0].Signal();
}
