// The engine's service-provider recipients (see provider_delivery.h).
#include "centre/core/provider_delivery.h"

#include <unistd.h>

#include <algorithm>

#include "centre/core/accounting_callbacks.h"
#include "centre/core/centre_settings.h"
#include "centre/core/notification_charge.h"
#include "centre/core/vasp_handoff.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "DeliverMMSMessage-VASP";
constexpr std::string_view kSMSPrefix = "SMS:";
constexpr std::string_view kVASPPrefix = "VASP:";

// Any kind other than the two reports, including a default-constructed one, is accounted as
// "MMSSend".
const char* AccountingEvent(HandOffKind kind) {
  switch (kind) {
    case HandOffKind::kDeliveryReport: return "MMSDeliveryReport";
    case HandOffKind::kReadReport: return "MMSReadReport";
    default: return "MMSSend";
  }
}

}  // namespace

ProviderDelivery::ProviderDelivery(const DeliveryCall& call) : units_(ChargedAccountOf(call.submitter)) {}

// After Account has run, entries_ and charges_ are empty, so this removes no file.
ProviderDelivery::~ProviderDelivery() { Withdraw(); }

bool ProviderDelivery::Reserve(size_t recipients, std::string& refusalText) {
  // With no recipients nothing is held and reserved_ stays 0, so Account spends no unit.
  if (recipients == 0) return true;
  if (!units_.Reserve(static_cast<uint32_t>(recipients), {}, refusalText)) return false;
  reserved_ = recipients;
  return true;
}

bool ProviderDelivery::HandOff(const DeliveryCall& call, size_t recipientCount, CallWork& work) {
  // The count is clipped to the recipients present: 5 recipients asked for as 8 gives 5.
  const size_t count = std::min(call.recipients.size(), recipientCount);
  VASPHandOffRequest request;
  request.recipients = std::span<const std::string>(call.recipients.data(), count);
  request.pdu = call.pdu;
  request.kind = HandOffKindOf(call.pdu);
  request.messagePath = call.messagePath;
  request.messageNumber = call.messageNumber;
  request.submitter = call.submitter;
  request.sender = call.sender;
  request.messageId = call.messageId;
  request.clientAddress = call.clientAddress;
  request.hostName = call.hostName;
  request.maxRecipients = CentreStartSettings().pavo.maxRecipsPerMMS;
  // Each recipient the provider code accepts is only recorded here; the charge itself waits for
  // Account, after the entries are durable.
  request.charge = [this](std::string_view address, std::string_view routes) {
    charges_.push_back({std::string(address), std::string(routes)});
  };
  const VASPHandOff done = HandOffToServiceProviders(request);
  // Kept so that Withdraw can delete them if the call fails before Account.
  entries_ = done.entries;
  work.Note(done.ticket);

  size_t wanted = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& entry = call.recipients[i];
    // Only service-provider recipients are counted as wanted.
    if (FindStringNoCase(entry, "/TYPE=VASP") == std::string::npos) continue;
    ++wanted;
    const bool handed = std::any_of(done.recipients.begin(), done.recipients.end(), [&](const std::string& r) {
      // A handed-over string matches an entry that ends with it.
      return entry.size() >= r.size() && entry.compare(entry.size() - r.size(), r.size(), r) == 0;
    });
    if (!handed) WriteDebugLogF(kTag, "Unable to hand off %s", entry.c_str());
  }
  // A partial hand-off still succeeds; only wanted recipients with none handed over fail the call.
  return wanted == 0 || !done.recipients.empty();
}

// Each entry path is taken to end in a four-character ".MMS", with its ".INI" beside it: "Q/7.MMS"
// also removes "Q/7.INI". Unlink failures are ignored.
void ProviderDelivery::Withdraw() {
  // The message first: a worker takes an entry by its .MMS.
  for (const std::string& path : entries_) {
    (void)::unlink(path.c_str());
    (void)::unlink((path.substr(0, path.size() - 4) + ".INI").c_str());
  }
  // Cleared so that a later Withdraw or Account does not act on these entries again.
  entries_.clear();
  charges_.clear();
}

void ProviderDelivery::Account(const DeliveryCall& call) {
  // The message's kind is read only when a provider took it.
  const HandOffKind kind = charges_.empty() ? HandOffKind{} : HandOffKindOf(call.pdu);
  // For an "SMS:" submitter, logging and charging go to the account after the prefix: "SMS:acct"
  // charges "acct".
  const bool gateway = TextStartsWithNoCase(call.submitter, kSMSPrefix);
  const std::string_view vaspSender =
      TextStartsWithNoCase(call.submitter, kVASPPrefix) ? std::string_view(call.sender) : std::string_view();
  size_t spent = 0;
  for (const Charge& c : charges_) {
    if (gateway) {
      const std::string account = call.submitter.substr(kSMSPrefix.size());
      WriteUserSMSLog(account, "SendMMS", c.address, call.clientAddress, "unknown", "SendMMS", false, 0, 0, {}, {},
                      {});
      SMSAccountingCallback("SMSSend", account, c.address, "unknown");
    } else {
      MMSAccountingCallback(AccountingEvent(kind), call.submitter, c.address, call.messagePath,
                            static_cast<uint32_t>(call.pdu.size()), c.routes, vaspSender, call.requestBuffer);
    }
    // Never more than was reserved: a unit spent is one the quota counted.
    if (spent < reserved_) {
      // One unit per charge, capped at reserved_: with 3 reserved and 5 charges, 3 units are
      // spent.
      units_.Spend(1);
      ++spent;
    }
  }
  // Cleared so that the destructor's Withdraw leaves the accounted entries in place.
  charges_.clear();
  entries_.clear();
  (void)units_.Finish();
}
