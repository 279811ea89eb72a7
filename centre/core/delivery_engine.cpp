// The centre's delivery engine (see delivery_engine.h).
#include "centre/core/delivery_engine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "centre/core/centre_counters.h"
#include "centre/core/centre_settings.h"
#include "centre/core/delivery_call.h"
#include "centre/core/delivery_report_mail.h"
#include "centre/core/delivery_report_push.h"
#include "centre/core/email_address.h"
#include "centre/core/email_delivery.h"
#include "centre/core/mmssms_pages.h"
#include "centre/core/notification_charge.h"
#include "centre/core/outbound_routing.h"
#include "centre/core/phone_delivery.h"
#include "centre/core/provider_delivery.h"
#include "centre/core/push_pages.h"
#include "centre/core/random_number.h"
#include "centre/core/read_reports.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/setting_texts.h"
#include "centre/core/short_codes.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/dunmer_binding.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/mms_to_file.h"
#include "shared/mms/receive_callback.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"
#include "shared/accounts/centre_quota.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr const char* kClassifyTag = "ThreadProcessConnection";
// Prefixes of the refusal texts Refuse traces and hands back; the refused entry follows them.
constexpr const char* kInvalid = "Invalid Recipient: ";
constexpr const char* kUnsupported = "Unsupported Recipient: ";
constexpr std::string_view kVASPPrefix = "VASP:";
constexpr std::string_view kMMSInRoute = "~MMSIN";
// The push switches are read again only when more than this many seconds have passed; at exactly
// 60 the call still skips.
constexpr int64_t kRefreshSeconds = 60;
// Random header-file names are tried this many times, moving on only while the name already
// exists.
constexpr int kHeaderFileAttempts = 100;
// Host names are cut to this length, and protocol names from a route's VASP.INI to the next one.
constexpr size_t kHostNameChars = 250;
constexpr size_t kProtocolChars = 50;

// The switches the engine refreshes at most once a minute; many calls read them at once.
std::atomic<int64_t> g_lastRefresh{0};
// Both stay false until the first refresh stores the settings' values.
std::atomic<bool> g_wapPushToExternal{false};
std::atomic<bool> g_smsPushToExternal{false};
// How long the "~MMSIN" route waits for the receive callback's program.
std::atomic<unsigned> g_callbackWaitSeconds{300};

void RefreshSwitches() {
  const int64_t now = WallClockSeconds();
  int64_t last = g_lastRefresh.load(std::memory_order_relaxed);
  // A zero last time means no refresh yet, so the first call always reads the settings. Example:
  // refreshed at 1000, a call at 1060 skips, one at 1061 refreshes.
  if (now - last <= kRefreshSeconds && last != 0) return;
  // Only the call whose exchange swaps the old time for now reads the settings; a losing call
  // returns at once and keeps the values stored before.
  if (!g_lastRefresh.compare_exchange_strong(last, now)) return;  // another call refreshes
  WriteDebugLog(kTag, "Scanning INI...");
  g_wapPushToExternal.store(pavo::WAPPushToExternalUsers());
  g_smsPushToExternal.store(pavo::SMSPushToExternalUsers());
}

// What the PDU's message type makes of the call: a message to deliver, a delivery report or a read
// report.
enum class Mode : uint8_t { kMessage, kDeliveryReport, kReadReport };

