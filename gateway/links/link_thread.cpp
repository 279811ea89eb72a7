// ThreadProcessModem: the outbound link thread. It reads its link's name,
// waits while it is a backup whose primary works, runs the link's protocol
// branch (connect, queue passes, back-off) and records each message's fate.
// The queue pass and the outcome rules are here once for every protocol.
#include "gateway/links/link_thread.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/core/queue_quarantine.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/links/failed_message.h"
#include "gateway/links/link_kinds.h"
#include "gateway/links/link_reports.h"
#include "gateway/links/segment_lock.h"
#include "gateway/links/send_interval.h"
#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/sleep.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/phone_number.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_order.h"
#include "shared/queue/retry_schedule.h"
#include "shared/queue/skipped_entries.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/accounts/send_pacing.h"
#include "shared/text/text_util.h"


namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr const char* kSDKLinkName = "SDKLINK - VirtualSMSC";
// A recipient that cleans to nothing: the code SMSCs give an invalid destination address.
constexpr int kNoRecipientCode = 11;
constexpr const char* kNoRecipientText = "Invalid recipient number: no digits";
// The failure code of a message no link may carry, whatever the link kind.
constexpr int kNoRouteFailureCode = 11;

bool IsNotificationQueue(std::string_view account) { return TextStartsWithNoCase(account, kNotificationQueuePrefix); }

std::string FileStem(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

AccountingMessage AccountingFor(const ClaimedMessage& m, std::string_view link, std::string_view smscId) {
  MessageView message = ViewOf(m.record);
  message.sender = m.senderUsed;
  // A receipt asked for on failure only is a receipt asked for.
  if (message.flags & kMsgNonDelReceiptRequested) message.flags |= kMsgReceiptRequested;
  AccountingMessage a = DescribeMessage("SMSOut", message);
  a.messageId = m.fileName;
  a.smscMessageId = std::string(smscId);
  a.linkName = std::string(link);
  return a;
}

void Finish(ClaimedMessage& m, bool deleteFile) {
  if (deleteFile) {
    const SpentFile spent = m.claim.DeleteSpentAndRelease();
    if (spent == SpentFile::Kept) WriteDebugLogF(kTag, "Error:  could not empty %s", m.path.c_str());
    if (spent != SpentFile::Deleted) WriteDebugLogF(kTag, "Error:  could not delete %s", m.path.c_str());
  } else {
    m.claim.Release();
  }
}

void CountSent(const OutcomeRules& rules, const ClaimedMessage& m) {
  AddLinkCounter(rules.linkName, 1);
  AddStatisticsCounter(kCounterSMSSent, 1);
  if (!IsNotificationQueue(m.account)) SubtractStatisticsCounter(kCounterSMSQSize, 1);
}

}  // namespace

// ---- Outcomes ------------------------------------------------------------------------

bool FailedAttempt::PastRetryMaxAge() const { return IsPastRetryMaxAge(fd); }

OutcomeRules LinkBranch::Rules(const LinkThread& t) const {
  return {t.linkName, shared_from_this(), ReceiptFailureCode()};
}

namespace {

bool IsFinal(const OutcomeRules& rules, const FailedAttempt& attempt) {
  return rules.branch ? rules.branch->IsFinalFailure(attempt) : attempt.PastRetryLimit();
}

}  // namespace

