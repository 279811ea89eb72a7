// The outbound link thread ThreadProcessModem: its frame, connection cycle
// and back-off, the queue pass over every queue directory, and the outcome
// of each message. The protocol of a link is a LinkBranch made by its link
// kind (link_kinds.h); each kind's branch lives in that kind's own files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/links/queue_folder_listing.h"
#include "gateway/links/skip_queue.h"
#include "gateway/routing/route_eligibility.h"
#include "platform/file_claim.h"
#include "platform/unique_fd.h"
#include "shared/queue/queue_file.h"

class LinkBranch;

// The state of one link thread; private to it except where marked.
struct LinkThread {
  unsigned linkNumber = 0;
  std::string linkName;
  std::string sectionName;
  // Asked in every wait besides StopRequested (tests end one thread with it).
  const std::atomic<bool>* stop = nullptr;

  int reinitialise = 0;
  // Also cleared by the completion of a windowed submission that failed finally.
  std::atomic<int> linkDown{0};
  uint32_t failureCount = 0;
  int failureReported = 0;  // survives reinitialisation
  uint32_t retryLimit = 20;
  uint32_t sendInterval = 0;
  uint32_t lastSendTick = 0;
  BackupTarget backup;
  uint32_t passSent = 0;
  uint32_t directorySent = 0;
  uint32_t lastActivity = 0;
  SkipQueue skipQueue;
  QueueFolderListing accountListings;  // survives reinitialisation

  bool Stopping() const;
  // StopRequested, reinitialise or the link going down ends a pass.
  bool PassGoesOn() const { return !Stopping() && !reinitialise && !linkDown.load(); }
};

// A queue file the thread has taken: held (flock) from the open until its
// outcome is written, so no other thread or link can read or send it.
struct ClaimedMessage {
  FileClaim claim;
  std::string path;       // full path
  std::string fileName;   // name in its directory
  std::string account;    // the queue sub-directory ("" for the root)
  std::string localId;    // file name without extension
  std::string senderUsed;
  std::string recipientAsQueued;  // PhoneNumber before the recipient is cleaned
  SMSMessageRecord record{};
  int32_t binaryAsLoaded = 0;  // Binary before a UDH forced it (joined segments may drop the UDH)
  UniqueFd sarLock;       // the long-message lock, when the file is a segment
  uint32_t retryLimit = 20;

  int fd() const { return claim.fd(); }
};

// A failed submission as a final-failure rule weighs it.
struct FailedAttempt {
  int code = 0;              // the failure code the branch reported
  int fd = -1;               // the held queue file (its age); -1: unknown
  int32_t retryCount = 0;    // attempts recorded in the file before this one
  uint32_t retryLimit = 20;  // RetryMaxAttempts

  // This attempt used the last one RetryMaxAttempts allows.
  bool PastRetryLimit() const { return static_cast<uint32_t>(retryCount) + 1 > retryLimit; }
  // The file is older than RetryMaxAge.
  bool PastRetryMaxAge() const;
};

// What a send step reports.
struct SendResult {
  int status = 0;          // 0 sent; else the failure code
  std::string errorText;   // the protocol's text for the failure
  std::string smscId;      // the SMSC's message id, when it returned one
  bool idRecorded = false; // the protocol already stored the id for receipts
  bool noRoute = false;    // no link at all may carry it: final, the file kept as it stands
  bool final = false;      // final whatever the retry rules say (nothing to send to)
  bool temporary = false;  // never final: the link cannot deliver it yet, later it may
  std::string logSender;   // the outbound log's sender when not the one used (a modem's own number)
};

enum class SendDisposition {
  Completed,  // result filled: the thread records it
  Taken,      // the branch took the message (windowed): it records the outcome later
  Deferred,   // not sent and not failed (e.g. a long message still incomplete): keep the file as is
};

enum class Outcome { Sent, Retry, Failed };

// The rules a branch gives the outcome: its link name, the branch whose
// final-failure rule applies, and the failure code its receipts carry (-1:
// the status itself). The branch is shared because windowed completions may
// be recorded on other threads after the link thread let go of it.
struct OutcomeRules {
  std::string linkName;
  std::shared_ptr<const LinkBranch> branch;  // none: the retry limit alone decides
  int receiptCode = 69;
};

// The settings a link reads for its stream of messages (and the completion
// threads for theirs) come from one check of each file for up to this long:
// a change another process makes is seen within it, one of this process at once.
inline constexpr std::chrono::milliseconds kLinkSettingsRecheck{100};