// A name that stays one folder under the VASP configuration folder.
bool IsFolderName(std::string_view name) {
  // Empty, "." and ".." are refused outright; any slash, backslash or control character refuses
  // the rest.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// VASPIN/<account>/VASP.INI of a service provider account.
std::string AccountIni(std::string_view account) {
  const std::string folder = VASPAccountDirectory(account);
  // An account without a folder gives an empty path rather than a bare "VASP.INI".
  return folder.empty() ? std::string() : folder + "VASP.INI";
}

bool FileThere(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The route a receipt takes back, traced as it is settled.
std::string ReceiptRoute(std::string_view messageId, const std::vector<std::string>& entries, size_t count) {
  // No route unless receipt auto-routing is on, the entry points are loaded, there is a message ID
  // and its lookup returns nonzero.
  if (!pavo::AutoRouteReceipts()) return {};
  const DunmerApi* dunmer = DunmerEntryPoints();
  if (dunmer == nullptr || messageId.empty()) return {};
  // Zeroed buffers, so a lookup that fills nothing leaves both strings empty.
  char original[1024] = {}, account[256] = {};
  const std::string id(messageId);
  if (dunmer->sqlMMSLocalIDGet(id.c_str(), original, sizeof original, account, sizeof account) == 0) return {};
  std::string route;
  // The account that sent the original becomes the route, replaced by its MM4 acknowledgement
  // route when it is a folder name and names one; a route without an existing VASP INI file is
  // dropped.
  if (account[0] != '\0') {
    WriteDebugLogF(kTag, "Message ID %s receipt originally came from %s via %s", id.c_str(), original, account);
    route = account;
    if (IsFolderName(account)) {
      const std::string ack = vasp::MM4AckRoute(AccountIni(account));
      if (!ack.empty()) route = ack;
    }
    WriteDebugLogF(kTag, "Message ID %s receipt should route via %s", id.c_str(), route.c_str());
    const std::string routeIni = VASPIniPath(route);
    if (routeIni.empty() || !FileThere(routeIni)) route.clear();
  }
  // With one recipient, a mismatch between it and the original address is only traced; the entry
  // is left as it is.
  if (original[0] != '\0' && count == 1) {
    const std::string_view only = WithoutTypeSuffix(ParseRecipientEntry(entries[0]).addressWithSuffix());
    if (!TextEqualsNoCase(only, original))
      WriteDebugLogF(kTag, "Message ID %s, receipt should go to %s, not %s", id.c_str(), original,
                     std::string(only).c_str());
  }
  return route;
}

// A VASP account's fixed route ("localuser:" resolved to the gateway account's mail address).
std::string AccountRoute(std::string_view submitter) {
  // Only "VASP:" submitters whose account is a folder name have a fixed route.
  if (!TextStartsWithNoCase(submitter, kVASPPrefix)) return {};
  const std::string_view account = submitter.substr(kVASPPrefix.size());
  if (!IsFolderName(account)) return {};
  std::string route = vasp::MMSRouting(AccountIni(account));
  if (!TextStartsWithNoCase(route, "localuser:")) return route;
  // Ten characters: the length of "localuser:".
  const std::string user = route.substr(10);
  SMSUserFileHandle file = nullptr;
  // The user's mail address is the route only when the gateway's user file holds the user with
  // SMTP login enabled; a missing user or an unopenable file gives no route.
  if (!user.empty() && SMSOpenUserFile(&file, SMS_USERFILE_READ)) {
    GatewayUserRecord record{};
    const bool found = SMSFindUserRecord(file, user.c_str(), &record) != 0;
    SMSCloseUserFile(file);
    if (found && record.smtpLoginEnabled != 0) {
      // The domain falls back to the host name and then to "localhost".
      std::string domain = GetDomainName();
      if (domain.empty()) domain = GetHostName();
      if (domain.empty()) domain = "localhost";
      return user + "@" + domain;
    }
  }
  return {};
}

// A route for the whole call rewrites every entry.
void ApplyRoute(std::string_view route, std::vector<std::string>& entries, size_t count) {
  // A mail address takes the whole call: every entry is emptied and the first becomes "TO: " and
  // the route. Example: route a@b with three entries gives "TO: a@b", "", "".
  if (route.find('@') != std::string_view::npos) {
    for (size_t i = 0; i < count; ++i) entries[i].clear();
    if (count > 0) entries[0] = "TO: " + std::string(route);
    return;
  }
  // The three named routes map to their types; any other name is a provider account, so route R
  // gives "/TYPE=VASP:R".
  std::string suffix;
  if (TextEqualsNoCase(route, "Direct")) {
    suffix = "/TYPE=PLMN";
  } else if (TextEqualsNoCase(route, "WAPPush")) {
    suffix = "/TYPE=WAPP";
  } else if (TextEqualsNoCase(route, "SMSPush")) {
    suffix = "/TYPE=SMSP";
  } else {
    suffix = "/TYPE=VASP:" + std::string(route);
  }
  // Empty entries stay empty instead of becoming a bare suffix.
  for (size_t i = 0; i < count; ++i)
    if (!entries[i].empty()) entries[i] = WithTypeSuffix(entries[i], suffix);
}

// The text is traced under the tag and copied to errorText when one was given; a later refusal
// overwrites an earlier one, so the caller sees the last.
void Refuse(std::string* errorText, const char* tag, const char* kind, std::string_view what) {
  const std::string text = kind + std::string(what);
  WriteDebugLog(tag, text.c_str());
  if (errorText != nullptr) *errorText = text;
}

// The addresses classification found, by kind.
struct Classified {
  std::vector<std::string> phones;
  std::vector<std::string> pushes;  // WAP push and SMS push recipients
  std::vector<std::string> emails;
  std::vector<std::string> smsEntries;  // "SMS::" recipients: pages and a text message
  std::vector<std::string> providers;   // recipients of outbound routes ("/TYPE=VASP:")
  bool empty() const {
    return phones.empty() && pushes.empty() && emails.empty() && smsEntries.empty() && providers.empty();
  }
};

// An e-mail address an outbound route takes: kept as e-mail for the routes
// that deliver directly, refused for text-message and blocking routes, else
// rewritten to a recipient of that provider route. False when refused.
bool RouteEMailRecipient(const DeliveryCall& call, std::string& entry, std::string* errorText, bool& toProvider) {
  toProvider = false;
  const RecipientEntry e = ParseRecipientEntry(entry);
  // The text-message sender, when given, is the one routing is checked for.
  const std::string& routingSender = call.smsSender.empty() ? call.sender : call.smsSender;
  std::string route;
  // An address the routing check passes over, or routes to no account, stays a plain e-mail
  // recipient.
  if (!CheckOutboundRouting(routingSender, e.address, {}, false, false, route) || route.empty()) return true;
  const std::string protocol = vasp::Protocol(VASPIniPath(route)).substr(0, kProtocolChars);
  if (TextEqualsNoCase(protocol, "Direct") || TextEqualsNoCase(protocol, "WAPPush") ||
      TextEqualsNoCase(protocol, "SMSPush"))
    return true;
  if (TextEqualsNoCase(protocol, "SMS") || TextEqualsNoCase(protocol, "BlockMessage")) {
    Refuse(errorText, kClassifyTag, kUnsupported, entry);
    return false;
  }
  // The entry keeps its marker and gets the bare mail address with the route's provider suffix, so
  // the caller later sees it rewritten.
  entry = std::string(e.markerText) + ExtractEMailAddress(e.address) + "/TYPE=VASP:" + route;
  WriteDebugLogF(kTag, "Found VASP Recip - %s", route.c_str());
  toProvider = true;
  return true;
}

// Sorts the entries into phones, push recipients and e-mail recipients.
// False when an entry was refused or nothing is left to serve.
bool Classify(Mode mode, DeliveryCall& call, size_t count, std::string* errorText, Classified& kinds) {
  // Every entry is walked even after a refusal, so each is traced and errorText ends with the last
  // refusal.
  bool refused = false;
  for (size_t i = 0; i < count; ++i) {
    std::string& entry = call.recipients[i];
    RecipientEntry e = ParseRecipientEntry(entry);
    // Display-only entries are neither counted nor served.
    if (e.displayOnly()) continue;
    ++call.countedRecipients;
    WriteDebugLog(kTag, entry.c_str());
    std::string mapped(e.addressWithSuffix().substr(0, 1024));
    // A mapped short code rewrites the entry with its marker kept and is parsed again, so the
    // checks below see the mapped address.
    if (MapShortCode(mapped)) {
      entry = std::string(e.markerText) + mapped;
      e = ParseRecipientEntry(entry);
    }
    if (!e.suffix.empty()) {
      if (TextStartsWithNoCase(e.kind, "PLMN")) {
        WriteDebugLog(kTag, "Found Phone Recip");
        // Phone and push recipients must be usable as status-file keys.
        if (!IsStatusRecipientKey(e.address)) {
          Refuse(errorText, kClassifyTag, kInvalid, entry);
          refused = true;
        } else {
          kinds.phones.emplace_back(e.address);
        }
      } else if (TextStartsWithNoCase(e.kind, "WAPP") || TextStartsWithNoCase(e.kind, "SMSP")) {
        const bool wap = TextStartsWithNoCase(e.kind, "WAPP");
        WriteDebugLog(kTag, wap ? "Found WAP Push Recip" : "Found SMS Push Recip");
        // The first "WAPP:name" or "SMSP:name" sets the call's template: "WAPP:promo" gives
        // "promo", and later names are ignored.
        if (call.webTemplate.empty() && e.kind.size() > 4 && e.kind[4] == ':') call.webTemplate = e.kind.substr(5);
        if (!IsStatusRecipientKey(e.address)) {
          Refuse(errorText, kClassifyTag, kInvalid, entry);
          refused = true;
        } else {
          kinds.pushes.emplace_back(e.address);  // reports push nothing to them
        }
      } else if (TextStartsWithNoCase(e.kind, "SMS::")) {
        WriteDebugLog(kTag, "Found SMS Recip");
        // Text-message recipients are refused in both report modes.
        if (mode != Mode::kMessage) {
          Refuse(errorText, kClassifyTag, kUnsupported, entry);
          refused = true;
        } else {
          kinds.smsEntries.push_back(entry);
        }
      } else if (TextStartsWithNoCase(e.kind, "VASP:")) {
        WriteDebugLogF(kTag, "Found VASP Recip - %s", std::string(e.kind.substr(5)).c_str());
        kinds.providers.emplace_back(e.address);
      } else if (TextStartsWithNoCase(e.kind, "DENY")) {
        // The refusal text names the entry without its type suffix.
        Refuse(errorText, kClassifyTag, kUnsupported, std::string(e.markerText) + std::string(e.address));
        refused = true;
      } else {
        Refuse(errorText, kClassifyTag, kInvalid, entry);
        refused = true;
      }
    } else if (e.address.find('@') != std::string_view::npos) {
      // Without a type suffix, an address holding '@' is a mail address, which an outbound route
      // may hand to a provider.
      bool toProvider = false;
      if (!RouteEMailRecipient(call, entry, errorText, toProvider)) {
        refused = true;
      } else if (toProvider) {
        kinds.providers.emplace_back(ParseRecipientEntry(entry).address);
      } else {
        WriteDebugLog(kTag, "Found E-Mail Recip");
        kinds.emails.emplace_back(e.address);  // served in message mode only
      }
    } else if (!e.address.empty()) {
      // Any other bare address is invalid; an empty one reaching here is counted but skipped
      // without a refusal.
      Refuse(errorText, kTag, kInvalid, entry);
      refused = true;
    }
  }
  // One refused entry fails the whole call, as does having nothing to serve.
  if (refused || kinds.empty()) {
    WriteDebugLog(kTag, "Invalid recips or no recips");
    return false;
  }
  return true;
}

// The e-mail recipients' mail, published in the outbound spool; the
// addresses it charges are noted for when the call's files are durable.
bool SpoolEMail(DeliveryCall& call, size_t count, CallWork& work, std::vector<std::string>& charged) {
  EMailDeliveryRequest request;
  // The mail sees the same first count entries as the call.
  request.recipients = std::span<const std::string>(call.recipients.data(), count);
  request.pdu = call.pdu;
  request.messagePath = call.messagePath;
  request.messageNumber = call.messageNumber;
  request.submitter = call.submitter;
  request.sender = call.sender;
  request.clientAddress = call.clientAddress;
  request.fromEMail = call.fromEMail;
  request.requestBuffer = call.requestBuffer;
  // Charges are collected, not made: the caller applies them only after the call's files are
  // synced.
  request.charge = [&charged](std::string_view address) { charged.emplace_back(address); };
  const EMailDelivery mail = DeliverMMSToEMail(request);
  // An unspooled mail leaves nothing to take back; a spooled one's path is kept for Withdraw and
  // its ticket joins the call's.
  if (!mail.spooled) return false;
  work.mailPath = mail.path;
  work.Note(mail.ticket);
  return true;
}

// Takes back what the call published when it cannot answer 1.
void Withdraw(CallWork& work) {
  WithdrawNotices(work);
  if (!work.mailPath.empty()) (void)::unlink(work.mailPath.c_str());
  // Cleared, so a second Withdraw unlinks nothing.
  work.mailPath.clear();
}

// "~MMSIN": the message as a header file in the gateway's inbound folder.
int DeliverToInbound(DeliveryCall& call, size_t count) {
  const std::string directory = GetMMSInDirectory();
  // A "VASP:" submitter's account becomes the file's provider source, and the submitter is the
  // sender when none was given.
  const std::string account =
      TextStartsWithNoCase(call.submitter, kVASPPrefix) ? call.submitter.substr(kVASPPrefix.size()) : std::string();
  const std::string sender = call.sender.empty() ? call.submitter : call.sender;
  MMSFileSources sources;
  if (!account.empty()) sources.vasp = account;
  sources.sender = sender;
  sources.recipients = std::span<const std::string>(call.recipients.data(), count);
  WriteDebugLogF(kTag, "MMS PDU of %zu bytes to %s", call.pdu.size(), directory.c_str());
  std::string path;
  FlushTicket ticket = kNothingToFlush;
  bool written = false;
  // A fresh random name is tried only when the previous one already existed; any other failure
  // ends the tries at once.
  for (int attempt = 0; attempt < kHeaderFileAttempts && !written; ++attempt) {
    char name[16];
    // Eight hex digits and "a.hdr" make 13 characters, which fit the buffer with its terminator.
    std::snprintf(name, sizeof name, "%08xa.hdr", NextRandomNumber());
    path = directory + name;
    errno = 0;
    written = ParseMMSMessageToFile(call.pdu, sources, path, &ticket);
    if (!written && errno != EEXIST) break;
  }
  // The callback runs only once the header file is durable.
  if (!written || !WaitForFlush(ticket)) {
    WriteDebugLogF(kTag, "Error creating file %s", path.c_str());
    return 0;
  }
  ExecReceiveMMSCallback(path, g_callbackWaitSeconds.load());

  // A second decoding, of the header alone, shows whether the submitter asked for delivery
  // reports.
  const mms::MmsMessage header = mms::Decode(call.pdu, true).message;
  const mms::Header* report = header.Find(kMMSDeliveryReport);
  // Unless suppressed, a request for reports gives one MM4 delivery report per served entry,
  // addressed to the sender; only written reports' tickets count, and the call waits once, on the
  // highest.
  if (!CentreStartSettings().pavo.suppressMMSInDeliveryReport && report != nullptr &&
      report->value == mms::Value::Short(mms::kYes)) {
    FlushTicket reports = kNothingToFlush;
    for (size_t i = 0; i < count; ++i) {
      const RecipientEntry e = ParseRecipientEntry(call.recipients[i]);
      if (e.displayOnly() || e.addressWithSuffix().empty()) continue;
      DeliveryReportMail mail;
      mail.addressee = sender;
      mail.messageId = call.messageId;
      mail.recipient = std::string(e.addressWithSuffix());
      FlushTicket t = kNothingToFlush;
      if (!WriteMM4DeliveryReport(mail, &t).empty()) reports = std::max(reports, t);
    }
    if (reports != kNothingToFlush) (void)WaitForFlush(reports);
  }
  // The count includes display-only entries, and failed reports leave the result at 1.
  AddStatisticsCounter(account.empty() ? PavoCounterKind::kMMSInUser : PavoCounterKind::kMMSInVASP,
                       static_cast<uint32_t>(count));
  return 1;
}

}  // namespace

// Tests shorten the wait for the receive callback's program.
void SetInboundCallbackWaitForTests(unsigned seconds) { g_callbackWaitSeconds.store(seconds); }

// These return the values of the latest refresh, false before the first.
bool WAPPushToExternalUsers() { return g_wapPushToExternal.load(); }
bool SMSPushToExternalUsers() { return g_smsPushToExternal.load(); }

int DeliverMMSMessage(std::vector<std::string>& recipients, int32_t recipientCount, std::string_view submitter,
                      std::string_view sender, std::string_view senderDisplayName, std::string_view clientAddress,
                      std::string_view submitterDescription, uint32_t messageNumber, std::string_view messagePath,
                      std::string_view messageId, uint32_t /*unused*/, int fromEMail, const uint8_t* pdu,
                      size_t pduSize, std::span<const std::string> extraParameters, std::string* errorText,
                      std::string_view smsSender, std::string_view requestBuffer) {
  if (errorText != nullptr) errorText->clear();
  // A call traces lines per recipient: they leave together, and before each wait.
  TraceLineBatch traceBatch;
  // One look at each settings file for the whole call (PAVO.INI is read for
  // the data folder by nearly every step), ended before any wait that may last.
  std::optional<IniReadBatch> settings(std::in_place);
  // One look at each folder the call's files go to, ended with the settings' batch.
  std::optional<FolderLookBatch> folders(std::in_place);
  RefreshSwitches();
  // A negative count serves nothing and a count above the list's size is cut to it: 5 with three
  // entries gives 3.
  const size_t count = recipientCount < 0 ? 0 : std::min(static_cast<size_t>(recipientCount), recipients.size());

  DeliveryCall call;
  call.recipients = recipients;
  call.submitter = submitter;
  call.sender = sender;
  call.senderDisplayName = senderDisplayName;
  call.clientAddress = clientAddress;
  call.submitterDescription = submitterDescription;
  call.messageNumber = messageNumber;
  call.messagePath = messagePath;
  call.messageId = messageId;
  // Only exactly 1 marks a call from mail.
  call.fromEMail = fromEMail == 1;
  // A null PDU becomes an empty span whatever the size.
  call.pdu = pdu == nullptr ? std::span<const uint8_t>() : std::span<const uint8_t>(pdu, pduSize);
  call.smsSender = smsSender;
  call.requestBuffer = requestBuffer;
  bool urlOnly = false;
  for (const std::string& item : extraParameters) {
    // Thirteen is the length of "MMWAPURLOnly="; the last such item wins, and every item is kept
    // for the steps.
    if (TextStartsWithNoCase(item, "MMWAPURLOnly=")) urlOnly = IsYes(item.substr(13));
    call.extraParameters.push_back(item);
  }
  call.urlOnly = urlOnly;

  // An empty host name becomes "X"; an override for the sender, looked up without its type suffix,
  // replaces it.
  call.hostName = GetHostName().substr(0, kHostNameChars);
  if (call.hostName.empty()) call.hostName = "X";
  if (!call.sender.empty()) {
    const std::string over = pavo::HostNameSenderOverride(WithoutTypeSuffix(call.sender));
    if (!over.empty()) call.hostName = over;
  }

  // The decoding lives until the call returns, because call.header points at it for every step.
  const mms::Decoded decoded = mms::Decode(call.pdu, true);
  call.header = &decoded;
  const mms::Header* type = decoded.message.Find(kMMSMessageType);
  if (type == nullptr) {
    WriteDebugLog(kTag, "MMS Message Type header is missing");
    return 0;
  }
  Mode mode;
  // A delivery indication is a delivery report, a read-originator indication a read report, a send
  // request or retrieve confirmation a message; any other type fails the call.
  if (type->value == mms::Value::Short(mms::kDeliveryInd)) {
    mode = Mode::kDeliveryReport;
  } else if (type->value == mms::Value::Short(mms::kReadOrigInd)) {
    mode = Mode::kReadReport;
  } else if (type->value == mms::Value::Short(mms::kSendReq) || type->value == mms::Value::Short(mms::kRetrieveConf)) {
    mode = Mode::kMessage;
  } else {
    WriteDebugLog(kTag, "MMS Message Type header is invalid");
    return 0;
  }

  std::string route;
  // Reports may follow their receipt's route; a message instead records its ID with sender and
  // provider account for a later receipt, the result ignored.
  if (mode != Mode::kMessage) {
    route = ReceiptRoute(call.messageId, call.recipients, count);
  } else if (const DunmerApi* dunmer = DunmerEntryPoints()) {
    const std::string id(call.messageId), from(call.sender);
    const std::string account =
        TextStartsWithNoCase(call.submitter, kVASPPrefix) ? call.submitter.substr(kVASPPrefix.size()) : std::string();
    (void)dunmer->sqlMMSLocalIDAdd(id.c_str(), from.c_str(), account.empty() ? nullptr : account.c_str());
  }
  // With no receipt route the submitter's account route applies.
  if (route.empty()) route = AccountRoute(call.submitter);
  if (!route.empty()) {
    // Both batches end before the inbound delivery, and the entries go back to the caller as the
    // delivery left them.
    if (TextEqualsNoCase(route, kMMSInRoute)) {
      folders.reset();
      settings.reset();  // the receive callback's program may run for minutes
      const int result = DeliverToInbound(call, count);
      recipients = call.recipients;
      return result;
    }
    // Any other route rewrites the entries before classification sees them.
    ApplyRoute(route, call.recipients, count);
  }

  Classified kinds;
  const bool classified = Classify(mode, call, count, errorText, kinds);
  // Copied back before the result is checked, so the caller sees short codes and routes resolved
  // even when the call fails.
  recipients = call.recipients;
  if (!classified) return 0;

  // The call's charges are reserved before anything is stored: each phone
  // and push recipient, and the mail's recipients when the submitter pays for them.
  // Reports go to phones alone.
  std::vector<std::string> reserved = kinds.phones;
  if (mode == Mode::kMessage) {
    reserved.insert(reserved.end(), kinds.pushes.begin(), kinds.pushes.end());
    if (EMailUnitsCharged(call)) reserved.insert(reserved.end(), kinds.emails.begin(), kinds.emails.end());
    // Each text-message recipient is reserved by its number rather than its entry.
    for (const std::string& entry : kinds.smsEntries) reserved.push_back(MmsSmsRecipientNumber(call, entry));
  }
  DeliveryCharges charges(call);
  ProviderDelivery providers(call);
  std::string refusal;
  // Providers are reserved only when the charges were; either refusal hands its text back. Every
  // return from here on calls Finish.
  if (!charges.Reserve(reserved, refusal) || !providers.Reserve(kinds.providers.size(), refusal)) {
    charges.Finish();
    WriteDebugLogF(kTag, "Quota refused: %s", refusal.c_str());
    if (errorText != nullptr) *errorText = refusal;
    return 0;
  }
  call.charges = &charges;

  CallWork work;
  ReportAccounting reports;
  // A message is stored and announced to phones and push recipients; a report only drafts its
  // pushes and the accounting applied after syncing.
  if (!kinds.phones.empty() || !kinds.pushes.empty()) {
    if (mode == Mode::kMessage) {
      StoreAndNotifyPhones(call, work);
    } else if (mode == Mode::kDeliveryReport) {
      reports = DraftDeliveryReportPushes(call, work);
    } else {
      reports = DraftReadReports(call, work);
    }
  }
  // Each later step runs only while nothing has failed; a failure returns 0 before any status line
  // is written.
  if (mode == Mode::kMessage && !work.failed && !kinds.pushes.empty()) WritePushPages(call, work);
  if (!work.failed && !kinds.providers.empty() && !providers.HandOff(call, count, work)) work.failed = true;
  std::vector<std::string> mailCharges;
  if (mode == Mode::kMessage && !work.failed && !kinds.emails.empty() && !SpoolEMail(call, count, work, mailCharges))
    work.failed = true;
  if (work.failed) {
    charges.Finish();
    return 0;
  }
  // The status file holds the call's lines before any phone hears of the message.
  FlushTicket ticket = kNothingToFlush;
  // A call without gathered status lines appends nothing and goes on.
  if (!work.gathered.empty() &&
      AppendMessageStatus(call.messagePath, work.gathered, &ticket) != AppendStatus::kAppended) {
    WriteDebugLogF(kTag, "The status of %s could not be written", call.messagePath.c_str());
    Withdraw(work);
    charges.Finish();
    return 0;
  }
  // The status ticket joins the call's, so the single wait below covers status, notices and mail;
  // the result of publishing the notices is not checked.
  work.Note(ticket);
  (void)PublishNotices(work);
  folders.reset();
  settings.reset();
  // The batches end before the wait, which may last.
  if (!WaitForFlush(work.ticket)) {
    // Nothing a phone or mail server could be told of may stay: the caller's retry delivers again.
    Withdraw(work);
    charges.Finish();
    WriteDebugLogF(kTag, "The files of %s could not be synced", call.messagePath.c_str());
    return 0;
  }
  // Accounting, provider accounting and mail charges happen only once everything is synced, so a
  // call that returns 0 accounts for nothing.
  if (mode == Mode::kMessage) {
    AccountNotices(call, work);
  } else {
    AccountReportNotices(call, work, reports);
  }
  providers.Account(call);
  for (const std::string& address : mailCharges) ChargeEMailRecipient(call, address);
  // Last, so that a call that fails and is retried never sends a second code.
  for (const std::string& entry : kinds.smsEntries) (void)DeliverToMmsSmsRecipient(call, entry);
  charges.Finish();
  return 1;
}