Outcome RecordSendResult(const OutcomeRules& rules, ClaimedMessage& m, const SendResult& result) {
  const SMSMessageRecord& r = m.record;
  const std::string& link = rules.linkName;
  bool accounting = GetSmsAccountingSettings().extended;

  const std::string& logSender = result.logSender.empty() ? m.senderUsed : result.logSender;
  if (result.status == 0) {
    CountSent(rules, m);
    std::string status = "OK -- " + link;
    WriteSMSOutLog(m.fileName, r.SubmittedBy, r.PhoneNumber, status, r.Binary != 0, r.PID, r.DCS, r.UDH, r.Data,
                   r.SubmitUser, result.smscId, logSender);
    if (!result.idRecorded && !result.smscId.empty() &&
        (r.Flags & (kMsgReceiptRequested | kMsgNonDelReceiptRequested))) {
      SMSCMessageIdAdd(link.c_str(), result.smscId.c_str(), m.localId.c_str(), r.SubmitUser, m.senderUsed.c_str(),
                       r.PhoneNumber);
    }
    if (accounting) SMSAccountingStatusCallback(AccountingFor(m, link, result.smscId), status);
    Finish(m, true);
    ReleaseSARLock(m.fileName, m.account, link, false, m.sarLock);
    return Outcome::Sent;
  }

  std::string error = result.errorText.empty() ? "ERROR" : result.errorText;
  // A message without any route was traced by the queue pass already.
  if (!result.errorText.empty() && !result.noRoute) WriteDebugLogF(link.c_str(), "Error:  %s", result.errorText.c_str());
  bool final = result.noRoute || result.final ||
               (!result.temporary && IsFinal(rules, {result.status, m.fd(), r.RetryCount, m.retryLimit}));

  if (final) {
    // The copy holds the message without its retry state (a message that
    // had no route at all is kept as it stands).
    if (!result.noRoute && !RemoveRetryDetail(m.fd())) {
      WriteDebugLogF(kTag, "Error:  could not read %s", m.path.c_str());
    }
    std::string status = error + " -- " + link;
    WriteSMSOutLog(m.fileName, r.SubmittedBy, r.PhoneNumber, status, r.Binary != 0, r.PID, r.DCS, r.UDH, r.Data,
                   r.SubmitUser, {}, logSender);
    if (accounting) SMSAccountingStatusCallback(AccountingFor(m, link, {}), status);
    WriteEventLog(kAlertWarning, "SMS message could not be sent to " + std::string(r.PhoneNumber) + ", " + error);
    if (!SaveFailedMessageCopy(m.fd(), m.path)) WriteDebugLogF(kTag, "Error:  could not copy %s", m.path.c_str());
    if (r.Flags & (kMsgReceiptRequested | kMsgNonDelReceiptRequested)) {
      WriteFailureReceipt(m.path, link, r.SubmitUser, r.Sender, r.PhoneNumber,
                          rules.receiptCode < 0 ? result.status : rules.receiptCode, r.Data);
    }
    AddStatisticsCounter(kCounterSMSFailed, 1);
    if (!IsNotificationQueue(m.account)) SubtractStatisticsCounter(kCounterSMSQSize, 1);
    Finish(m, true);
    ReleaseSARLock(m.fileName, m.account, link, false, m.sarLock);
    return Outcome::Failed;
  }

  if (r.RetryCount == 0) AddStatisticsCounter(kCounterSMSRetry, 1);
  if (WriteRetryDetail(m.fd(), error + " -- " + link) < 0) {
    WriteDebugLogF(kTag, "Error:  could not write the retry state of %s", m.path.c_str());
  }
  WriteSMSOutLog(m.fileName, r.SubmittedBy, r.PhoneNumber, "Retry Pending - " + error + " -- " + link, false, 0, 0,
                 {}, {}, r.SubmitUser, {}, logSender);
  if (accounting) SMSAccountingStatusCallback(AccountingFor(m, link, {}), "Error:  " + error);
  Finish(m, false);
  ReleaseSARLock(m.fileName, m.account, link, true, m.sarLock);
  return Outcome::Retry;
}

void RecordSiblingSent(const OutcomeRules& rules, ClaimedMessage& m, std::string_view smscId) {
  const SMSMessageRecord& r = m.record;
  CountSent(rules, m);
  std::string status = "OK -- " + rules.linkName;
  WriteSMSOutLog(m.fileName, r.SubmittedBy, r.PhoneNumber, status, false, 0, 0, {}, {}, r.SubmitUser, smscId,
                 m.senderUsed);
  if (GetSmsAccountingSettings().extended) SMSAccountingStatusCallback(AccountingFor(m, rules.linkName, smscId), status);
  Finish(m, true);
}

// ---- Thread helpers ----------------------------------------------------------------------

bool LinkThread::Stopping() const { return StopRequested.load() != 0 || (stop != nullptr && stop->load()); }

