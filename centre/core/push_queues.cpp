// The push queue threads (see push_queues.h).
#include "centre/core/push_queues.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "centre/core/pap_push.h"
#include "centre/core/store_maintenance.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/abandoned_drafts.h"
#include "platform/deferred_close.h"
#include "platform/file_claim.h"
#include "platform/file_publish.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/http/wap_push_sender.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/retry_schedule.h"

namespace {

constexpr const char* kPPGTag = "ThreadProcessPPGQ";
constexpr const char* kIPTag = "ThreadProcessIPNotifyQ";
constexpr unsigned kPPGPauseMs = 5000;
constexpr unsigned kIPPauseMs = 2000;
constexpr unsigned kQueueDirAgeSeconds = 300;
// A pass's entries share their looks at the settings files (and the IP
// queue's at the status files and the store's folder): a change on disk is
// seen within kSettingsRecheck, and each IP look holds at most
// kIPEntriesPerLook entries' files.
constexpr std::chrono::milliseconds kSettingsRecheck{100};
constexpr unsigned kIPEntriesPerLook = 64;
constexpr uint32_t kLongestRetryMinutes = 10;
constexpr time_t kExpirySeconds = 1440 * 60;
// Hexadecimal text of the largest push, with room for the entry's other lines.
constexpr size_t kMaxEntryBytes = 2 * kMaxPushOctets + 4096;

enum class Read : uint8_t { kRead, kTooLarge, kFailed };

// The claimed file's text: too large to be an entry, or not readable now (left for the next pass).
Read ReadEntry(const FileClaim& claim, std::string& text) {
  if (claim.size() > static_cast<off_t>(kMaxEntryBytes)) return Read::kTooLarge;
  // Room for the size the claim saw and one octet more: a regular file reads
  // short only at its end, so an entry costs one read.
  text.resize(static_cast<size_t>(claim.size()) + 1);
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(claim.fd(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::kFailed;
    got += static_cast<size_t>(n);
    if (n == 0 || (got >= static_cast<size_t>(claim.size()) && got < text.size())) break;
    if (got == text.size()) {  // it grew since the claim
      if (text.size() > kMaxEntryBytes) return Read::kFailed;
      text.resize(std::min(2 * text.size(), kMaxEntryBytes + 1));
    }
  }
  text.resize(got);
  return Read::kRead;
}

// Push data an entry may carry: hexadecimal digits of at most kMaxPushOctets.
bool IsSendableData(std::string_view hex) { return IsHexText(hex) && hex.size() / 2 <= kMaxPushOctets; }

void Discard(FileClaim& claim, const char* tag, const char* why, ClosesAfterPass* pass = nullptr) {
  WriteDebugLogF(tag, "Discarding %s: %s", claim.path().c_str(), why);
  (void)claim.DeleteSpentAndRelease(pass);
}

// One push proxy entry: sent and deleted, kept for the next pass, or
// discarded; noted is set once a deletion notes a send. The files it lets
// go are closed after the pass.
void ProcessPPGEntry(FileClaim& claim, bool& noted, ClosesAfterPass& spent) {
  std::string text;
  const Read read = ReadEntry(claim, text);
  if (read == Read::kTooLarge) return Discard(claim, kPPGTag, "too large", &spent);
  if (read == Read::kFailed) return;
  const std::optional<PPGQueueEntry> entry = ParsePPGQueueEntry(text);
  if (!entry) return Discard(claim, kPPGTag, "no PhoneNumber", &spent);
  if (!IsPushPhoneNumber(entry->phoneNumber)) return Discard(claim, kPPGTag, "PhoneNumber is not a number", &spent);
  if (!IsSendableData(entry->data)) return Discard(claim, kPPGTag, "Data is not hexadecimal or too long", &spent);
  if (DeliverWAPPushViaPAP(entry->phoneNumber, entry->contentType, entry->xWapApplicationId, entry->data) == 1 &&
      claim.DeleteSpentAndRelease(&spent) != SpentFile::Kept)
    noted = true;
}

time_t LocalSeconds(const SYSTEMTIME& t) { return EpochFromLocalSystemTime(t); }

// One IP notification entry at this pass; noted is set once the entry is
// deleted or rewritten after its datagram went out. The files it lets go
// are closed after the pass.
void ProcessIPEntry(FileClaim& claim, bool& noted, ClosesAfterPass& spent) {
  std::string text;
  const Read read = ReadEntry(claim, text);
  if (read == Read::kTooLarge) return Discard(claim, kIPTag, "too large", &spent);
  if (read == Read::kFailed) return;
  std::optional<IPNotifyEntry> entry = ParseIPNotifyFile(text);
  if (!entry) return Discard(claim, kIPTag, "no PhoneNumber", &spent);
  if (!IsSendableData(entry->pushData))
    return Discard(claim, kIPTag, "PushData is not hexadecimal or too long", &spent);
  const uint32_t n = entry->retryCount;
  if (n != 0 && !IsRetryDueAfterMinutes(std::min(n, kLongestRetryMinutes), ParseTimeStamp(entry->lastRetryTime)))
    return;

  bool finished = false;
  if (!entry->messageId.empty()) finished = RecipientNotPending(entry->originalRecipient, entry->messageId) == 1;
  else finished = n > 0;  // a report goes once
  if (!finished && n > 0 && !entry->firstAttemptTime.empty()) {
    const SYSTEMTIME first = ParseTimeStamp(entry->firstAttemptTime);
    finished = first.wYear > 2000 && WallClockSeconds() > LocalSeconds(first) + kExpirySeconds;
  }
  if (finished) {
    (void)claim.DeleteSpentAndRelease(&spent);
    return;
  }

  std::string address;
  const bool known = GetIPNotifyAddress(entry->phoneNumber, &address);
  if (known && net::Address::Numeric(address, kWAPPushPort)) {
    const std::vector<uint8_t> pdu = OctetsFromHex(entry->pushData);
    std::string error;
    if (!SendWAPPushDatagram(address, pdu, &error)) {
      // A socket of our own that failed is no attempt: the entry waits for the next pass.
      WriteDebugLogF(kIPTag, "%s", error.c_str());
      return;
    }
  }
  if (entry->messageId.empty()) {
    // A report goes once: its entry ends with its send.
    if (claim.DeleteSpentAndRelease(&spent) != SpentFile::Kept) noted = true;
    return;
  }
  entry->retryCount = n + 1;
  entry->lastRetryTime = FormatTimeStamp();
  if (entry->firstAttemptTime.empty()) entry->firstAttemptTime = entry->lastRetryTime;
  // Rewritten whole: a crash leaves the old bookkeeping or the new, never a
  // cut file.
  if (!PublishFile(claim.path(), FormatIPNotifyFile(*entry))) {
    WriteDebugLogF(kIPTag, "Unable to rewrite %s", claim.path().c_str());
    return;
  }
  claim.ReleaseReplaced(&spent);
  noted = true;
}

template <class Process>
void ProcessQueue(const std::string& root, const char* pattern, Process process, const FolderHold* hold = nullptr) {
  QueueWalkState walk;
  walk.emptyDirAgeSeconds = kQueueDirAgeSeconds;
  for (int found = QueueFindFirst(walk, root, pattern); found == 1 && !StopRequested.load();
       found = QueueFindNext(walk)) {
    FileClaim claim;
    if (!claim.Claim(walk.root + walk.result, 0, hold)) continue;  // held by its writer, or gone
    process(claim);
  }
  QueueFindClose(walk);
}

// Each send is noted without waiting for its sync, and the notes are
// durable before the next pass: a crash repeats at most the sends of the
// pass it cut. One ticket after the last change covers them all.
void FlushPassNotes(int directory, const std::string& folder, const char* tag) {
  if (directory < 0 || !WaitForFlush(NoteForFlush(directory)))
    WriteDebugLogF(tag, "Unable to flush %s: %s", folder.c_str(), std::strerror(errno));
}

}  // namespace

void ProcessPPGQueueOnce() {
  const std::string folder = GetPPGQueueDirectory();
  // While another pass holds the folder, its entries are that pass's.
  FolderHold hold;
  if (!hold.Take(folder)) return;
  bool noted = false;
  // The files the pass lets go: closed once its flush wait is over.
  ClosesAfterPass spent;
  std::optional<IniReadBatch> settings(std::in_place, kSettingsRecheck);
  ProcessQueue(folder, "*.REQ", [&](FileClaim& claim) { ProcessPPGEntry(claim, noted, spent); }, &hold);
  settings.reset();  // never across the flush wait
  if (noted) FlushPassNotes(hold.fd(), folder, kPPGTag);
  spent.HandOver();
}

void ProcessIPNotifyQueueOnce() {
  const std::string folder = GetIPNotifyDirectory();
  // While another pass holds the folder, its entries are that pass's.
  FolderHold hold;
  if (!hold.Take(folder)) return;
  // A rewrite's draft left by a killed run: never taken for an entry, and
  // nothing will finish it.
  (void)RemoveAbandonedDrafts(folder);
  bool noted = false;
  // The files the pass lets go: closed once its flush wait is over.
  ClosesAfterPass spent;
  struct Look {
    IniReadBatch settings{kSettingsRecheck};
    FolderLookBatch folders;
  };
  std::optional<Look> look;
  unsigned entries = 0;
  ProcessQueue(folder, "*.IPN", [&](FileClaim& claim) {
    if (entries++ % kIPEntriesPerLook == 0) {
      look.reset();
      look.emplace();
    }
    ProcessIPEntry(claim, noted, spent);
  }, &hold);
  look.reset();  // never across the flush wait
  if (noted) FlushPassNotes(hold.fd(), folder, kIPTag);
  spent.HandOver();
}

void ThreadProcessPPGQ() {
  while (!StopRequested.load()) {
    ProcessPPGQueueOnce();
    (void)SleepUnlessStopped(kPPGPauseMs);
  }
}

void ThreadProcessIPNotifyQ() {
  while (!StopRequested.load()) {
    ProcessIPNotifyQueueOnce();
    (void)SleepUnlessStopped(kIPPauseMs);
  }
}
