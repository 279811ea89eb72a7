// The SMPP branch of ThreadProcessModem over the SMPP library Corvale: bind,
// synchronous or windowed submission, keep-alive, the receiver connection
// thread and WDP segment joining. Outcomes go through RecordSendResult.
#include "gateway/links/smpp_link.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/links/link_control.h"
#include "gateway/links/segment_join.h"
#include "gateway/links/smpp_connection.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_options_text.h"
#include "gateway/links/smpp_receive.h"
#include "gateway/links/smpp_receive_callback.h"
#include "gateway/links/smpp_rules.h"
#include "gateway/links/smpp_settings.h"
#include "gateway/links/smpp_window.h"
#include "outside/dorvane/dorvane.h"
#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/accounts/send_pacing.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";

bool DebugAsync() { return g_GatewaySettings.debug || g_GatewaySettings.debugAsyncSMPP; }

void CopyField(char* out, size_t size, std::string_view text) { CopyBounded(out, text, size); }

// The pause between the sweeps of a window being closed, which no stop cuts short.
void SleepMs(unsigned ms) { (void)SleepUntil(Deadline::After(std::chrono::milliseconds(ms))); }

// What is left of a wait of spanMs begun at the tick start.
uint32_t MsLeft(uint32_t start, uint32_t spanMs) {
  const uint32_t gone = GetSystemTickCount() - start;
  return gone < spanMs ? spanMs - gone : 0;
}

// The longest single wait of the window's waits, between looks at the stop flag.
constexpr unsigned kWaitSliceMs = 100;

class SmppBranch : public LinkBranch {
 public:
  SmppBranch(LinkThread& t, const CorvaleApi* api) : api_(api) {
    SplitLinkAddress(t.linkName, host_, port_);
    LoadSmppSet(static_cast<int>(t.linkNumber), t.sectionName, set_);
    if (set_.receiveOnly) WriteDebugLogF(kTag, "Receive only connection for %s", t.linkName.c_str());
  }

  bool IsFinalFailure(const FailedAttempt& attempt) const override { return IsSmppFinalFailure(attempt); }
  int ReceiptFailureCode() const override { return -1; }  // the command status
  std::string RouteName() const override { return set_.routeName; }
  bool ReceiveOnly() const override { return set_.receiveOnly; }
  bool AwaitsNewFiles() const override { return true; }

  void ApplyLinkDefaults(SMSMessageRecord& r) const override {
    if (r.Validity[0] == '\0' && !set_.validity.empty()) CopyField(r.Validity, sizeof r.Validity, set_.validity);
    if (set_.disableReceipts) r.Flags &= ~(kMsgReceiptRequested | kMsgNonDelReceiptRequested);
  }

  bool CheckReload(LinkThread& t) override {
    return CheckReloadSmppSet(static_cast<int>(t.linkNumber), t.sectionName, set_) != 0;
  }

  void Start(LinkThread& t) override {
    if (api_ != nullptr) api_->SMPPSetReceiveMessageCallback(&inbound::SMPPReceiveMessageCallback);
    // The blocks are shared with the auxiliary threads, so one that outlives
    // its stop wait never writes into freed memory.
    receiver_ = std::make_shared<LinkThreadControl>();
    receiveQ_ = std::make_shared<LinkThreadControl>();
    receiver_->linkName = t.linkName;
    receiveQ_->linkName = t.linkName;
    if (set_.receive && !set_.singleConnection && !set_.receiveOnly) {
      receiver_->ended = 0;
      if (!StartServiceThread([c = receiver_] { ThreadProcessSMPPReceive(c.get()); })) receiver_->ended = 1;
    }
    if (set_.windowSize != 0) {
      receiveQ_->ended = 0;
      if (!StartServiceThread([c = receiveQ_] { ThreadProcessSMPPReceiveAsyncQ(c.get()); })) receiveQ_->ended = 1;
    }
  }