bool LinkSleep(const LinkThread& t, unsigned ms) {
  return SleepUntil(Deadline::After(std::chrono::milliseconds(ms)), &StopRequested,
                    [&t] { return t.stop != nullptr && t.stop->load(); }, std::chrono::milliseconds(50));
}

void LinkBranch::Pace(LinkThread& t) {
  if (t.sendInterval == 0) return;
  t.lastSendTick = WaitSendInterval(t.sendInterval, t.lastSendTick);
}

namespace {

// The reload check: the branch's change test, the backup's need, then the
// retry limit and send interval read again.
void ReloadCheck(LinkThread& t, LinkBranch& b) {
  IniReadBatch batch;  // the file as it is now, checked once for all its keys
  if (!t.reinitialise) t.reinitialise = b.CheckReload(t) ? 1 : 0;
  if (!t.reinitialise && !t.backup.value.empty() && !IsBackupNeeded(t.backup.value)) t.reinitialise = 1;
  t.retryLimit = GetRetryMaxAttempts();
  t.sendInterval = GetSMSCSendInterval(t.linkName);
}

void BackOff(LinkThread& t, LinkBranch& b) {
  if (t.failureCount == 0 && b.ReconnectsAtOnceAfterWorking()) {
    LinkSleep(t, 1000);
    ReloadCheck(t, b);
    return;
  }
  if (t.failureCount == 0) t.failureCount = 1;
  time_t next = NextInitRetryTime(t.failureCount);
  if (t.failureCount > 2 && !t.failureReported) {
    t.failureReported = 1;
    ReportLinkInitFailure(t.linkName);
  }
  ReloadCheck(t, b);
  while (time(nullptr) < next && !t.Stopping() && !t.reinitialise) {
    ReloadCheck(t, b);
    LinkSleep(t, 1000);
  }
  ReloadCheck(t, b);
}

void RunBranch(LinkThread& t, LinkBranch& b) {
  b.Start(t);
  t.failureCount = 0;
  while (!t.Stopping() && !t.reinitialise) {
    t.linkDown = 0;
    std::string failure;
    if (b.Connect(t, failure)) {
      SetLinkErrorState(t.linkName, "");
      if (t.failureReported) {
        ReportLinkInitResolved(t.linkName);
        t.failureReported = 0;
      }
      t.failureCount = 0;
      t.lastActivity = GetSystemTickCount();
      b.BeginSession(t);
      while (t.PassGoesOn()) RunQueuePass(t, b);
      b.EndSession(t);
      b.Disconnect(t);
    } else {
      ++t.failureCount;
      ReportLinkConnectFailure(t.linkName, failure, kTag);
    }
    if (t.Stopping() || t.reinitialise) break;
    BackOff(t, b);
  }
  b.Finish(t);
}

// The names of the queue directories in listing order: "" for the root,
// then each sub-directory. A link is no sub-directory: it is never entered.
std::vector<std::string> ListQueueDirectories(const std::string& root) {
  std::vector<std::string> names;
  UniqueFd rootFd = OpenDirectory(root);
  DirectoryReader reader(rootFd.get());
  if (!reader.valid()) return names;
  names.emplace_back();
  DirectoryItem e;
  while (reader.Next(e)) {
    if (e.kind == EntryKind::Directory && e.name.size() <= 500) names.push_back(std::move(e.name));
    else if (e.kind == EntryKind::Link || e.kind == EntryKind::Special) ReportSkippedEntry(kTag, root + e.name, e.type, e.inode);
  }
  return names;
}

bool HasQueueFile(const std::string& directory) {
  bool any = false;
  if (DIR* d = opendir(directory.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (MatchFilePattern("*.REQ", e->d_name)) {
        any = true;
        break;
      }
    }
    closedir(d);
  }
  return any;
}

// From the kept listing when there is one: no second read of a backlog.
bool HasQueueFile(LinkThread& t, const std::string& directory) {
  const std::optional<bool> kept = t.accountListings.HasQueueFile(directory);
  return kept ? *kept : HasQueueFile(directory);
}

bool RouteMatches(const LinkThread& t, const LinkBranch& b, std::string_view route) {
  if (TextEqualsNoCase(route, t.linkName)) return true;
  std::string own = b.RouteName();
  if (!own.empty() && TextEqualsNoCase(route, own)) return true;
  if (!t.backup.value.empty()) {
    if (!t.backup.primaryLink.empty() && TextEqualsNoCase(route, t.backup.primaryLink)) return true;
    if (!t.backup.primaryRoute.empty() && TextEqualsNoCase(route, t.backup.primaryRoute)) return true;
  }
  return false;
}

// A queued message whose recipient is a local account goes to that account.
// Returns true when the file was handled that way (delivered or left for a
// later pass).
bool TryLocalDelivery(ClaimedMessage& m) {
  std::string account;
  if (!GetInboundSMSRoute(m.record.PhoneNumber, m.record.ServiceType, m.record.RouteToLocalUser, account)) {
    return false;
  }
  if (DeliverToLocalUser(m.record, account, m.fileName)) {
    if (!IsNotificationQueue(m.account)) SubtractStatisticsCounter(kCounterSMSQSize, 1);
    Finish(m, true);
  } else {
    m.claim.Release();
  }
  return true;
}

// A file this link does not carry: left for another link, and skipped by this
// one until it is replaced. Traced once as it is added, so a message whose
// route no link carries is named without a line at every pass.
void Refuse(LinkThread& t, LinkBranch& b, ClaimedMessage& m, const char* why) {
  m.claim.Release();
  WriteDebugLogF(kTag, "%s left in the queue for another link: %s is %s", m.path.c_str(), t.linkName.c_str(), why);
  t.skipQueue.Add(m.path, g_GatewaySettings.oldRoutingLogic);
  sched_yield();
  b.AfterRefused(t);
}

// One queue file; false when the directory is to be left (account limit).
void ProcessFile(LinkThread& t, LinkBranch& b, const OutcomeRules& rules, const std::string& account,
                 const std::string& directory, const std::string& name) {
  if (g_GatewaySettings.debug2) WriteDebugLog(t.linkName.c_str(), name.c_str());
  std::string path = directory + name;
  if (t.skipQueue.Find(path)) {
    sched_yield();
    return;
  }
  std::unique_ptr<ClaimedMessage> m;
  try {
    m = std::make_unique<ClaimedMessage>();
  } catch (const std::bad_alloc&) {
    return;  // tried again in the next pass
  }
  if (!m->claim.Claim(path, O_RDWR)) {
    // Held by another thread or gone: the next pass sees. A file the gateway
    // may not open would otherwise stay unseen for ever.
    int error = errno;
    if ((error == EACCES || error == EPERM || error == EIO) && !QuarantineQueueFile(path, "unreadable")) {
      t.skipQueue.Add(path, g_GatewaySettings.oldRoutingLogic);
    }
    return;
  }
  m->path = path;
  m->fileName = name;
  m->account = account;
  m->retryLimit = t.retryLimit;
  SMSMessageRecord& r = m->record;
  LoadOutcome loaded = LoadSMSMessage(m->fd(), r, nullptr, m->claim.size());
  m->binaryAsLoaded = r.Binary;
  m->recipientAsQueued = r.PhoneNumber;
  b.ApplyLinkDefaults(r);

  std::string_view damage = NotAMessageReason(loaded, r);
  if (!damage.empty()) {
    // Set aside with a log line, never deleted unseen; one that must stay is not read again.
    if (!QuarantineQueueFile(path, damage, loaded == LoadOutcome::Message ? r.PhoneNumber : "")) {
      t.skipQueue.Add(path, g_GatewaySettings.oldRoutingLogic);
    }
    m->claim.Release();
    return;
  }
  bool routeMatched = false;
  if (r.SMSCRoute[0] != '\0') {
    if (!RouteMatches(t, b, r.SMSCRoute)) {
      Refuse(t, b, *m, ("not its SMSCRoute " + std::string(r.SMSCRoute)).c_str());
      return;
    }
    routeMatched = true;
  }
  if (r.RetryCount > 0 && !IsRetryDue(static_cast<uint32_t>(r.RetryCount), r.LastRetryTime)) {
    m->claim.Release();
    return;
  }
  if (TryLocalDelivery(*m)) return;

  int noRoute = 0;
  bool eligible = false;
  if (b.MayCarry(r)) {
    eligible = routeMatched;
    if (!eligible) {
      std::string asLink = !t.backup.primaryLink.empty() ? t.backup.primaryLink : t.linkName;
      eligible = IsRouteEligible(r.SubmitUser, r.Sender, r.PhoneNumber, r.Binary != 0, r.ServiceType, asLink, &noRoute);
    }
  }
  const char* why = "no route for it";
  if (eligible) {
    eligible = AcquireSARLock(name, account, t.linkName, m->sarLock);
    if (!eligible) why = "not the link its other segments take";
  }
  if (!eligible) {
    if (g_GatewaySettings.debug2) {
      WriteDebugLogF(kTag, "%s not a supported route for %s", r.PhoneNumber, t.linkName.c_str());
    }
    if (noRoute) {
      SendResult failed;
      failed.status = kNoRouteFailureCode;
      failed.errorText = "Error:  No SMSC defined to route message";
      failed.noRoute = true;
      WriteDebugLogF(kTag, "SMS message could not be sent to %s, %s", r.PhoneNumber, failed.errorText.c_str());
      m->localId = FileStem(name);
      m->senderUsed = r.Sender;
      OutcomeRules noRouteRules = rules;
      noRouteRules.receiptCode = kNoRouteFailureCode;
      RecordSendResult(noRouteRules, *m, failed);
      t.linkDown = 0;
    } else {
      Refuse(t, b, *m, why);
    }
    return;
  }

  WriteDebugLogF(kTag, "Processing %s...", name.c_str());
  m->localId = FileStem(name);
  if (r.UDH[0] != '\0') r.Binary = 1;
  if (CleanPhoneNumber(r.PhoneNumber, nullptr).find_first_of("0123456789") == std::string::npos) {
    // Nothing would be left to send to ("../../x" cleans to ""): failed, never submitted.
    SendResult hollow;
    hollow.status = kNoRecipientCode;
    hollow.errorText = kNoRecipientText;
    hollow.final = true;
    m->senderUsed = r.Sender;
    RecordSendResult(rules, *m, hollow);
    return;
  }
  CleanPhoneNumber(r.PhoneNumber, nullptr, 0);
  b.Pace(t);
  SendResult result;
  SendDisposition disposition = b.Send(t, m, result);
  switch (disposition) {
    case SendDisposition::Taken:
      ++t.passSent;
      ++t.directorySent;
      break;
    case SendDisposition::Deferred:
      if (m) {
        m->claim.Release();
        ReleaseSARLock(m->fileName, m->account, t.linkName, true, m->sarLock);
      }
      break;
    case SendDisposition::Completed: {
      Outcome outcome = RecordSendResult(rules, *m, result);
      if (outcome == Outcome::Sent) {
        ++t.passSent;
        ++t.directorySent;
      } else if (outcome == Outcome::Failed) {
        t.linkDown = 0;
      }
      b.AfterResult(t, result, outcome);
      break;
    }
  }
}

void ScanDirectory(LinkThread& t, LinkBranch& b, const OutcomeRules& rules, const std::string& account,
                   const std::string& directory) {
  UniqueFd dirFd = OpenDirectory(directory, account.empty());  // an account's folder is never a link
  if (!dirFd) return;
  uint32_t threshold = g_GatewaySettings.userQueueThreshold;
  // One check of the settings files for many messages instead of several
  // per message: claiming, loading, routing, sending and the outcome.
  std::optional<IniReadBatch> settings(std::in_place, kLinkSettingsRecheck);
  auto scan = [&](const auto& listed) {
    for (const DirectoryItem& e : listed) {
      if (!t.PassGoesOn()) break;
      if (e.kind != EntryKind::File) {
        // In the root a folder is an account's queue, scanned by itself.
        if (e.kind != EntryKind::Directory || !account.empty()) ReportSkippedEntry(kTag, directory + e.name, e.type, e.inode);
        continue;
      }
      uint32_t sentBefore = t.directorySent;
      ProcessFile(t, b, rules, account, directory, e.name);
      b.AfterFile(t);
      // Every 256 messages sent from the directory (joined segments count
      // several at once); refused files in between do not repeat the check.
      if (t.directorySent / 256 != sentBefore / 256) {
        settings.reset();  // the reload check reads the file as it is now
        ReloadCheck(t, b);
        settings.emplace(kLinkSettingsRecheck);
      }
      if (!account.empty() && t.directorySent > threshold) break;  // one account cannot hold the link
    }
  };
  if (!account.empty()) {
    // The pass stops after the threshold: the rest of the listing is kept
    // for the next pass rather than read and sorted again.
    scan(t.accountListings.List(directory, dirFd.get()));
    return;
  }
  // An idle link's wait ends when a file is added here from now on.
  if (b.AwaitsNewFiles()) t.accountListings.WatchRoot(directory, dirFd.get());
  // In name order: the oldest message goes first, and the files sent one
  // after another lie together on disk, so a sync meanwhile (a receipt's)
  // rewrites a few of their blocks, not one each.
  std::vector<DirectoryItem> listed =
      ListDirectoryInNameOrder(dirFd.get(), [](std::string_view name) { return MatchFilePattern("*.REQ", name); });
  SortInQueueOrder(listed);
  scan(listed);
}

}  // namespace

