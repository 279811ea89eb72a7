// Corvale's message submission (synchronous and windowed) and delivery
// decoding against node-smpp as the SMSC (tests/smpp/smsc_peer.js). The
// library is loaded by name; what it put on the wire is checked as node-smpp
// decoded it, and deliveries node-smpp sends are checked at the callback.
#include <atomic>
#include <memory>
#include <thread>

#include "codec/gsm_alphabet.h"
#include "tests/smpp/corvale_peer_support.h"

using namespace corvale_test;

// Every link section sets a 5-second CommandTimeout and turns on one setting that the cases pick
// by section name. Opts also sets default SMPP options, which the "options" case expects node-smpp
// to decode. TrackSMPPReceipts is on for the whole program, and the test that resolves a receipt
// to the gateway's own id runs under it.
std::string corvale_test::CorvaleTestIni() {
  return "[TARSK]\nTrackSMPPReceipts=Yes\n\n"
         "[SMPP]\nCommandTimeout=5\n\n"
         "[Plain]\nCommandTimeout=5\n\n"
         "[Packed]\nCommandTimeout=5\nGSMPack=Yes\n\n"
         "[Tlv]\nCommandTimeout=5\nUseTLV=Yes\nEMSServiceType=EMS\n\n"
         "[Wdp]\nCommandTimeout=5\nWDPAdaptation=Yes\n\n"
         "[Alt]\nCommandTimeout=5\nLongSMSAlt=Yes\n\n"
         "[Latin]\nCommandTimeout=5\nSMSCCharset=iso-8859-1\n\n"
         "[Opts]\nCommandTimeout=5\nInsertSenderAsCallbackNum=Yes\nGenerateUserMessageReference=Yes\n"
         "DefaultSMPPOptions=ussd_service_op=2\n\n";
}

