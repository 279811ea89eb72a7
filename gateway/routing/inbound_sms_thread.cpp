// The inbound SMS thread: scan, claim, process, and settle the completed
// files in batches behind one flush.
#include "gateway/routing/inbound_sms_thread.h"

#include <unistd.h>

#include "gateway/core/gateway_threads.h"
#include "gateway/routing/inbound_files.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/inbound_segments.h"
#include "gateway/wap/inbound_wap_push.h"
#include "platform/safe_open.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundSMS";
constexpr unsigned kWapPushPort = 2948;
// Each time this many completed files are waiting, they are settled together, so a pass never
// holds more than 64 finished claims behind one flush.
constexpr size_t kBatch = 64;  // completed files that share one flush

// Completed hands the file to the completions. Incomplete leaves it out of them, so a later pass
// takes it again. KeepAsSMS and KeepAsBAD first need a copy written, and then count as Completed.
enum class Disposition { Completed, Incomplete, KeepAsSMS, KeepAsBAD };

// ticket grows to the latest flush ticket of any file written for this job, and newFiles goes to
// the completions with the claim.
struct Job {
  FileClaim claim;
  std::string relative;
  std::string path;
  FlushTicket ticket = kNothingToFlush;
  std::vector<std::string> newFiles;
};

// A link's own setting can only turn MMS reception on; when it is off or there is no link name,
// the global setting decides.
bool ReceiveMMSFor(const SMSMessageRecord& r) {
  if (r.ModemName[0] != '\0' && link_section::ReceiveMMS(ConnectionSectionName(r.ModemName))) return true;
  return tarsk::ReceiveMMS();
}

// Returns the largest ticket, or kNothingToFlush for an empty list; for example {3, 7, 5} gives 7.
FlushTicket Latest(const std::vector<FlushTicket>& tickets) {
  FlushTicket t = kNothingToFlush;
  for (FlushTicket x : tickets) t = std::max(t, x);
  return t;
}

// The checks run in a fixed order: local routing, then segments, then WAP push, then the two-way
// command. A message taken by an earlier step never reaches a later one.
Disposition Process(Job& job, const std::string& content, TwoWayConnection& connection) {
  auto record = std::make_unique<SMSMessageRecord>();
  SMSMessageRecord& r = *record;
  (void)ParseSMSMessage(content, r, LookupLinkRouteName);
  TwoWaySettings settings = ReadTwoWaySettings();

  std::string copiedOptions = CopyReplyOptions(r.SMPPOptions);
  FileDateTime written = FileWriteDateTime(job.claim.fd());
  if (r.DCS == 0x11 || r.DCS == 0xF1) r.DCS = 0;

  InboundUDH udh;
  if (r.UDH[0] != '\0') udh = ParseInboundUDH(r.UDH);
  // This is decided before local routing, so a WAP push to port 2948 with MMS reception on is
  // never delivered to a local account.
  bool wapPush = udh.ports && udh.destinationPort == kWapPushPort && ReceiveMMSFor(r);

  // Local routing. "~SMSIN" names the inbound directory this file already lies in:
  // delivering there would only make another file to take.
  std::string account;
  if (!wapPush && (r.PhoneNumber[0] != '\0' || r.RouteToLocalUser[0] != '\0') &&
      GetInboundSMSRoute(r.PhoneNumber, r.ServiceType, r.RouteToLocalUser, account) &&
      !TextStartsWithNoCase(account, kInboundPseudoAccount)) {
    std::string newPath;
    if (!DeliverToLocalUser(r, account, GetFileNamePart(job.path), &newPath, &job.ticket)) {
      return Disposition::Incomplete;
    }
    job.newFiles.push_back(newPath);
    return Disposition::Completed;
  }

  if (r.UDH[0] != '\0') {
    if (udh.IsSegment()) {
      std::string segmentPath;
      // The segment copy's ticket goes into job.ticket, so the copy is made durable before the
      // inbound file is settled. The segment is combined later by RecombineSARMessages.
      if (!StoreInboundSegment(content, r.Sender, udh, job.ticket, segmentPath)) return Disposition::Incomplete;
      return Disposition::Completed;
    }
    if (wapPush) {
      switch (ProcessInboundWAPPush(r)) {
        case WAPPushOutcome::Done:
          return Disposition::Completed;
        case WAPPushOutcome::RetryLater:
          return Disposition::Incomplete;
        case WAPPushOutcome::NotHandled:
          break;
      }
    } else {
      WriteDebugLogF(kTag, "UDH Dest Port = %u", udh.destinationPort);
    }
  }

  BinaryDataToText(r);
  TwoWayMessage m = TwoWayMessageOf(r);
  m.copiedOptions = copiedOptions;
  m.date = written.date;
  m.time = written.time;
  std::string name = GetFileNamePart(job.path);
  m.messageId = name;
  std::vector<FlushTicket> published;
  TwoWayOutcome outcome = ExecuteTwoWayCommand(m, settings, connection, published);
  // The ticket is taken even on RetryLater, since files may already have been published.
  job.ticket = Latest(published);
  switch (outcome) {
    case TwoWayOutcome::Ran:
      return Disposition::Completed;
    case TwoWayOutcome::NoCommand:
      return Disposition::KeepAsSMS;
    case TwoWayOutcome::ErrorAnswer:
      return Disposition::KeepAsBAD;
    case TwoWayOutcome::RetryLater:
      break;
  }
  return Disposition::Incomplete;
}