void RunQueuePass(LinkThread& t, LinkBranch& b) {
  t.passSent = 0;
  t.skipQueue.ResetSeen();
  if (!b.ReceiveOnly()) {
    OutcomeRules rules = b.Rules(t);
    std::string root = GetQDirectory("", 0, nullptr);
    for (const std::string& account : ListQueueDirectories(root)) {
      if (!t.PassGoesOn()) break;
      std::string directory = account.empty() ? root : root + account + "/";
      t.directorySent = 0;
      ScanDirectory(t, b, rules, account, directory);
      if (!account.empty() && !HasQueueFile(t, directory)) {
        RemoveOldEmptyDirectory(directory.substr(0, directory.size() - 1));
      }
      b.AfterDirectory(t);
      ReloadCheck(t, b);
    }
  }
  b.EndOfPass(t);
  if (!t.linkDown) t.skipQueue.Clean();
  t.skipQueue.Sort();
}

// ---- Branches --------------------------------------------------------------------------------

bool ModemEntryChanged(const LinkThread& t) {
  if (t.linkNumber == 0) return false;
  return !TextEqualsNoCase(tarsk::Modem(t.linkNumber), t.linkName);
}

bool LinkEntryRenamed(int linkNumber, const std::string& section, const char* tag) {
  if (linkNumber <= 0) return false;
  const std::string now = tarsk::Modem(static_cast<unsigned>(linkNumber));
  if (TextEqualsNoCase(now, section)) return false;
  WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.", section.c_str(), now.c_str());
  return true;
}


