// The receipts thread: retry state lives in the receipt's own [ErrorDetail]
// section; the receipt is removed (and leaves the receipt gauge, once) only
// after its hand-over file was written.
#include "gateway/routing/inbound_receipts_thread.h"

#include <sys/stat.h>

#include <memory>

#include "gateway/routing/inbound_files.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/inbound_sink.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/retry_schedule.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundReceipts";
constexpr size_t kLoggedSmscIdChars = 14;
constexpr size_t kStoreField = 256;

// The store's answer for the receipt's SMSC id, applied to the record.
bool Resolve(SMSMessageRecord& r) {
  if (r.ReceiptMessageId[0] == '\0') return true;
  char localId[kStoreField] = {}, submitUser[kStoreField] = {}, sender[kStoreField] = {}, recipient[kStoreField] = {};
  if (!SMSCMessageIdGet2(r.ModemName, r.ReceiptMessageId, localId, submitUser, sender, recipient, nullptr)) {
    WriteDebugLogF(kTag, "Receipt message id = %s not in database for %s", r.ReceiptMessageId, r.ModemName);
    return false;
  }
  CopyBounded(r.ReceiptMessageId, localId, sizeof r.ReceiptMessageId);
  CopyBounded(r.RouteToLocalUser, submitUser, sizeof r.RouteToLocalUser);
  // The receipt goes back to whoever sent the message it reports on.
  if (sender[0] != '\0') CopyBounded(r.PhoneNumber, sender, sizeof r.PhoneNumber);
  if (recipient[0] != '\0') CopyBounded(r.Sender, recipient, sizeof r.Sender);
  std::string_view data(r.Data);
  if (data.starts_with("id:")) {
    size_t end = 3;
    while (end < data.size() && static_cast<unsigned char>(data[end]) > ' ') ++end;
    std::string text = "id:" + std::string(localId) + std::string(data.substr(end));
    CopyBounded(r.Data, text, sizeof r.Data);
  }
  return true;
}

// The inbound log line and "SMSIN" event the receive callback held back.
void LogReceipt(const SMSMessageRecord& r, std::string_view smscId) {
  MessageView message = ViewOf(r);
  message.link = r.ModemRouteName;  // the link as its logs name it
  inbound::LogReceived(inbound::Received(message), smscId);
}