  void Finish(LinkThread& t) override {
    if (receiver_ && !StopLinkAuxiliaryThread(*receiver_)) WriteDebugLog(kTag, "Receiver thread did not stop");
    if (receiveQ_) {
      receiveQ_->stopRequest = 1;
      SetEventForInterface("SmppReceiveAsync", t.linkName.c_str());
      if (!StopLinkAuxiliaryThread(*receiveQ_)) WriteDebugLog(kTag, "Receive queue thread did not stop");
    }
  }

  bool Connect(LinkThread& t, std::string& failure) override {
    int bindCommand = set_.receiveOnly        ? SMPP_BIND_RECEIVER
                      : set_.singleConnection ? SMPP_BIND_TRANSCEIVER
                                              : SMPP_BIND_TRANSMITTER;
    return OpenSmppConnection(api_, t.linkName, set_, host_, port_, false, bindCommand, conn_, failure, kTag);
  }

  void BeginSession(LinkThread& t) override {
    windowed_ = set_.windowSize != 0 && api_->SMPPSubmitMessageAsync != nullptr && !(set_.wdpAdaptation && !set_.useTLV);
    if (!windowed_) return;
    queue_ = std::make_shared<WindowQueue>(Rules(t), kSmppWindowNames);
    if (g_GatewaySettings.smppSubmitAsyncHelperThread) {
      long long extra = smpp_link::AsyncCallbackThreads();
      long long threads = extra > 1 ? extra : 1;
      for (long long i = 0; i < threads && i < 64; ++i) {
        if (!StartServiceThread([q = queue_] { q->RunCompletionThread(); })) WriteDebugLog(kTag, "Error starting thread");
      }
      // Up to a minute, but the first message goes out as soon as one runs.
      const Deadline limit = Deadline::After(std::chrono::seconds(60));
      while (queue_->running.load() == 0 && !t.Stopping() && !limit.Expired()) queue_->progress.Wait(kWaitSliceMs);
    }
  }

  void EndSession(LinkThread& t) override {
    if (!windowed_ || queue_ == nullptr) return;
    Unbatch();
    // Also for helpers started but not yet running: they must not outlive the session.
    queue_->stop = 1;
    queue_->wake.Signal();
    if (HelpersRun()) {
      // Each helper signals progress as it ends; the bound is the time.
      const Deadline limit = Deadline::After(std::chrono::seconds(120));
      while (queue_->running.load() > 0 && !limit.Expired()) {
        queue_->wake.Signal();
        queue_->progress.Wait(1000);
      }
    }
    unsigned n = std::max<unsigned>(set_.windowSize, 10000);
    Yield(t, 1);
    queue_->Complete(n);
    if (queue_->Depth() > 0) {
      queue_->CancelAll();
      // The library completes cancelled jobs at its next sweep; bounded, so a
      // dead connection cannot hold the thread.
      for (int i = 0; i < 300 && queue_->Depth() > 0; ++i) {
        Yield(t, 0);
        queue_->Complete(n);
        if (queue_->Depth() > 0) SleepMs(100);
      }
    }
    if (queue_->Depth() > 0) {
      // Jobs the library never gave back stay lent to it, and so does the
      // queue their wake routine names; their files are let go (and no late
      // completion may record an outcome for them) so they are sent again
      // later: at least once, never lost.
      WindowQueue::Abandon(queue_, t.linkName);
      WriteDebugLog(kTag, "Error:  submissions still outstanding when the window closed");
    }
    queue_.reset();
  }

  void Disconnect(LinkThread& t) override { CloseSmppConnection(api_, t.linkName, set_, conn_, t.failureCount == 0); }

