// Which PDU answers a waiting request, in each of the read loop's waits
// (a submission, the enquire_link exchange, the server's wait for a bind):
// only the request's own response command with its sequence number; a
// generic_nack with its number or with 0 fails it; anything else is left
// alone; the pause before a refusal and the stop that ends it. Driven over a
// socket pair, linked with the library's objects.
#include "tests/smpp/corvale_inside.h"
#include "tests/smpp/socket_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "smpp/client_session.h"
#include "smpp/flush_waiter.h"
#include "smpp/library_frame.h"
#include "smpp/pdu.h"
#include "smpp/read_loop.h"
#include "smpp/server_side.h"
#include "smpp/transport.h"
#include "tests/test_support/moved_clock.h"

using namespace corvale;

namespace {

corvale_test::CorvaleDataFolder* g_data =
    corvale_test::AddCorvaleDataFolder("[TARSK]\nSMPPSeqRandom=No\n\n[SMPP]\nCommandTimeout=2\n");

using Pair = corvale_test::SocketPair;

std::vector<uint8_t> Header(uint32_t id, uint32_t status, uint32_t sequence) {
  auto h = HeaderOnlyPdu(id, status, sequence);
  return {h.begin(), h.end()};
}

std::vector<uint8_t> Bind(uint32_t sequence, const std::string& systemId) {
  PduWriter w(cmd::bind_transmitter, 0, sequence);
  w.CString(systemId);  // written as a peer would, whatever its length
  w.CString("pw");
  w.CString("");
  w.U8(0x34);
  w.U8(0);
  w.U8(0);
  w.CString("");
  return w.Finish();
}

// A bind whose system_id runs to the end without its NUL.
std::vector<uint8_t> BrokenBind(uint32_t sequence) {
  PduWriter w(cmd::bind_transmitter, 0, sequence);
  w.Octets(std::string_view("client"));
  return w.Finish();
}

enum class Wait { Submit, EnquireLink, BindWait };

}  // namespace

TEST(ReadLoopAnswers, OnlyTheRequestsOwnResponseAnswersIt) {
  struct Case {
    const char* name;
    Wait wait;
    std::vector<std::vector<uint8_t>> peer;  // sent in this order before the wait
    int result;
    uint32_t commandId;      // of the PDU in the buffer when result is 1
    uint32_t status;         // its command_status
    bool restLeftWaiting;    // the wait ended before the last PDU was read
  };
  const Case cases[] = {
      {"own response after an enquire_link_resp numbered 0", Wait::Submit,
       {Header(cmd::enquire_link_resp, 0, 0), MessageIdResponse(cmd::submit_sm_resp, ESME_RSUBMITFAIL, 9, "")}, 1,
       cmd::submit_sm_resp, ESME_RSUBMITFAIL, false},
      {"a submit_sm_resp numbered 0 is not the answer", Wait::Submit,
       {MessageIdResponse(cmd::submit_sm_resp, 0, 0, "fake")}, 0, 0, 0, false},
      {"another response command with the number is not the answer", Wait::Submit,
       {MessageIdResponse(cmd::data_sm_resp, 0, 9, "x")}, 0, 0, 0, false},
      {"generic_nack numbered 0 fails the request", Wait::Submit,
       {Header(cmd::generic_nack, 0, 0), MessageIdResponse(cmd::submit_sm_resp, 0, 9, "late")}, 0, 0, 0, true},
      {"generic_nack with the number fails the request", Wait::Submit,
       {Header(cmd::generic_nack, ESME_RINVCMDLEN, 9), MessageIdResponse(cmd::submit_sm_resp, 0, 9, "late")}, 0, 0,
       0, true},
      {"enquire_link wait: a response numbered 0 first", Wait::EnquireLink,
       {Header(cmd::enquire_link_resp, 0, 0), Header(cmd::enquire_link_resp, 0, 9)}, 1, cmd::enquire_link_resp, 0,
       false},
      {"enquire_link wait: generic_nack numbered 0", Wait::EnquireLink,
       {Header(cmd::generic_nack, 0, 0), Header(cmd::enquire_link_resp, 0, 9)}, 0, 0, 0, true},
      {"bind wait: a response numbered 0 is no bind", Wait::BindWait,
       {Header(cmd::submit_sm_resp, 0, 0), Bind(3, "client")}, 1, cmd::bind_transmitter, 0, false},
      {"bind wait: a bind that does not decode is refused, the next taken", Wait::BindWait,
       {BrokenBind(2), Bind(3, "client")}, 1, cmd::bind_transmitter, 0, false},
      {"bind wait: a system_id over SMPP's 15 characters is taken", Wait::BindWait,
       {Bind(3, std::string(20, 'c'))}, 1, cmd::bind_transmitter, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    for (const auto& pdu : c.peer) p.Send(pdu);
    PduBuffer buffer;
    int got = 0;
    if (c.wait == Wait::Submit) {
      got = WaitForResponseSMPP(p.ours, nullptr, nullptr, Awaited{cmd::submit_sm, 9}, buffer, 1, ClientMode(), nullptr,
                                nullptr);
    } else if (c.wait == Wait::EnquireLink) {
      got = EnquireLinkExchange(p.ours, nullptr, nullptr, 9, ClientMode(), nullptr, buffer) == 0 ? 1 : 0;
    } else {
      got = WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 1, BindWaitMode(), nullptr, nullptr);
    }
    EXPECT_EQ(got, c.result);
    if (c.result == 1) {
      EXPECT_EQ(buffer.header().commandId, c.commandId);
      EXPECT_EQ(buffer.header().status, c.status);
    }
    EXPECT_EQ(p.Waiting() > 0, c.restLeftWaiting);
  }
}