namespace {

// A bound transceiver session towards a node SMSC started with `options`.
struct Session {
  // Members are initialised in declaration order, so smsc is started and its port read from its
  // "listening" line before client connects to that port. Declaring client before smsc would make
  // client connect to port 0.
  explicit Session(std::vector<std::string> options, const char* section = "Plain")
      : smsc("smsc_peer.js", std::move(options)), client(smsc.port()) {
    // bound stays false if either the connect or the bind fails, and every test ASSERTs on it
    // before sending anything.
    bound = client.connected() &&
            Api().SMPPBind(client.fd(), nullptr, section, 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", "") == 0;
  }
  NodePeer smsc;
  Client client;
  bool bound = false;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The packed septets the GSM text becomes, as the library's own packing
// routine (shared with the modem links) writes them.
std::string Packed(const std::string& text, unsigned phase) { return PackGSM7Hex(UTF8ToGSM(text), phase); }

}  // namespace

// One message of each kind through SMPPSubmitMessage: the fields node-smpp
// decoded are those the link's settings call for.
TEST(CorvaleSubmit, EachVariantAsNodeDecodesIt) {
  struct Expect {
    const char* key;
    std::string value;
  };
  // flags and binary are passed unchanged to SMPPSubmitMessage. extra is the last argument, which
  // carries per-message items such as ServiceType. expect lists only the decoded fields that the
  // case is about.
  struct Case {
    const char* name;
    const char* section;
    const char* sender;
    const char* recipient;
    int dcs;
    std::string udh;
    std::string data;
    int flags;
    int binary;
    const char* extra;
    std::vector<Expect> expect;
  };
  // One character more than the 160 that the case before it still fits into short_message.
  const std::string text161 = Repeat('a', 161);
  const std::string packed7 = [] {
    // 7 characters fill 49 bits: the 7 free bits of the last octet hold a space.
    std::string hex = Packed("ABCDEFG", 0);
    // Only the final octet changes, so the expected hex keeps the library's packing of the seven
    // characters and differs only in the filler.
    hex.replace(hex.size() - 2, 2, "41");
    return hex;
  }();
  const std::vector<Case> cases = {
      {"short GSM text", "Plain", "+447700900123", "447700900456", 0, "", "Hello world", 0, 0, "",
       {{"command", "submit_sm"}, {"source_addr_ton", "1"}, {"source_addr_npi", "1"},
        {"source_addr", "447700900123"}, {"dest_addr_ton", "0"}, {"dest_addr_npi", "1"}, {"data_coding", "0"},
        {"esm_class", "0"}, {"payload", "no"}, {"text", "Hello world"}, {"registered_delivery", "0"}}},
      {"alphanumeric sender, receipt asked", "Plain", "Info", "+447700900456", 0, "", "Hi", 0x02, 0, "",
       {{"source_addr_ton", "5"}, {"source_addr_npi", "0"}, {"dest_addr_ton", "1"}, {"registered_delivery", "1"}}},
      {"short code sender, reply path", "Plain", "12345", "447700900456", 0, "", "Hi", 0x01, 0, "",
       {{"source_addr_ton", "3"}, {"source_addr_npi", "0"}, {"esm_class", "128"}}},
      {"160 characters fit short_message", "Plain", "Info", "447700900456", 0, "", Repeat('b', 160), 0, 0, "",
       {{"payload", "no"}, {"text", Repeat('b', 160)}}},
      {"161 characters go to message_payload", "Plain", "Info", "447700900456", 0, "", text161, 0, 0, "",
       {{"payload", "yes"}, {"text", text161}, {"data_coding", "0"}}},
      {"161 characters packed go to message_payload", "Packed", "Info", "447700900456", 0, "", text161, 0, 0, "",
       {{"payload", "yes"}}},
      {"concatenation with SAR TLVs", "Tlv", "Info", "447700900456", 0, "050003A70302", Packed("Part two", 6), 0, 1,
       "",
       {{"esm_class", "0"}, {"sar_msg_ref_num", "167"}, {"sar_total_segments", "3"}, {"sar_segment_seqnum", "2"},
        {"payload", "yes"}, {"text", "Part two"}}},
      {"concatenation with a UDH", "Plain", "Info", "447700900456", 0, "050003A70302", Packed("Part two", 6), 0, 1,
       "", {{"esm_class", "64"}, {"udh", "0003A70302"}, {"payload", "no"}}},
      {"concatenation unpacked (LongSMSAlt)", "Alt", "Info", "447700900456", 0, "050003A70302",
       Packed("Part two", 6), 0, 1, "", {{"esm_class", "64"}, {"udh", "0003A70302"}, {"text", "Part two"}}},
      {"Latin-1 text for an iso-8859-1 SMSC", "Latin", "Info", "447700900456", 0, "", "caf\xC3\xA9 cr\xC3\xA8me", 0,
       0, "", {{"data_coding", "3"}, {"payload", "no"}, {"text", "caf\xC3\xA9 cr\xC3\xA8me"}}},
      {"UCS-2 text (DCS 0x19 folds to 8)", "Plain", "Info", "447700900456", 0x19, "", "041F04400438043204350442", 0, 1, "",
       {{"data_coding", "8"}, {"text", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}}},
      {"UCS-2 coding given UTF-8 text", "Plain", "Info", "447700900456", 8, "",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0, 0, "",
       {{"data_coding", "8"}, {"text", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}}},
      {"binary with a UDH", "Plain", "Info", "447700900456", 4, "06050415811581", "DEADBEEF", 0, 1, "",
       {{"data_coding", "4"}, {"esm_class", "64"}, {"udh", "050415811581"}, {"content_hex", "DEADBEEF"}}},
      {"WAP push as data_sm (WDPAdaptation)", "Wdp", "Info", "447700900456", 4, "0B0504158200000003A70302",
       "0106226170706C69", 0, 1, "",
       {{"command", "data_sm"}, {"service_type", "WAP"}, {"esm_class", "0"}, {"data_coding", "4"},
        {"source_port", "0"}, {"dest_port", "5506"}, {"sar_msg_ref_num", "167"},
        {"sar_total_segments", "3"}, {"sar_segment_seqnum", "2"}, {"content_hex", "0106226170706C69"}}},
      {"a malformed UDH is not analysed: no data_sm", "Plain", "Info", "447700900456", 4, "07050415820000",
       "0106", 0, 1, "ServiceType=WAP", {{"command", "submit_sm"}, {"service_type", "WAP"}}},
      {"WAP push as data_sm (ServiceType=WAP item)", "Plain", "Info", "447700900456", 4, "06050415820000",
       "0106", 0, 1, "ServiceType=wap", {{"command", "data_sm"}, {"dest_port", "5506"}}},
      {"other UDH element stays in a new UDH, EMS service type", "Tlv", "Info", "447700900456", 4,
       "0B0504158200000A03000102", "CAFE", 0, 1, "",
       {{"command", "submit_sm"}, {"service_type", "EMS"}, {"esm_class", "64"}, {"dest_port", "5506"},
        {"udh", "0A03000102"}, {"content_hex", "CAFE"}}},
      {"a failure receipt", "Plain", "Info", "447700900456", 0, "", "Your message failed", 0x04 | 0x20, 0, "",
       {{"esm_class", "4"}, {"message_state", "5"}, {"receipted_message_id", "abc123"}}},
      {"options, user message reference, callback number", "Opts", "+447700900123", "447700900456", 0, "", "x", 0,
       0, "SMPPOption_its_session_info=300",
       {{"ussd_service_op", "2"}, {"user_message_reference", "0"}, {"callback_num", "1/1/1/447700900123"}}},
  };
  // All cases share one bound session, so node numbers their message ids in submission order. The
  // final GSMPack submission reads the next "message" event after them.
  Session s({});
  ASSERT_TRUE(s.bound);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char messageId[SMPP_MESSAGE_ID_SIZE] = "abc123";  // the receipted id of a receipt
    int status = Api().SMPPSubmitMessage(s.client.fd(), nullptr, c.section, 0x34, c.sender, c.recipient, 0, c.dcs,
                                         c.udh.c_str(), c.data.c_str(), c.flags, c.binary, messageId,
                                         sizeof messageId, "", c.extra);
    ASSERT_EQ(status, 0);
    auto line = s.smsc.NextEvent("message");
    ASSERT_TRUE(line);
    // After a successful submission the buffer holds the message_id from the answer. It must equal
    // the id node logged for the same message, which ties the event to this case.
    EXPECT_EQ(messageId, JsonField(*line, "message_id").value_or("?"));
    // value_or turns a field node did not emit into "(absent)", so a missing field fails with a
    // readable value.
    for (const Expect& e : c.expect) EXPECT_EQ(JsonField(*line, e.key).value_or("(absent)"), e.value) << e.key;
    // The extra raw check is chosen by a substring of the case name. Renaming a case silently
    // drops its check.
    if (std::string(c.name).find("packed go") != std::string::npos) {
      // 161 septets in 141 octets of message_payload (tag 0424, length 008D).
      EXPECT_NE(JsonField(*line, "raw")->find("0424008D" + Packed(text161, 0)), std::string::npos);
    }
    if (std::string(c.name).find("options") != std::string::npos) {
      EXPECT_NE(JsonField(*line, "raw")->find("13830002012C"), std::string::npos) << "its_session_info 300";
    }
  }
  // GSMPack: 7 characters, the last octet's 7 free bits are a space.
  char messageId[SMPP_MESSAGE_ID_SIZE] = "";
  // Submitted outside the table because its expectation is a search in the raw PDU for packed7,
  // which the table's field checks cannot express.
  ASSERT_EQ(Api().SMPPSubmitMessage(s.client.fd(), nullptr, "Packed", 0x34, "Info", "4477", 0, 0, "", "ABCDEFG", 0,
                                    0, messageId, sizeof messageId, "", ""),
            0);
  auto line = s.smsc.NextEvent("message");
  ASSERT_TRUE(line);
  EXPECT_NE(JsonField(*line, "raw")->find("0007" + packed7), std::string::npos) << *line;
}

// A message no PDU can hold is the library's refusal, not the SMSC's: its
// result is no command_status. Addresses longer than SMPP 3.4 lists go out whole.
TEST(CorvaleSubmit, OversizedMessageIsRefusedWithoutSendingAndLongAddressesPass) {
  Session s({});
  ASSERT_TRUE(s.bound);
  const std::string big(9000, 'A');  // 4500 octets: more than one PDU may hold
  // Starting from "stale" proves that a refusal clears the id buffer and does not leave the
  // caller's old text in it.
  char messageId[SMPP_MESSAGE_ID_SIZE] = "stale";
  EXPECT_EQ(Api().SMPPSubmitMessage(s.client.fd(), nullptr, "Plain", 0x34, "Info", "4477", 0, 4, "", big.c_str(), 0,
                                    1, messageId, sizeof messageId, "", ""),
            SMPP_ERR_NOT_SENT);
  EXPECT_STREQ(messageId, "");
  // A local refusal must read as the library's own "Not sent" text, never as one of the SMPP ESME_
  // status names.
  EXPECT_EQ(std::string(Api().SMPPErrorText(SMPP_ERR_NOT_SENT)).find("ESME_"), std::string::npos);
  EXPECT_NE(std::string(Api().SMPPErrorText(SMPP_ERR_NOT_SENT)).find("Not sent"), std::string::npos);
  auto job = std::make_unique<SMPPSubmitAsyncJob>();
  *job = SMPPSubmitAsyncJob{};
  // A refusal before sending completes the job itself: done is 1 and status holds the error. A
  // send failure on a closed link leaves the job untouched instead, as
  // LinkFoundClosedLeavesTheJobAsLent shows.
  EXPECT_EQ(Api().SMPPSubmitMessageAsync(s.client.fd(), nullptr, "Plain", 0x34, "Info", "4477", 0, 4, "",
                                         big.c_str(), 0, 1, "", nullptr, "", job.get()),
            SMPP_ERR_NOT_SENT);
  EXPECT_EQ(job->done, 1);
  EXPECT_EQ(job->status, SMPP_ERR_NOT_SENT);
  // The sender is 32 characters long and the recipient 30; both must arrive whole in node's
  // decoded fields.
  const std::string longSender = "Shop of the long name 0123456789", longRecipient(30, '4');
  ASSERT_EQ(Api().SMPPSubmitMessage(s.client.fd(), nullptr, "Plain", 0x34, longSender.c_str(), longRecipient.c_str(),
                                    0, 0, "", "long", 0, 0, messageId, sizeof messageId, "", ""),
            0);
  auto line = s.smsc.NextEvent("message");
  ASSERT_TRUE(line);
  EXPECT_EQ(JsonField(*line, "source_addr"), longSender);
  EXPECT_EQ(JsonField(*line, "destination_addr"), longRecipient);
  // The session is still usable: nothing half-built went out.
  EXPECT_EQ(Api().SMPPSubmitMessage(s.client.fd(), nullptr, "Plain", 0x34, "Info", "4477", 0, 0, "", "ok", 0, 0,
                                    messageId, sizeof messageId, "", ""),
            0);
  // The refused submissions never reached node, so the long-address message was smsc-1 and this
  // one is smsc-2.
  EXPECT_STREQ(messageId, "smsc-2");
}

// ---- The window ------------------------------------------------------------------
namespace {

// The wake hook each job is given; its context is the test's counter, so every completion the
// library reports adds one.
void CountWake(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

// maxOutstanding records the highest count of submitted but unfinished jobs. finished is set only
// if every job completed before RunWindow's 30-second bound.
struct WindowRun {
  std::vector<std::unique_ptr<SMPPSubmitAsyncJob>> jobs;
  int maxOutstanding = 0;
  bool finished = false;
};

// Submits `total` jobs keeping at most `window` outstanding, as the gateway's
// link thread does, and yields until every job is done (bounded).
WindowRun RunWindow(int fd, int total, int window, int timeoutSeconds = 2) {
  WindowRun run;
  std::atomic<int> wakes{0};
  for (int i = 0; i < total; ++i) {
    run.jobs.push_back(std::make_unique<SMPPSubmitAsyncJob>());
    SMPPSubmitAsyncJob& job = *run.jobs.back();
    job = SMPPSubmitAsyncJob{};
    job.timeout = timeoutSeconds;
    job.wake = &CountWake;
    job.wakeContext = &wakes;
    // Each job gets a distinct local id ("L000", "L001", and so on) and distinct text, so a job
    // completed with another job's answer would show in its messageId.
    std::snprintf(job.localMessageId, sizeof job.localMessageId, "L%03d", i);
    std::snprintf(job.data, sizeof job.data, "message %d", i);
  }
  // done is read through atomic_ref because it is the completion flag the library writes into the
  // job.
  auto done = [&](int i) { return std::atomic_ref<int32_t>(run.jobs[i]->done).load() == 1; };
  // A bound on the whole run, independent of each job's time-out. A window that never drains ends
  // with finished false instead of hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int next = 0;
  for (;;) {
    int completed = 0;
    // completed is counted afresh on each pass, and only over jobs already submitted (indices
    // below next).
    for (int i = 0; i < next; ++i) completed += done(i);
    if (completed == total) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    // The outstanding count is next minus completed. Example: with a window of 5, 3 completed and
    // next at 7, 7-3=4 lets one more job go, which brings the count to 5 and stops the loop.
    while (next < total && next - completed < window) {
      SMPPSubmitAsyncJob& job = *run.jobs[next];
      int r = Api().SMPPSubmitMessageAsync(fd, nullptr, "Plain", 0x34, "Info", "447700900456", 0, 0, "", job.data, 0,
                                           0, "", nullptr, "", &job);
      if (r != 0 && job.done == 0) {  // refused before sending: the gateway completes it
        job.status = r;
        job.done = 1;
      }
      ++next;
      // Measured right after each submission, when the outstanding count is at its peak.
      run.maxOutstanding = std::max(run.maxOutstanding, next - completed);
    }
    // The loop relies on SMPPYield to read the SMSC's answers and complete jobs. The 1 ms sleep
    // keeps the loop from spinning.
    Api().SMPPYield(fd, nullptr, "Plain", 0x34, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return run;
}

// Drains 200 ms of the peer's output, then scans every line from the start, not from the cursor.
// The highest "outstanding" value of any "window" event is therefore counted across the whole
// session.
int MaxSeenBySmsc(NodePeer& smsc) {
  smsc.Drain(200);
  int most = 0;
  for (const auto& l : smsc.lines()) {
    if (JsonField(l, "event") == "window") most = std::max<int>(most, static_cast<int>(JsonNumber(l, "outstanding")));
  }
  return most;
}

}  // namespace

TEST(CorvaleWindow, OutOfOrderAnswersCompleteTheRightJobs) {
  for (int window : {1, 10}) {
    SCOPED_TRACE(window);
    // The peer's --reverse option takes the window size, so each full window is answered in an
    // order other than the order of submission. Both window sizes must still complete every job
    // with its own id.
    Session s({"--reverse", std::to_string(window)});
    ASSERT_TRUE(s.bound);
    WindowRun run = RunWindow(s.client.fd(), 40, window);
    ASSERT_TRUE(run.finished);
    EXPECT_LE(run.maxOutstanding, window);
    // The window is checked on both sides: the library's own count, and what the SMSC saw
    // outstanding.
    EXPECT_LE(MaxSeenBySmsc(s.smsc), window);
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(run.jobs[i]->status, 0) << i;
      // The SMSC numbers submissions as they arrive: job i is its (i+1)th.
      EXPECT_EQ(std::string(run.jobs[i]->messageId), "smsc-" + std::to_string(i + 1)) << i;
      // A completed job must no longer be tied to a library link.
      EXPECT_EQ(run.jobs[i]->libraryLink, nullptr);
    }
  }
}

TEST(CorvaleWindow, ErrorAnswersAreStoredInTheirJobs) {
  // Every third submission is answered with an error. Job i is submission i+1, so jobs 2, 5, 8 and
  // so on fail with 0x45.
  Session s({"--fail-every", "3"});
  ASSERT_TRUE(s.bound);
  WindowRun run = RunWindow(s.client.fd(), 30, 8);
  ASSERT_TRUE(run.finished);
  for (int i = 0; i < 30; ++i) {
    bool failed = (i + 1) % 3 == 0;
    EXPECT_EQ(run.jobs[i]->status, failed ? 0x45 : 0) << i;
    // A failed job keeps an empty messageId. The SMSC still counts failed arrivals, so job 3 gets
    // smsc-4 and not smsc-3.
    EXPECT_EQ(std::string(run.jobs[i]->messageId), failed ? "" : "smsc-" + std::to_string(i + 1)) << i;
  }
}

TEST(CorvaleWindow, DroppedConnectionFailsEveryOutstandingJob) {
  // The SMSC answers each full window 300 ms late and drops the link when the
  // 7th submission arrives, with the 6th unanswered.
  Session s({"--reverse", "100", "--drop-after", "7"});
  ASSERT_TRUE(s.bound);
  // A long per-job time-out: the jobs must come back because the link went, not by time.
  WindowRun run = RunWindow(s.client.fd(), 20, 5, 600);
  ASSERT_TRUE(run.finished) << "jobs left hanging after the connection dropped";
  EXPECT_LE(run.maxOutstanding, 5);
  for (int i = 0; i < 20; ++i) {
    // Only the first five jobs, the first full window, are answered before the drop. Every later
    // job must come back with a non-zero status.
    if (i < 5) EXPECT_EQ(run.jobs[i]->status, 0) << i;
    else EXPECT_NE(run.jobs[i]->status, 0) << i;
    // A job failed by the drop must also be released from the link, the same as an answered one.
    EXPECT_EQ(run.jobs[i]->libraryLink, nullptr) << i;
  }
}

TEST(CorvaleWindow, CancelledAndOverdueJobsAreCompletedBySMPPYield) {
  Session s({"--reverse", "100", "--flush-ms", "2500"});  // holds its answers 2.5 s
  ASSERT_TRUE(s.bound);
  std::atomic<int> wakes{0};
  // Three jobs on one session: overdue has a 1-second time-out, while cancelled and waiting both
  // get 600 seconds. The peer holds every answer longer than the overdue job's time-out.
  SMPPSubmitAsyncJob overdue{}, cancelled{}, waiting{};
  overdue.timeout = 1;
  cancelled.timeout = waiting.timeout = 600;
  for (SMPPSubmitAsyncJob* job : {&overdue, &cancelled, &waiting}) {
    job->wake = &CountWake;
    job->wakeContext = &wakes;
    ASSERT_EQ(Api().SMPPSubmitMessageAsync(s.client.fd(), nullptr, "Plain", 0x34, "Info", "4477", 0, 0, "", "x", 0,
                                           0, "", nullptr, "", job),
              0);
  }
  // Setting cancel does not complete the job by itself. The next SMPPYield completes it with
  // SMPP_ERR_TIMEOUT and without waiting for an answer.
  std::atomic_ref<int32_t>(cancelled.cancel).store(1);
  Api().SMPPYield(s.client.fd(), nullptr, "Plain", 0x34, 0, nullptr);
  EXPECT_EQ(cancelled.done, 1);
  EXPECT_EQ(cancelled.status, SMPP_ERR_TIMEOUT);
  // Less than a second has passed since submission, so the overdue job is still pending.
  EXPECT_EQ(overdue.done, 0);
  // Up to 40 yields 100 ms apart, about 4 s, which is enough for the 1-second time-out to expire
  // before the held answers come in at 2.5 s.
  for (int i = 0; i < 40 && overdue.done == 0; ++i) {
    Api().SMPPYield(s.client.fd(), nullptr, "Plain", 0x34, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(overdue.done, 1);
  EXPECT_EQ(overdue.status, SMPP_ERR_TIMEOUT);
  EXPECT_EQ(waiting.done, 0);
  // Each completion calls wake once: one wake for the cancelled job and one for the overdue job,
  // none yet for the job still waiting.
  EXPECT_EQ(wakes.load(), 2);
  // The held answers arrive: the waiting job completes with its id.
  for (int i = 0; i < 40 && waiting.done == 0; ++i) {
    Api().SMPPYield(s.client.fd(), nullptr, "Plain", 0x34, 1, nullptr);
  }
  EXPECT_EQ(waiting.done, 1);
  EXPECT_EQ(waiting.status, 0);
  // The waiting job was the third submission, so the SMSC's third id is its own. The answers to
  // the two completed jobs were dropped without another wake.
  EXPECT_STREQ(waiting.messageId, "smsc-3");
  EXPECT_EQ(wakes.load(), 3);
}

// A send that fails on a closed link returns SMPP_ERR_SEND and leaves the job as it was lent: not
// done and with no sequence. The caller still owns it and must complete it, unlike the NOT_SENT
// refusal, which the library completes itself.
TEST(CorvaleWindow, LinkFoundClosedLeavesTheJobAsLent) {
  Session s({});
  ASSERT_TRUE(s.bound);
  ::shutdown(s.client.fd(), SHUT_RDWR);
  SMPPSubmitAsyncJob job{};
  EXPECT_EQ(Api().SMPPSubmitMessageAsync(s.client.fd(), nullptr, "Plain", 0x34, "Info", "4477", 0, 0, "", "x", 0, 0,
                                         "", nullptr, "", &job),
            SMPP_ERR_SEND);
  EXPECT_EQ(job.done, 0);
  EXPECT_EQ(job.sequence, 0u);
}

// ---- Deliveries ---------------------------------------------------------------------
namespace {

struct Delivered {
  std::string section, sender, recipient, udh, data, receiptedId, extra;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};
// The delivery callback is a plain function pointer with no context argument, so what it collects
// and the result it returns live in globals that each test resets.
std::vector<Delivered> g_delivered;
int g_deliveryResult = 1;

// Copies every argument into g_delivered and returns the result the test chose. The redelivery
// test sets -1 there to make the library refuse the message.
int Collect(const char* section, const char* sender, const char* recipient, int pid, int dcs, const char* udh,
            const char* data, int flags, int binary, const char* receiptedId, const char* extra) {
  g_delivered.push_back({section ? section : "", sender, recipient, udh, data, receiptedId, extra, pid, dcs, flags,
                         binary});
  return g_deliveryResult;
}

// Yields on the session until count deliveries have arrived, or for up to 50 × 100 ms (about 5 s).
void YieldUntil(int fd, const char* section, size_t count) {
  for (int i = 0; i < 50 && g_delivered.size() < count; ++i) {
    Api().SMPPYield(fd, nullptr, section, 0x34, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

TEST(CorvaleDelivery, TextAndReceiptsReachTheCallback) {
  g_delivered.clear();
  g_deliveryResult = 1;
  Api().SMPPSetReceiveMessageCallback(&Collect);
  // With --deliver-on-bind the peer sends three messages as soon as the bind completes: two as
  // deliver_sm and one as data_sm, going by the answers checked below.
  Session s({"--deliver-on-bind"});
  ASSERT_TRUE(s.bound);
  YieldUntil(s.client.fd(), "Plain", 3);
  // Unset before any assertion, so later tests do not write into g_delivered through a stale
  // callback.
  Api().SMPPSetReceiveMessageCallback(nullptr);
  ASSERT_EQ(g_delivered.size(), 3u);

  const Delivered& text = g_delivered[0];
  EXPECT_EQ(text.section, "Plain");
  EXPECT_EQ(text.sender, "+447700900123");
  EXPECT_EQ(text.recipient, "1234");
  EXPECT_EQ(text.data, "Hello from node");
  EXPECT_EQ(text.binary, 0);
  EXPECT_EQ(text.flags, 0);
  EXPECT_EQ(text.receiptedId, "");
  EXPECT_EQ(text.extra, "ServiceType=CMT");

  // A receipt text whose id the store does not know stays as it is.
  const Delivered& unknown = g_delivered[1];
  EXPECT_EQ(unknown.flags, 0x04);
  EXPECT_EQ(unknown.receiptedId, "unknown-77");
  EXPECT_EQ(unknown.data.substr(0, 14), "id:unknown-77 ");
  EXPECT_EQ(unknown.extra, "ResolveReceiptID=Yes");

  // A receipt carried only by TLVs gets a receipt text.
  const Delivered& tlv = g_delivered[2];
  EXPECT_EQ(tlv.flags, 0x04 | 0x20);
  EXPECT_EQ(tlv.receiptedId, "tlv-88");
  EXPECT_EQ(tlv.data.rfind("id:tlv-88 sub:001 dlvrd:000 submit date:0000000000 done date:", 0), 0u) << tlv.data;
  EXPECT_EQ(tlv.data.substr(tlv.data.size() - 21), " stat:REJECTD err:3E7");
  EXPECT_EQ(tlv.binary, 0);

  // Searches from the first line, so the answers the library sent while yielding are found
  // regardless of how far earlier searches had read.
  s.smsc.Rewind();
  for (int i = 0; i < 2; ++i) {
    auto resp = s.smsc.NextPdu("deliver_sm_resp");
    ASSERT_TRUE(resp);
    EXPECT_EQ(JsonNumber(*resp, "command_status"), 0);
  }
  auto dataResp = s.smsc.NextPdu("data_sm_resp");
  ASSERT_TRUE(dataResp);
  EXPECT_EQ(JsonNumber(*dataResp, "command_status"), 0);
}

TEST(CorvaleDelivery, ReceiptForAnEarlierSubmissionResolvesToOurId) {
  g_delivered.clear();
  g_deliveryResult = 1;
  Api().SMPPSetReceiveMessageCallback(&Collect);
  Session s({"--receipt-after-submit"});
  ASSERT_TRUE(s.bound);
  char messageId[SMPP_MESSAGE_ID_SIZE] = "";
  ASSERT_EQ(Api().SMPPSubmitMessage(s.client.fd(), nullptr, "Plain", 0x34, "Info", "+447700900456", 0, 0, "",
                                    "track me", 0x02, 0, messageId, sizeof messageId, "Q20240102-0001",
                                    "LocalUser=alice"),
            0);
  EXPECT_STREQ(messageId, "smsc-1");
  YieldUntil(s.client.fd(), "Plain", 1);
  Api().SMPPSetReceiveMessageCallback(nullptr);
  ASSERT_EQ(g_delivered.size(), 1u);
  const Delivered& r = g_delivered[0];
  EXPECT_EQ(r.flags, 0x04);
  // The receipt resolves to the local id given at submission, not to the SMSC's smsc-1, which is
  // passed on in extra as ReceiptMsgIdOrig.
  EXPECT_EQ(r.receiptedId, "Q20240102-0001");
  EXPECT_EQ(r.data.rfind("id:Q20240102-0001 sub:001 dlvrd:001", 0), 0u) << r.data;
  EXPECT_EQ(r.sender, "+447700900456");  // the recipient of the submitted message
  EXPECT_EQ(r.recipient, "Info");        // its sender
  EXPECT_EQ(r.extra, "RouteToLocalUser=alice; ReceiptMsgIdOrig=smsc-1");
}

TEST(CorvaleDelivery, MessageTheGatewayCouldNotStoreIsRefusedForRedelivery) {
  g_delivered.clear();
  g_deliveryResult = -1;
  Api().SMPPSetReceiveMessageCallback(&Collect);
  Session s({"--deliver-on-bind"});
  ASSERT_TRUE(s.bound);
  YieldUntil(s.client.fd(), "Plain", 3);
  Api().SMPPSetReceiveMessageCallback(nullptr);
  // Reset to 1 before the assertions, so a failing assertion cannot leave later tests refusing
  // their deliveries.
  g_deliveryResult = 1;
  ASSERT_EQ(g_delivered.size(), 3u);
  s.smsc.Rewind();
  auto resp = s.smsc.NextPdu("deliver_sm_resp");
  ASSERT_TRUE(resp);
  EXPECT_EQ(JsonNumber(*resp, "command_status"), 0x64);  // ESME_RX_T_APPNACK: deliver again
}