// Records the outcome of one attempt for a held message (any thread may call
// it): logs, counters, accounting, ".ERR" copy, failure receipt, the
// "[ErrorDetail]" section, and deletes the file unless it waits for a retry.
// The file is closed afterwards and the long-message lock released.
Outcome RecordSendResult(const OutcomeRules& rules, ClaimedMessage& message, const SendResult& result);
// The sent handling for a file that went out as part of another (joined
// segments): log, counters, accounting, delete.
void RecordSiblingSent(const OutcomeRules& rules, ClaimedMessage& sibling, std::string_view smscId);

// ---- The protocol of a link --------------------------------------------------------
// One object per branch run (settings loaded at creation). Calls come from
// the link thread only, in the order: Start, then per connection Connect,
// BeginSession, the queue passes, EndSession, Disconnect; Finish at the end.
// Branches are owned through shared_ptr (RunLinkThread), so Rules can hand
// the branch to outcomes recorded on other threads.
class LinkBranch : public std::enable_shared_from_this<LinkBranch> {
 public:
  virtual ~LinkBranch() = default;
  OutcomeRules Rules(const LinkThread& t) const;
  // Whether a failed attempt ends the message instead of waiting for a
  // retry. Also asked on completion threads: it may read settings and the
  // file, never state of the branch that changes. Default: the retry limit.
  virtual bool IsFinalFailure(const FailedAttempt& attempt) const { return attempt.PastRetryLimit(); }
  // The failure code of the receipt of a finally failed message; -1 gives
  // the failure code itself.
  virtual int ReceiptFailureCode() const { return 69; }
  virtual std::string RouteName() const { return {}; }
  // Link defaults applied to each loaded message (Validity, receipts).
  virtual void ApplyLinkDefaults(SMSMessageRecord&) const {}
  // A connection that worked and went down is opened again after one
  // second instead of the back-off of a failed attempt.
  virtual bool ReconnectsAtOnceAfterWorking() const { return false; }
  // The change check: true when the link must reconnect.
  virtual bool CheckReload(LinkThread& t) = 0;
  virtual void Start(LinkThread&) {}
  virtual void Finish(LinkThread&) {}
  // One connection attempt; on failure the text to report.
  [[nodiscard]] virtual bool Connect(LinkThread& t, std::string& failureText) = 0;
  virtual void BeginSession(LinkThread&) {}
  virtual void EndSession(LinkThread&) {}
  virtual void Disconnect(LinkThread&) {}
  // The link only receives: its passes send nothing.
  virtual bool ReceiveOnly() const { return false; }
  // Its idle wait ends on a queue file added to the root (AwaitNewFile):
  // only then is the root watched, as an undrained watch fills its queue.
  virtual bool AwaitsNewFiles() const { return false; }
  // The branch's own refusal, asked before the routes: false leaves the
  // message to other links (skip queue).
  virtual bool MayCarry(const SMSMessageRecord&) const { return true; }
  // Waits for the send interval before a submission.
  virtual void Pace(LinkThread& t);
  // Sends the held message; Taken moves it out of `message`.
  virtual SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& message, SendResult& result) = 0;
  // After a Completed send was recorded with the given outcome.
  virtual void AfterResult(LinkThread&, const SendResult&, Outcome) {}
  virtual void AfterRefused(LinkThread&) {}
  virtual void AfterFile(LinkThread&) {}
  virtual void AfterDirectory(LinkThread&) {}
  virtual void EndOfPass(LinkThread& t) = 0;
};

using LinkBranchFactory = std::function<std::unique_ptr<LinkBranch>(LinkThread&)>;

// The branch for the thread's link name, made by the link kind its prefix
// names (link_kinds.h).
std::unique_ptr<LinkBranch> MakeLinkBranch(LinkThread& t);

// The link thread main starts: 0 the virtual SMSC of the SDK link, n >= 1 the
// link named by [TARSK] Modem<n>. RunLinkThread(n, MakeLinkBranch, nullptr).
void ThreadProcessModem(unsigned linkNumber);

// The whole link thread for link number n with the branches of factory.
void RunLinkThread(unsigned linkNumber, const LinkBranchFactory& factory, const std::atomic<bool>* stop);

// One queue pass (exposed for tests and branches' own loops).
void RunQueuePass(LinkThread& t, LinkBranch& branch);

// Sleeps up to ms, returning early when the thread stops.
bool LinkSleep(const LinkThread& t, unsigned ms);

// The link's Modem<n> entry no longer names it (the virtual link has none):
// the change check every branch makes first.
bool ModemEntryChanged(const LinkThread& t);
// The same for a settings record's change check: [TARSK] Modem<linkNumber>
// no longer names section (linkNumber 0 or below: never), traced under tag.
bool LinkEntryRenamed(int linkNumber, const std::string& section, const char* tag);
