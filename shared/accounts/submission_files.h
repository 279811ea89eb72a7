// The messages one call queues or delivers, handled so that the answer tells
// the truth: the account's messages are reserved before the first file (quota
// counted, pre-authorisation asked, credit taken as one step), every file is
// written through SMSMessageWriter and published whole, the answer waits for
// the group flush that covers all of them, and what was not written or spent,
// or did not become durable, is given back. Used by every web submission kind
// of the gateway that queues messages (text and binary, WAP push, settings,
// voice mail, EMS) and by the centre for its multimedia users and service
// provider accounts.
//
// A request:
//   SubmissionFiles files(account);          // empty account: nothing charged
//   if (!files.Reserve(n, preAuth, refusal)) -> refusal page, nothing queued
//   for each message: PendingFile f = CreateQueueFile(...);
//                     SMSMessageWriter w; ... ; files.Publish(f, w, kCounterSMSQSize)
//                     (or files.Spend() for a message charged without a file here)
//   if (!files.Finish()) -> 500 page: no file stays, nothing is charged
//   files.written() == 0 -> 500 page; else the submission reply
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_publish.h"
#include "shared/frame/system_time.h"

class PendingFile;
class SMSMessageWriter;

// Whose messages a call reserves: a gateway account (quota, credit SMS.CTR),
// a multimedia user (quota), a service provider account (quota and credit
// MMS.CTR), or nobody.
struct ChargedAccount {
  enum class Kind : uint8_t { kNone, kGateway, kMMSUser, kVASP };
  Kind kind = Kind::kNone;
  std::string name;

  // An empty name charges nobody.
  static ChargedAccount Gateway(std::string name);
  static ChargedAccount MMSUser(std::string name);
  // "VASP:" is dropped from the name.
  static ChargedAccount VASP(std::string name);
};

class SubmissionFiles {
 public:
  // The pre-authorisation of the whole request: 0 accepts, anything else
  // refuses with the text (empty when the server gave none).
  using PreAuth = std::function<uint32_t(std::string* refusalText)>;
  // No gauge is counted for the file.
  static constexpr int kNoGauge = -1;

  // account: a gateway account charged for what is reserved; empty for
  // requests without an account and for messages routed locally, which
  // nothing charges.
  explicit SubmissionFiles(std::string account);
  explicit SubmissionFiles(ChargedAccount account);
  // A request that never reached Finish (an exception, a stop) withdraws its
  // files and gives everything back.
  ~SubmissionFiles();
  SubmissionFiles(const SubmissionFiles&) = delete;
  SubmissionFiles& operator=(const SubmissionFiles&) = delete;

  // Reserves count messages: the quota counts them, then the
  // pre-authorisation (when given) is asked, then the credit is taken. False
  // with the refusing check's text: nothing is held. Call once, before the
  // first file.
  [[nodiscard]] bool Reserve(uint32_t count, const PreAuth& preAuth, std::string& refusalText);

  // Writes the writer's text into the file and publishes it; gauge (a
  // statistics kind, or kNoGauge) is counted once the file is in place. False
  // when the text was refused by the writer or the file could not be
  // written: the file is deleted and nothing is counted. The final name is
  // file.path() afterwards.
  [[nodiscard]] bool Publish(PendingFile& file, const SMSMessageWriter& text, int gauge = kNoGauge);

  // Messages published by other means (a bulk job): waited for with the
  // files, counted as written; withdraw undoes them when the sync fails.
  void Add(FlushTicket ticket, uint32_t messages, std::function<void()> withdraw);

  // Messages charged without a file of this call (a delivery that was made):
  // counted as written, never given back.
  void Spend(uint32_t messages = 1) { written_ += messages; }

  // Waits for the flush that covers every file. True when all are durable;
  // reservations beyond the messages written are given back. False when a
  // sync failed: every file is withdrawn (deleted unless a reader holds it
  // already), its gauge taken back, and every reservation given back.
  [[nodiscard]] bool Finish();

  uint32_t written() const { return written_; }
  const std::string& account() const { return account_.name; }

 private:
  struct Entry {
    FlushTicket ticket = kNothingToFlush;
    uint32_t messages = 0;
    std::string path;  // a queue file; empty for Add's entries
    int gauge = kNoGauge;
    std::function<void()> withdraw;
  };
  void GiveBack(uint32_t count);
  void WithdrawAll();

  ChargedAccount account_;
  uint32_t reserved_ = 0;
  uint32_t written_ = 0;
  bool finished_ = false;
  std::vector<Entry> entries_;
};
