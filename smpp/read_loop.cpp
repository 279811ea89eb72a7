// WaitForResponseSMPP (see read_loop.h): the reader gives one PDU at a time;
// the awaited response ends the wait, windowed submit responses complete
// their jobs, and the mode's table handles the rest. Answers go out even
// when the peer has already half-closed: what was read is answered first,
// and the close is seen by the next read.
#include "smpp/read_loop.h"

#include <chrono>
#include <string>

#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "smpp/debug_log.h"
#include "smpp/delivery_worker.h"
#include "smpp/flush_waiter.h"
#include "smpp/library_frame.h"
#include "smpp/settings.h"
#include "smpp/submit_window.h"
#include "smpp/transport.h"

namespace corvale {
namespace {

constexpr int kPollCountedLimit = 4;    // counted PDUs handled by one 0-second poll
constexpr int kPollHandledLimit = 256;  // any PDUs handled by one 0-second poll
constexpr size_t kBatchLimit = 256;     // answers held for one flush wait at most
// While answers wait for their flush, a thread without a wake flag (no
// descriptor left for one) looks at them this often.
constexpr auto kHeldLookInterval = std::chrono::milliseconds(1);

// The reading thread's wake-up from the flush waiter, for as long as it lives.
net::WakeFlag& ReaderWake() {
  thread_local net::WakeFlag wake;
  return wake;
}

bool CarriesMessage(uint32_t commandId) {
  return commandId == cmd::submit_sm || commandId == cmd::deliver_sm || commandId == cmd::data_sm;
}

// A PDU too long for the buffer was read and dropped: a request is refused
// (a message with its own response and ESME_RINVMSGLEN), a response dropped.
Handled RefuseOversized(const Received& r) {
  const uint32_t id = r.header.commandId;
  if (IsResponse(id)) {
    LoopTrace(r.socket, "Invalid Packet");
    TracePDU(Direction::Received, r.socket, r.pdu);
    return Handled::Done;
  }
  if (!CarriesMessage(id)) {
    Refuse(r, ESME_RINVCMDLEN);
    return Handled::Done;
  }
  SendAnswer(r.socket, r.session, MessageIdResponse(id | kResponseBit, ESME_RINVMSGLEN, r.header.sequence, ""), true);
  return Handled::Counted;
}

const DispatchRow* RowFor(const SessionMode& mode, uint32_t commandId) {
  for (const DispatchRow& row : mode.rows) {
    if (row.commandId == commandId) return &row;
  }
  return nullptr;
}

// Holds the batch for its flush and lets the socket's delivery thread take
// the deliveries read with it.
void HoldBatch(AnswerBatch& answers) {
  if (const int queued = answers.TakeQueued(); queued >= 0) ReleaseDeliveries(queued);
  answers.Hold();
}

// On every way out of the loop the batch's flush begins, and what needs
// none (or is already flushed) is answered.
struct HoldOnExit {
  int socket;
  SMPPSession session;
  HeldAnswers ready;
  AnswerBatch& answers;
  ~HoldOnExit() {
    HoldBatch(answers);
    SendHeldAnswers(socket, session, ready);
  }
};

// Takes the batch to its flush and sends every held answer of the socket,
// those of the deliveries still being stored too.
void AnswerAll(int socket, SMPPSession session, AnswerBatch& answers) {
  HoldBatch(answers);
  AwaitDeliveries(socket);
  SendHeldAnswers(socket, session, HeldAnswers::AwaitAndSend);
}

}  // namespace

void SendHeldAnswers(int socket, SMPPSession session, HeldAnswers what) {
  // Those kept by an earlier call, once due; what this call keeps waits for the next.
  if (what == HeldAnswers::Keep) SendKeptAnswers(socket, session, false);
  while (std::unique_ptr<FlushedAnswers> batch = NextFlushed(socket, what == HeldAnswers::AwaitAndSend)) {
    if (!batch->sameConnection) {
      LoopTrace(socket, "SMPP Debug:  connection closed before its messages were stored, not answered");
      continue;
    }
    const bool durable = batch->durable;
    if (!durable) LoopTrace(socket, "SMPP Debug:  messages not stored durably, answered as temporary errors");
    if (batch->pause) {
      SendKeptAnswers(socket, session, true);  // what is ready does not wait out the pause
      // A stop, the library's or its host's, skips the pause.
      (void)SleepUntil(Deadline::After(std::chrono::seconds(1)), &StopRequested, HostStopping);
    }
    // Kept together: one look-up of the socket's kept octets for the batch.
    std::vector<uint8_t> block;
    block.reserve(batch->answers.size() * (kPduHeaderSize + 1));
    for (HeldAnswer& a : batch->answers) {
      const bool failed = a.status == ESME_ROK && !durable;
      const std::vector<uint8_t> pdu = MessageIdResponse(a.responseId, failed ? a.failStatus : a.status, a.sequence,
                                                         failed ? std::string() : a.messageId);
      TracePDU(Direction::Sent, socket, pdu);
      block.insert(block.end(), pdu.begin(), pdu.end());
    }
    if (!block.empty()) KeepAnswer(socket, block);
  }
  if (what != HeldAnswers::Keep) SendKeptAnswers(socket, session, true);
}

Handled AnswerEnquireLink(const Received& r) {
  LoopTrace(r.socket, "SMPP Debug:  received enquire_link, acknowledging");
  SendAnswer(r.socket, r.session, HeaderOnlyPdu(cmd::enquire_link_resp, ESME_ROK, r.header.sequence), false);
  return Handled::Done;
}

Handled AnswerUnbind(const Received& r) {
  LoopTrace(r.socket, "SMPP Debug:  received unbind request");
  TracePDU(Direction::Received, r.socket, r.pdu);
  SendAnswer(r.socket, r.session, HeaderOnlyPdu(cmd::unbind_resp, ESME_ROK, r.header.sequence), true);
  (void)net::Shutdown(r.socket, net::Shut::kBoth);
  FailOutstandingSubmits(r.socket);
  return Handled::EndWait;
}

void Refuse(const Received& r, uint32_t status) {
  SendAnswer(r.socket, r.session, HeaderOnlyPdu(cmd::generic_nack, status, r.header.sequence), true);
}

int WaitForResponseSMPP(int socket, SMPPSession session, const char* section, std::optional<Awaited> awaited,
                        PduBuffer& buffer, int seconds, const SessionMode& mode, const char* account,
                        int* socketError, bool requestFollows) {
  const Deadline waitUntil = seconds > 0 ? Deadline::After(std::chrono::seconds(seconds)) : Deadline::Now();
  int counted = 0;
  int handled = 0;
  bool lastDropped = false;
  AnswerBatch answers;
  // Sent alone, an answer the peer does not answer holds the request sent
  // after it under Nagle's algorithm until the peer's delayed acknowledgement.
  const bool keep = seconds == 0 && (requestFollows || SubmitsOutstanding(socket));
  const HeldAnswers ready = keep ? HeldAnswers::Keep : HeldAnswers::Send;
  HoldOnExit holdOnExit{socket, session, ready, answers};

  for (;;) {
    lastDropped = false;
    SendHeldAnswers(socket, session, ready);
    // While answers are taken together, only what has already arrived joins them.
    ReadOutcome got = ReadOutcome::NothingYet;
    if (!answers.empty()) got = ReadPdu(socket, session, Deadline::Now(), buffer);
    if (got == ReadOutcome::NothingYet) {
      HoldBatch(answers);
      // Held answers go out as soon as their flush is done, not only when a
      // PDU comes; so do those of deliveries still being stored (looked at first:
      // their answers are held before they are done). A poll waits for neither.
      const bool held = !waitUntil.Expired() && (DeliveriesPending(socket) || AnswersHeld(socket));
      if (!held) {
        got = ReadPdu(socket, session, waitUntil, buffer);
      } else if (net::WakeFlag& wake = ReaderWake(); wake.valid()) {
        // The flush waiter wakes the wait: no look costs this thread a call meanwhile.
        if (WatchFlushes(socket, &wake)) {
          UnwatchFlushes(socket);
          continue;
        }
        bool woken = false;
        got = ReadPdu(socket, session, waitUntil, buffer, &wake, &woken);
        UnwatchFlushes(socket);
        if (woken) wake.Clear();
        if (got == ReadOutcome::NothingYet && !waitUntil.Expired()) continue;
      } else {
        got = ReadPdu(socket, session, waitUntil.Sooner(Deadline::After(kHeldLookInterval)), buffer);
        if (got == ReadOutcome::NothingYet && !waitUntil.Expired()) continue;
      }
    }
    switch (got) {
      case ReadOutcome::Pdu:
      case ReadOutcome::Oversized:
        break;
      case ReadOutcome::NothingYet:
        if (seconds > 0) AnswerAll(socket, session, answers);
        if (seconds > 60) LoopTrace(socket, "SMPP select timeout");
        return 0;
      case ReadOutcome::Failed:
        if (socketError) *socketError = 1;
        AnswerAll(socket, session, answers);
        FailOutstandingSubmits(socket);  // a failed link can answer no windowed submit
        return 0;
      case ReadOutcome::Closed:
        AnswerAll(socket, session, answers);
        FailOutstandingSubmits(socket);
        return 0;
      case ReadOutcome::Abandoned:
        AnswerAll(socket, session, answers);
        return 0;
    }
    ++handled;
    const PduHeader h = buffer.header();
    const Received r{socket, session, section, account, h, buffer.pdu(), &answers};
    // The messages' answers go out before the unbind's; nothing else waits for them.
    if (h.commandId == cmd::unbind) AnswerAll(socket, session, answers);
    if (answers.size() >= kBatchLimit) HoldBatch(answers);

    // The awaited response: only the request's own response command with its
    // number. A generic_nack with its number, or with 0 (the peer could not
    // tell which request it refuses), fails the request.
    if (awaited && IsResponse(h.commandId) && buffer.length <= kMaxPduSize && h.length == buffer.length) {
      if (h.commandId == (awaited->commandId | kResponseBit) && h.sequence == awaited->sequence) return 1;
      if (h.commandId == cmd::generic_nack && (h.sequence == awaited->sequence || h.sequence == 0)) {
        LoopTrace(socket, h.sequence == 0 ? "SMPP Debug:  received generic NACK with sequence number 0"
                                          : "SMPP Debug:  received generic NACK");
        TracePDU(Direction::Received, socket, r.pdu);
        return 0;
      }
    }

    if (mode.everyPdu) mode.everyPdu(socket);

    Handled result = Handled::Done;
    if (h.length > kMaxPduSize) {
      result = RefuseOversized(r);
    } else if ((h.commandId == cmd::submit_sm_resp || h.commandId == cmd::data_sm_resp ||
                h.commandId == cmd::generic_nack) &&
               CheckSmppSubmitAsyncQ(socket, r.pdu) == 1) {
      // A generic_nack for a windowed submit is its answer too: without it
      // the job would wait for its time-out and be sent again needlessly.
      LoopTrace(socket, "SMPP Debug:  received submit or data response");
      TracePDU(Direction::Received, socket, r.pdu);
      result = Handled::Counted;
    } else if (const DispatchRow* row = RowFor(mode, h.commandId)) {
      result = row->handler(r);
    } else if (IsResponse(h.commandId)) {
      LoopTrace(socket, "Invalid Packet");
      TracePDU(Direction::Received, socket, r.pdu);
      lastDropped = true;
    } else {
      LoopTrace(socket, FormatText("SMPP Debug:  received unknown command %08X", h.commandId));
      TracePDU(Direction::Received, socket, r.pdu);
      Refuse(r, ESME_RINVCMDID);
    }
    if (result == Handled::EndWait) return 0;
    if (result == Handled::Take) return 1;
    if (result == Handled::Counted) ++counted;

    if (seconds == 0) {
      if (counted >= kPollCountedLimit || handled >= kPollHandledLimit) break;
      continue;
    }
    if (waitUntil.Expired()) break;
  }
  if (seconds > 0) AnswerAll(socket, session, answers);
  if (lastDropped && seconds > 60) {
    TracePDU(Direction::Received, socket, buffer.pdu());
    LoopTrace(socket, "SMPP Timeout B");
  }
  return 0;
}

bool AwaitTracedResponse(int socket, SMPPSession session, const char* section, Awaited awaited, PduBuffer& buffer,
                         int seconds, const SessionMode& mode, const char* account, const char* tag) {
  if (!WaitForResponseSMPP(socket, session, section, awaited, buffer, seconds, mode, account, nullptr)) {
    WriteSocketTrace(socket, tag, "SMPP response failed");
    return false;
  }
  WriteSocketTrace(socket, tag, "Got an SMPP response");
  TracePDU(Direction::Received, socket, buffer.pdu());
  return true;
}

int EnquireLinkExchange(int socket, SMPPSession session, const char* section, uint32_t sequence,
                        const SessionMode& mode, const char* account, PduBuffer& buffer) {
  constexpr const char* kTag = "SMPPEnquireLink";
  auto pdu = HeaderOnlyPdu(cmd::enquire_link, ESME_ROK, sequence);
  if (SendData(socket, session, pdu) < static_cast<int>(pdu.size())) {
    WriteSocketTrace(socket, kTag, "Error sending data during SMPPEnquireLink");
    return SMPP_ERR_SEND;
  }
  if (!WaitForResponseSMPP(socket, session, section, Awaited{cmd::enquire_link, sequence}, buffer,
                           CommandTimeoutSeconds(section), mode, account, nullptr)) {
    WriteSocketTrace(socket, kTag, "SMPP response failed on SMPPEnquireLink");
    return SMPP_ERR_TIMEOUT;
  }
  return 0;
}

}  // namespace corvale