// Processes one claimed receipt; true when it is to be removed (ticket then
// covers the files its content went to). A receipt left for a later look-up
// sets dueAt to a time before which that look-up is not due.
bool ProcessReceipt(FileClaim& claim, const std::string& relative, TwoWayConnection& connection,
                    FlushTicket& ticket, time_t& dueAt) {
  WriteDebugLogF(kTag, "Processing %s...", relative.c_str());
  FileDateTime written = FileWriteDateTime(claim.fd());
  auto record = std::make_unique<SMSMessageRecord>();
  SMSMessageRecord& r = *record;
  (void)LoadSMSMessage(claim.fd(), r, nullptr, claim.size());
  std::string smscId = std::string(std::string_view(r.ReceiptMessageId).substr(0, kLoggedSmscIdChars));
  std::string copiedOptions = CopyReplyOptions(r.SMPPOptions);

  if (r.RetryCount > 0 && !IsRetryDueAfterMinutes(static_cast<uint32_t>(r.RetryCount), r.LastRetryTime)) {
    dueAt = EpochFromLocalSystemTime(r.LastRetryTime) + static_cast<time_t>(r.RetryCount) * 60;
    return false;
  }
  if (!Resolve(r) && r.RetryCount < kReceiptLookupRetries) {
    // The retry time written is now or later: due no sooner than this.
    const time_t now = ::time(nullptr);
    const int count = WriteRetryDetail(claim.fd());
    if (count < 0) {
      WriteDebugLogF(kTag, "Unable to record the retry of %s", relative.c_str());
    } else {
      dueAt = now + static_cast<time_t>(count) * 60;
    }
    return false;
  }
  LogReceipt(r, smscId);

  std::string name = GetFileNamePart(relative);
  std::string account;
  enum class HandOver { None, Inbound, KeepSMS, KeepBAD } handOver = HandOver::None;
  if (GetInboundSMSRoute(r.PhoneNumber, r.ServiceType, r.RouteToLocalUser, account)) {
    if (!DeliverToLocalUser(r, account, name)) {
      handOver = HandOver::Inbound;
    } else if (TextEqualsNoCase(account, kInboundPseudoAccount)) {
      AddStatisticsCounter(kCounterSMSInQSize, 1);  // it joined the inbound queue
    }
  } else {
    r.RouteToLocalUser[0] = '\0';
    BinaryDataToText(r);
    TwoWayMessage m = TwoWayMessageOf(r);
    m.copiedOptions = copiedOptions;
    m.date = written.date;
    m.time = written.time;
    m.messageId = name;
    std::vector<FlushTicket> published;
    switch (ExecuteTwoWayCommand(m, ReadTwoWaySettings(), connection, published)) {
      case TwoWayOutcome::Ran:
        break;
      case TwoWayOutcome::NoCommand:
        handOver = HandOver::KeepSMS;
        break;
      case TwoWayOutcome::ErrorAnswer:
        handOver = HandOver::KeepBAD;
        break;
      case TwoWayOutcome::RetryLater:
        handOver = HandOver::Inbound;
        break;
    }
    for (FlushTicket t : published) ticket = std::max(ticket, t);
  }
  switch (handOver) {
    case HandOver::None:
      return true;
    case HandOver::KeepSMS:
      return DeliverToLocalUser(r, "~SMSIN::SMS", name);
    case HandOver::KeepBAD:
      return DeliverToLocalUser(r, "~SMSIN::BAD", name);
    case HandOver::Inbound:
      if (!DeliverToLocalUser(r, kInboundPseudoAccount, name)) return false;
      AddStatisticsCounter(kCounterSMSInQSize, 1);
      return true;
  }
  return false;
}

// The file still as the pass that left it found it.
bool Unchanged(const std::string& path, const ReceiptNotDue& seen) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_size == seen.size && st.st_mtim.tv_sec == seen.modified.tv_sec &&
         st.st_mtim.tv_nsec == seen.modified.tv_nsec;
}

}  // namespace

size_t InboundReceiptsPass(TwoWayConnection& connection, ReceiptsNotDue* notDue) {
  InboundCompletions done(kTag, kCounterSMSRcptQSize);
  std::string root = GetSmsInDirectory();
  ReceiptsNotDue left;  // what this walk leaves: names of files gone since are forgotten
  const time_t now = ::time(nullptr);
  QueueWalkState walk;
  for (int found = QueueFindFirst(walk, root, "*.RCT"); found && !StopRequested.load(); found = QueueFindNext(walk)) {
    if (notDue != nullptr) {
      auto known = notDue->find(walk.result);
      if (known != notDue->end() && now < known->second.dueAt && Unchanged(root + walk.result, known->second)) {
        left.insert(*known);
        continue;
      }
    }
    FileClaim claim;
    if (!ClaimInboundFile(claim, root + walk.result)) continue;
    FlushTicket ticket = kNothingToFlush;
    time_t dueAt = 0;
    if (ProcessReceipt(claim, walk.result, connection, ticket, dueAt)) {
      done.Add(std::move(claim), walk.result, ticket);
    } else if (struct stat st {}; dueAt != 0 && ::fstat(claim.fd(), &st) == 0) {
      left.emplace(walk.result, ReceiptNotDue{dueAt, st.st_mtim, st.st_size});
    }
  }
  QueueFindClose(walk);
  if (notDue != nullptr) *notDue = std::move(left);
  return done.Settle();
}

void ThreadProcessInboundReceipts(int /*kind*/) {
  ThreadFrame frame("ThreadProcessInboundReceipts");
  TwoWayConnection connection;
  ReceiptsNotDue notDue;
  while (!StopRequested.load()) {
    InboundReceiptsPass(connection, &notDue);
    SleepUnlessStopped(1000);
    connection.CloseIfDead();
  }
}
