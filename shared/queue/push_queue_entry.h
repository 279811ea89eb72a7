// The two push queue formats the centre's queue threads send from: entries
// for the push proxy gateway (OUTPPGQ/*.req) and pushes to phones reachable
// over IP (IPNOTIFY/*.ipn). Written by the gateway's push requests and the
// centre's delivery engine, read by the centre's queue threads; this module
// alone builds and reads them.
//
// PPGQueueEntry, lines ended by CR LF:
//   [WAPPUSH]
//   PhoneNumber=<recipient>             an entry without it is discarded
//   ContentType=<type of the content>
//   XWapApplicationId=<application id>  optional
//   Data=<push content without the WSP push header, hexadecimal>
// IPNotifyFile, lines ended by CR LF:
//   [IPNotify]
//   PhoneNumber=<number looked up in [IPNotify]>
//   OriginalRecipient=<the recipient as the status file knows it>
//   PushData=<the whole WSP push, hexadecimal>
//   MessageID=<store path of the announced message>   notifications only
//   RetryCount=%u, LastRetryTime=, FirstAttemptTime=   the reader's, always last
// Readers stop at the end or the first empty line, compare keys without regard
// to case, skip blanks after "=" and ignore other lines. Data and PushData are
// read whole, however long; the other values are kept to 99 (push proxy) or
// 499 (IP) characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/queue/queue_names.h"

struct PPGQueueEntry {
  std::string phoneNumber;
  std::string contentType;
  std::string xWapApplicationId;
  std::string data;
};

struct IPNotifyEntry {
  std::string phoneNumber;
  std::string originalRecipient;
  std::string pushData;
  std::string messageId;
  unsigned retryCount = 0;
  std::string lastRetryTime;     // "%04d%02d%02d%02d%02d%02d" local, empty before the first send
  std::string firstAttemptTime;
};

std::string FormatPPGQueueEntry(const PPGQueueEntry& entry);
// Nothing when the text has no PhoneNumber line (or an empty one).
std::optional<PPGQueueEntry> ParsePPGQueueEntry(std::string_view text);

// The writer's lines; the bookkeeping lines only once retryCount is not 0.
std::string FormatIPNotifyFile(const IPNotifyEntry& entry);
std::optional<IPNotifyEntry> ParseIPNotifyFile(std::string_view text);

// A new entry written whole and published (<program data>OUTPPGQ/<prefix><id>.req,
// <program data>IPNOTIFY/<id>.ipn): the caller waits on its flush ticket before
// acknowledging what it carries. Invalid when it could not be created, written
// or published (nothing is left behind then).
[[nodiscard]] PendingFile QueuePPGEntry(const PPGQueueEntry& entry);
[[nodiscard]] PendingFile QueueIPNotifyFile(const IPNotifyEntry& entry);
// The same entries written but not yet published, for a writer that must
// first record what it announces (the delivery engine's status file).
[[nodiscard]] PendingFile DraftPPGEntry(const PPGQueueEntry& entry);
[[nodiscard]] PendingFile DraftIPNotifyFile(const IPNotifyEntry& entry);
