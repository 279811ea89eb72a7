// Whether a received message or receipt belongs to a local gateway account
// ([Inbound SMS Routing] of TARSK.INI, or an account named beforehand), and
// the writing of it into that account's queue or the inbound directory.
// Used by the inbound sink, the inbound threads and the outbound link threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_publish.h"
#include "shared/queue/queue_file.h"

// The pseudo-account that means "the inbound directory" ("~SMSIN", or
// "~SMSIN::<extension>" for another extension than "in").
constexpr std::string_view kInboundPseudoAccount = "~SMSIN";

// Chooses the account for a message to `recipient`. A preset account is
// taken as it is when it is "~SMSIN" (any case) or has its RECV.FLG;
// otherwise the routing table decides (longest recipient pattern, earlier
// entry on a tie; "service_type=" items and "!" exclusions). True with the
// account in `account`; false with `account` empty.
bool GetInboundSMSRoute(std::string_view recipient, std::string_view serviceType, std::string_view preset,
                        std::string& account);

// Writes the message as a new file: for an account an "[SMS]" ".req" in its
// queue, for "~SMSIN" an "[SMS-IN]" ".in" (or the "~SMSIN::" extension) in
// the inbound directory, and logs it. sourceFile names the file the message
// came from (traces only). True once the new file is durable, so the caller
// may delete the one it came from; false when no file could be written or
// made durable. newPath, when given, receives the new file's path.
// With deferredFlush the call does not wait: the new file's flush ticket is
// stored there, and the caller waits on it (with others of its batch) before
// deleting the source.
[[nodiscard]] bool DeliverToLocalUser(const SMSMessageRecord& record, std::string_view account,
                                      std::string_view sourceFile, std::string* newPath = nullptr,
                                      FlushTicket* deferredFlush = nullptr);

// True when [Inbound SMS Routing] has an entry now (the main routine's start).
bool HasInboundRoutingEntries();
// <users directory><account>/RECV.FLG: present while the account may receive.
std::string ReceiveFlagFile(std::string_view account);

// ---- The routing table cache ------------------------------------------------------------
// The section is read again when TARSK.INI's last write time changed, checked
// at most once per kInboundRoutingCheckMs.
constexpr uint64_t kInboundRoutingCheckMs = 15000;
// Tests: forgetting the cache (the checks' clock is SteadyMilliseconds).
void ForgetInboundRoutingCache();