TEST(ReadLoopAnswers, ARefusedBindIsAnsweredWithWhy) {
  Pair p;
  p.Send(BrokenBind(2));
  PduBuffer buffer;
  EXPECT_EQ(WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 0, BindWaitMode(), nullptr, nullptr), 0);
  auto answers = p.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].commandId, cmd::bind_transmitter_resp);
  EXPECT_EQ(answers[0].status, static_cast<uint32_t>(ESME_RINVCMDLEN));
  EXPECT_EQ(answers[0].sequence, 2u);
}

// A refusal is answered after a second's pause, which the loading program's
// stop cuts short: its stop never reaches the library's own flag. Time is
// moved, not waited for: with the stop, the answer goes out while it stands
// still; without, only once it has moved the whole second.
TEST(ReadLoopAnswers, TheHostsStopEndsThePauseBeforeARefusal) {
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "host stopping" : "running");
    const SMPPStopCheck previous = SetStopCheck(stopping ? [] { return 1; } : [] { return 0; });
    Pair p;
    AnswerBatch batch;
    batch.Add(p.ours, nullptr, cmd::submit_sm_resp, ESME_RINVDSTADR, 5, "", ESME_RMSGQFUL, true);
    batch.Hold();
    // The flush first (its gathering pause reads the clock too): the moves
    // below are then the refusal's pause alone.
    net::WakeFlag wake;
    bool flushed = false;
    for (int i = 0; i < 10000 && !flushed; ++i) {
      flushed = WatchFlushes(p.ours, &wake);
      UnwatchFlushes(p.ours);
      if (!flushed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(flushed) << "the batch was never flushed";
    MovedClockForTests clock;
    if (stopping) {
      SendHeldAnswers(p.ours, nullptr, HeldAnswers::AwaitAndSend);
    } else {
      const auto sent = moved_clock::RunToLimit(clock, std::chrono::seconds(1), [&] {
        SendHeldAnswers(p.ours, nullptr, HeldAnswers::AwaitAndSend);
        return true;
      });
      EXPECT_FALSE(sent.early) << "answered before the pause ended";
    }
    (void)SetStopCheck(previous);
    const auto answers = p.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, ESME_RINVDSTADR);
  }
}