  void Pace(LinkThread& t) override {
    if (!windowed_) PollSendInterval(t, false);
  }

  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    m->senderUsed = ChooseSmppSender(m->record, set_);
    return windowed_ ? SendWindowed(t, m) : SendSynchronous(t, m, result);
  }

  void AfterResult(LinkThread& t, const SendResult& result, Outcome outcome) override {
    SettleSiblings(std::move(siblings_), outcome);
    siblings_.clear();
    if (windowed_ || result.status != kSmppThrottled) return;
    t.linkDown = 0;
    unsigned seconds = ThrottleDelay();
    uint32_t start = GetSystemTickCount();
    while (GetSystemTickCount() - start < seconds * 1000u && !t.linkDown.load() && !t.Stopping()) {
      Yield(t, 0);
      CheckStatus(t);
      AwaitPdu(MsLeft(start, seconds * 1000u));
    }
  }

  void AfterRefused(LinkThread& t) override {
    if (!windowed_) return;
    Yield(t, 0);
    if (!HelpersRun()) queue_->Complete(2);
  }

  void AfterFile(LinkThread& t) override {
    // A file that was not submitted (refused, not due, set aside) may be one
    // of a long run: completions held back for the batch go out now.
    if (windowed_ && !submitted_) Unbatch();
    submitted_ = false;
    if (t.linkDown.load()) {
      bool alive = Enquire(t) == 0;
      if (windowed_) {
        WriteDebugLog(kTag, alive ? "Info -- SMPP Connection Error denied by SMPPEnquireLink"
                                  : "Info -- SMPP Connection Error confirmed by SMPPEnquireLink");
        if (alive) t.linkDown = 0;
      } else if (alive) {
        t.linkDown = 0;
        t.lastActivity = GetSystemTickCount();
      }
      return;
    }
    KeepAlive(t);
  }

  void AfterDirectory(LinkThread& t) override {
    if (!windowed_ || t.linkDown.load()) return;
    if (Yield(t, 0) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPYield 1");
    Unbatch();  // the next directory's listing may take a while
  }

  void EndOfPass(LinkThread& t) override { windowed_ ? EndOfPassWindowed(t) : EndOfPassSynchronous(t); }

 private:
  bool HelpersRun() const {
    return g_GatewaySettings.smppSubmitAsyncHelperThread && queue_ != nullptr && queue_->running.load() > 0;
  }

  unsigned ThrottleDelay() const { return smpp_link::SMPPThrottleErrorDelay(); }

  // Completions reach the helpers at once from here until the next
  // submission: called before anything that may keep this thread away.
  void Unbatch() {
    if (queue_ == nullptr) return;
    queue_->wakeBatch.store(1);
    queue_->FlushWake();
  }

  // Frees a place in the full window, or waits for what can: a job the
  // library completed is taken off here and its outcome left to the
  // completion threads, rather than waiting for one of them to take it off
  // (two thread switches a message with a window of one); otherwise the
  // SMSC's next PDU, which the caller's Yield then reads. Only this thread's
  // Yield completes jobs, so with none done the socket is the one thing to
  // wait for. Bounded, so the stop flag and the library's time-out sweep (in
  // Yield) keep their turn.
  void AwaitWindowPlace() {
    const uint32_t window = std::max<uint32_t>(set_.windowSize, 1);
    if (queue_->Depth() < window) return;
    if (HelpersRun()) {
      if (queue_->FreePlace(window)) return;
      if (queue_->Depth() < window) return;  // a helper took the last done job since the first look
    }
    if (SmppDataPending(conn_)) return;  // already read off the socket by the TLS layer
    if (HelpersRun()) queue_->FlushWake();
    net::WaitReadable(conn_.fd(), Deadline::After(std::chrono::milliseconds(kWaitSliceMs)));
  }

  // The pause of the loops that wait for a time (pacing, a throttled SMSC)
  // while the library keeps reading: until the SMSC's next PDU, which the
  // caller's Yield then reads, or leftMs. Only this thread's Yield reads the
  // socket, so nothing else has news for them, but for the completion
  // threads' outcomes (a throttle's end): those are looked for every capMs.
  // Bounded by the slice, so the stop flag and the library's time-out sweep
  // keep their turn.
  void AwaitPdu(uint32_t leftMs, uint32_t capMs = kWaitSliceMs) {
    if (SmppDataPending(conn_)) return;
    const Deadline until = Deadline::After(std::chrono::milliseconds(std::min(leftMs, capMs)));
    // A socket that cannot be waited on leaves the time to pass.
    if (net::WaitReadable(conn_.fd(), until) == net::Status::kFailed) (void)SleepUntil(until);
  }

  // SMPPYield; true when it reported the link down (the flag is then set).
  bool Yield(LinkThread& t, int seconds) {
    if (seconds > 0) Unbatch();
    int socketError = 0;
    api_->SMPPYield(conn_.fd(), conn_.session, t.linkName.c_str(), static_cast<int>(set_.interfaceVersion), seconds,
                    &socketError);
    if (socketError) t.linkDown = 1;
    return socketError != 0;
  }

  // A pass that sent nothing waits up to a second for work, and a new queue
  // file ends the wait at once. What the SMSC sends meanwhile is read as it
  // comes. On a connection that carries deliveries the library takes the
  // rest of the wait as its own second: there it answers each delivery as
  // soon as it is stored. As Yield, true when the link was reported down.
  bool AwaitWork(LinkThread& t) {
    Unbatch();
    const bool deliveries = set_.receiveOnly || set_.singleConnection;
    const Deadline until = Deadline::After(std::chrono::seconds(1));
    while (!SmppDataPending(conn_)) {
      switch (t.accountListings.AwaitNewFile(conn_.fd(), until)) {
        case QueueFolderListing::WaitEnd::NewFile:
        case QueueFolderListing::WaitEnd::TimedOut:
          return Yield(t, 0);
        case QueueFolderListing::WaitEnd::Failed:
          return Yield(t, 1);
        case QueueFolderListing::WaitEnd::Peer:
          if (deliveries) return Yield(t, 1);
          if (Yield(t, 0)) return true;
          if (windowed_ && !HelpersRun()) queue_->Complete(set_.windowSize);
          if (!CheckStatus(t)) return false;  // the end of the stream: reported by the caller's look
          break;
      }
    }
    return Yield(t, 1);
  }

  bool CheckStatus(LinkThread& t) {
    if (api_->SMPPCheckLinkStatus(conn_.fd(), conn_.session, t.linkName.c_str()) != 0) return true;
    t.linkDown = 1;
    return false;
  }

  int Enquire(LinkThread& t) {
    Unbatch();  // waits for the answer
    return api_->SMPPEnquireLink(conn_.fd(), conn_.session, t.linkName.c_str(), static_cast<int>(set_.interfaceVersion));
  }

  bool KeepAliveDue(const LinkThread& t) const {
    return set_.keepAliveMs != 0 && GetSystemTickCount() - t.lastActivity > set_.keepAliveMs;
  }

  // The keep-alive test: an enquire_link once the link was quiet too long.
  void KeepAlive(LinkThread& t) {
    if (!KeepAliveDue(t)) return;
    if (Enquire(t) == 0) {
      t.lastActivity = GetSystemTickCount();
    } else {
      t.linkDown = 1;
    }
  }

  // Pacing: the library keeps reading while we wait.
  void PollSendInterval(LinkThread& t, bool completeJobs) {
    if (t.sendInterval == 0) return;
    while (!t.Stopping() && !t.linkDown.load() && !CheckSendInterval(t.sendInterval, t.lastSendTick)) {
      Yield(t, 0);
      if (completeJobs && !HelpersRun()) queue_->Complete(2);
      CheckStatus(t);
      Unbatch();
      AwaitPdu(MsLeft(t.lastSendTick, t.sendInterval));
    }
  }

  void EndOfPassSynchronous(LinkThread& t) {
    if (set_.keepAliveMs != 0 && (t.linkDown.load() || KeepAliveDue(t))) {
      if (Enquire(t) == 0) {
        t.linkDown = 0;
        t.lastActivity = GetSystemTickCount();
      } else {
        t.linkDown = 1;
      }
    }
    CheckStatus(t);
    if (t.linkDown.load()) return;
    int wait = t.passSent == 0 ? 1 : 0;
    if (set_.keepAliveSeconds != 0 && (GetSystemTickCount() - t.lastActivity) / 1000 >= set_.keepAliveSeconds) wait = 0;
    if (wait != 0) {
      AwaitWork(t);
    } else {
      Yield(t, 0);
    }
  }

  void EndOfPassWindowed(LinkThread& t) {
    Unbatch();
    unsigned n = set_.windowSize;
    if (!t.linkDown.load()) {
      int wait = t.passSent == 0 ? 1 : 0;
      if (set_.keepAliveSeconds != 0 && (GetSystemTickCount() - t.lastActivity) / 1000 >= set_.keepAliveSeconds) wait = 0;
      if ((wait != 0 ? AwaitWork(t) : Yield(t, 0)) && DebugAsync()) {
        WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPYield 2");
      }
      if (!HelpersRun()) queue_->Complete(n);
    }
    if (set_.keepAliveMs != 0 && (t.linkDown.load() || KeepAliveDue(t))) {
      if (Enquire(t) == 0) {
        t.linkDown = 0;
        t.lastActivity = GetSystemTickCount();
      } else {
        t.linkDown = 1;
        if (DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPEnquireLink");
      }
    }
    if (!CheckStatus(t) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
    if (!t.linkDown.load()) {
      if (Yield(t, 0) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPYield 3");
      if (!HelpersRun()) queue_->Complete(n);
    }
  }

  // ---- Synchronous submission ----
  SendDisposition SendSynchronous(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) {
    // Down while pacing: no attempt is made, so none is counted against the message.
    if (t.linkDown.load()) return SendDisposition::Deferred;
    SMSMessageRecord& r = m->record;
    HeldSegments siblings;
    std::string joined;
    bool isJoined = false;
    if (set_.wdpAdaptation && !set_.useTLV && TextStartsWithNoCase(m->fileName, "SAR-")) {
      JoinResult join = JoinSegments(*m, siblings, joined);
      if (join == JoinResult::Incomplete) return SendDisposition::Deferred;
      isJoined = join == JoinResult::Joined;
    }
    std::string options = BuildSmppOptionsText(r);
    char messageId[SMPP_MESSAGE_ID_SIZE];
    CopyBounded(messageId, r.ReceiptMessageId, sizeof messageId);
    // A joined text may be longer than the record holds: it goes out whole.
    const char* data = isJoined ? joined.c_str() : r.Data;
    int status = api_->SMPPSubmitMessage(conn_.fd(), conn_.session, t.linkName.c_str(),
                                         static_cast<int>(set_.interfaceVersion), m->senderUsed.c_str(), r.PhoneNumber,
                                         r.PID, r.DCS, r.UDH, data, static_cast<int>(r.Flags), r.Binary, messageId,
                                         sizeof messageId, m->localId.c_str(), options.c_str());
    result.status = status;
    if (status == 0) {
      t.lastActivity = GetSystemTickCount();
      result.smscId = messageId;
      result.idRecorded = true;  // the library stores the mapping itself
      if (!siblings.empty()) RecordSiblingsSent(t, Rules(t), siblings, m->senderUsed, result.smscId);
    } else {
      result.errorText = api_->SMPPErrorText(status);
      t.linkDown = 1;
      siblings_ = std::move(siblings);  // held until the outcome is known (AfterResult)
    }
    return SendDisposition::Completed;
  }

  // ---- Windowed submission ----
  SendDisposition SendWindowed(LinkThread& t, std::unique_ptr<ClaimedMessage>& m) {
    SMSMessageRecord& r = m->record;
    // Half a window of completions per wake-up: the other half keeps the SMSC busy meanwhile.
    queue_->wakeBatch.store(std::max<uint32_t>(set_.windowSize / 2, 1));
    submitted_ = true;
    auto entry = std::make_unique<SmppWindowJob>(api_);
    SMPPSubmitAsyncJob& job = entry->job;
    entry->Fill(t, *m, set_.commandTimeout, *queue_);
    std::string options = BuildSmppOptionsText(r);

    // Throttled: hold back while the SMSC asks us to.
    if (queue_->throttled.load()) {
      unsigned seconds = ThrottleDelay();
      uint32_t start = GetSystemTickCount();
      while (queue_->throttled.load() && GetSystemTickCount() - start < seconds * 1000u && !t.Stopping()) {
        Yield(t, 0);
        if (!HelpersRun()) queue_->Complete(2);
        if (!CheckStatus(t)) break;
        Unbatch();
        AwaitPdu(MsLeft(start, seconds * 1000u), HelpersRun() ? 1 : kWaitSliceMs);
      }
    }
    // The window.
    uint32_t fullSince = 0;
    bool noted = false;
    while (queue_->Depth() >= std::max<uint32_t>(set_.windowSize, 1) && !t.Stopping()) {
      Yield(t, 0);
      // The library's wake routine reaches the helpers, and AwaitWindowPlace
      // frees a place itself; without helpers this thread takes jobs off here.
      if (!HelpersRun()) queue_->Complete(2);
      if (!CheckStatus(t)) break;
      if (!noted) {
        noted = true;
        fullSince = GetSystemTickCount();
      }
      AwaitWindowPlace();
    }
    uint32_t waited = noted ? GetSystemTickCount() - fullSince : 0;
    PollSendInterval(t, true);
    // The link went down (or the thread stops) while we waited: the file is
    // let go unchanged rather than submitted into a dead or closing window,
    // where it would only collect a retry against its count.
    if (t.linkDown.load() || t.Stopping()) return SendDisposition::Deferred;

    int status = api_->SMPPSubmitMessageAsync(conn_.fd(), conn_.session, t.linkName.c_str(),
                                              static_cast<int>(set_.interfaceVersion), m->senderUsed.c_str(),
                                              r.PhoneNumber, r.PID, r.DCS, r.UDH, r.Data, static_cast<int>(r.Flags),
                                              r.Binary, r.ReceiptMessageId, "", options.c_str(), &job);
    if (status != 0) {
      job.status = status;
      __atomic_store_n(&job.done, 1, __ATOMIC_RELEASE);
    }
    entry->message = std::move(m);
    queue_->Add(std::move(entry));
    if (status != 0 && HelpersRun()) queue_->wake.Signal();  // done without the library's wake routine
    t.lastActivity = GetSystemTickCount();
    if (DebugAsync() && noted) {
      char text[120];
      snprintf(text, sizeof text, "Info -- %u ms wait time for SMPP window size %u", waited, set_.windowSize);
      WriteSMSOutLog("System", "", t.linkName, text);
      WriteDebugLog(kTag, text);
    }
    if (!HelpersRun()) queue_->Complete(2);
    if (status != 0 && !CheckStatus(t) && DebugAsync()) {
      WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
    }
    return SendDisposition::Taken;
  }

  const CorvaleApi* api_;
  SmppSet set_;
  std::string host_;
  int port_ = 0;
  SmppConnection conn_;
  bool windowed_ = false;
  bool submitted_ = false;  // the current file went into the window (batched wake-ups stay batched)
  std::shared_ptr<WindowQueue> queue_;
  HeldSegments siblings_;  // of a joined message whose send failed
  std::shared_ptr<LinkThreadControl> receiver_;
  std::shared_ptr<LinkThreadControl> receiveQ_;
};

}  // namespace

std::unique_ptr<LinkBranch> MakeSmppBranchWith(LinkThread& t, const CorvaleApi* api) {
  return std::make_unique<SmppBranch>(t, api);
}

std::unique_ptr<LinkBranch> MakeSmppBranch(LinkThread& t) { return MakeSmppBranchWith(t, SmppLibrary()); }