// The copy kept for the operator beside the file, under its name with the extension replaced.
bool KeepCopy(Job& job, const std::string& content, const char* extension) {
  // The dot counts only after the last slash: "/in/ab.IN" gives "/in/ab.SMS", while "/in.d/ab"
  // keeps the whole path and gives "/in.d/ab.SMS".
  size_t dot = job.path.rfind('.');
  size_t slash = job.path.rfind('/');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? job.path.substr(0, dot)
                                                                                              : job.path;
  std::string copy = base + extension;
  FlushTicket ticket = kNothingToFlush;
  if (!PublishFile(copy, content, &ticket)) {
    WriteDebugLogF(kTag, "Unable to write %s", copy.c_str());
    return false;
  }
  // This keeps the later of the copy's ticket and any ticket the processing already set.
  job.ticket = std::max(job.ticket, ticket);
  return true;
}

void ProcessFile(Job& job, InboundCompletions& done, TwoWayConnection& connection) {
  WriteDebugLogF(kTag, "Processing %s...", job.relative.c_str());
  std::string content;
  // An unreadable file is not added to the completions, so its claim lapses with the job and it is
  // tried again on a later pass.
  if (!ReadOpenFile(job.claim.fd(), content)) {
    WriteDebugLogF(kTag, "Processing incomplete %s...", job.relative.c_str());
    return;
  }
  {
    auto r = std::make_unique<SMSMessageRecord>();
    (void)ParseSMSMessage(content, *r);
    // A file with neither sender nor phone number is deleted at once, and the gauge is lowered
    // only when the delete succeeds.
    if (r->Sender[0] == '\0' && r->PhoneNumber[0] == '\0') {
      WriteDebugLogF(kTag, "Processing complete (empty) %s...", job.relative.c_str());
      // It was counted when it was written, like every inbound file.
      if (DeleteInboundFile(job.claim)) SubtractStatisticsCounter(kCounterSMSInQSize, 1);
      return;
    }
  }
  Disposition d = Process(job, content, connection);
  if (d == Disposition::KeepAsSMS || d == Disposition::KeepAsBAD) {
    // Completed only once the whole copy is written; otherwise the file stays for the next pass.
    d = KeepCopy(job, content, d == Disposition::KeepAsSMS ? ".SMS" : ".BAD") ? Disposition::Completed
                                                                                : Disposition::Incomplete;
  }
  if (d == Disposition::Incomplete) {
    WriteDebugLogF(kTag, "Processing incomplete %s...", job.relative.c_str());
    return;
  }
  // The claim moves into the completions, which delete the file only when they settle.
  done.Add(std::move(job.claim), job.relative, job.ticket, std::move(job.newFiles));
}

}  // namespace

// Kind 2 scans "*.REC" and the other kinds scan "*.IN". Files are settled in batches and once more
// at the end, and only then does kind 1 recombine segments.
size_t InboundSMSPass(int kind, TwoWayConnection& connection) {
  const bool debug2 = TarskStartSettings().debug2;
  if (debug2) WriteDebugLog(kTag, "Begin scan loop");
  InboundCompletions done(kTag, kCounterSMSInQSize);
  size_t completed = 0;
  std::string root = GetSmsInDirectory();
  QueueWalkState walk;
  for (int found = QueueFindFirst(walk, root, kind == 2 ? "*.REC" : "*.IN"); found && !StopRequested.load();
       found = QueueFindNext(walk)) {
    Job job;
    job.relative = walk.result;
    job.path = root + walk.result;
    if (!ClaimInboundFile(job.claim, job.path)) continue;
    ProcessFile(job, done, connection);
    if (done.pending() >= kBatch) completed += done.Settle();
  }
  QueueFindClose(walk);
  completed += done.Settle();
  // The number of messages recombined is not added to completed, so a pass that only recombined
  // may still wait before the next one.
  if (kind == 1) RecombineSARMessages();
  if (debug2) WriteDebugLog(kTag, "End scan loop");
  return completed;
}

void ThreadProcessInboundSMS(int kind) {
  ThreadFrame frame("ThreadProcessInboundSMS");
  TwoWayConnection connection;
  // Kinds 0 and 1 share wake event 0 and kind 2 uses event 1, matching the index the sink signals
  // for ".in" and ".rec" files.
  WakeEvent& wake = InboundWakeEvents[kind == 2 ? 1 : 0];
  while (!StopRequested.load()) {
    size_t completed = InboundSMSPass(kind, connection);
    // The thread waits only after a pass that completed nothing, so a busy queue is scanned again
    // at once.
    if (completed == 0 && !StopRequested.load()) wake.Wait(1000);
    connection.CloseIfDead();
  }
}