// ---- The thread --------------------------------------------------------------------------------

void RunLinkThread(unsigned linkNumber, const LinkBranchFactory& factory, const std::atomic<bool>* stop) {
  ThreadFrame frame(kTag);
  LinkThread t;
  t.linkNumber = linkNumber;
  t.stop = stop;
  t.reinitialise = 1;
  while (!t.Stopping() && t.reinitialise) {
    t.reinitialise = 0;
    t.retryLimit = GetRetryMaxAttempts();
    if (linkNumber == 0) {
      t.linkName = kSDKLinkName;
    } else {
      t.linkName = tarsk::Modem(linkNumber);
      if (t.linkName.size() > 499) t.linkName.resize(499);
    }
    if (t.linkName.empty()) break;
    WriteDebugLog(kTag, t.linkName.c_str());
    t.lastSendTick = 0;
    t.sendInterval = GetSMSCSendInterval(t.linkName);
    t.sectionName = ConnectionSectionName(t.linkName);
    t.backup = ReadBackupTarget(t.linkName);
    if (!t.backup.value.empty()) {
      if (!WaitForBackupActivation(t.linkName, t.backup, 2000, [&t] { return t.Stopping(); })) break;
    }
    std::shared_ptr<LinkBranch> branch = factory(t);
    if (branch) RunBranch(t, *branch);
    t.skipQueue.Free();
  }
}

void ThreadProcessModem(unsigned linkNumber) { RunLinkThread(linkNumber, MakeLinkBranch, nullptr); }
