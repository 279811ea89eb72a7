// The centre's accounting callbacks (see accounting_callbacks.h).
#include "centre/core/accounting_callbacks.h"

#include <atomic>

#include "centre/core/callback_request.h"
#include "centre/core/centre_settings.h"
#include "centre/core/setting_texts.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/http/http_headers.h"
#include "shared/http/keepalive_pool.h"
#include "shared/queue/phone_number.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Read with load() on every accounting request and replaced by SetMMSAccountingTimeoutForTests, so
// a test can change it while other threads are sending without taking a lock; it starts at 20
// seconds.
std::atomic<int> g_timeoutSeconds{20};

// Each recipient entry is cut to 499 characters after its marker is removed, before the deny check
// and the joining, so one overlong entry cannot make the joined list unbounded.
constexpr size_t kEntryChars = 499;
constexpr size_t kRefusalChars = 100;
constexpr size_t kHeaderValueChars = 500;
constexpr const char* kRejected = "Message rejected";
constexpr const char* kUnsupported = "Unsupported recipient";

const PavoCentreSettings& Pavo() { return CentreStartSettings().pavo; }

// Case is ignored; AppendSender later drops these five characters to get the account sent as
// VASPIN.
bool IsVASPSender(std::string_view sender) { return TextStartsWithNoCase(sender, "VASP:"); }

// Strips leading blanks, then one "TO:", "CC:" or "BCC:" marker (case ignored), then blanks again:
// "  cc: +4930/TYPE=PLMN" gives "+4930/TYPE=PLMN". "BCC:" does not start with "CC:", so the first
// test never takes part of it.
std::string_view WithoutMarker(std::string_view entry) {
  while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
  if (TextStartsWithNoCase(entry, "TO:") || TextStartsWithNoCase(entry, "CC:")) {
    entry.remove_prefix(3);
  } else if (TextStartsWithNoCase(entry, "BCC:")) {
    entry.remove_prefix(4);
  }
  while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
  return entry;
}

// The search covers the whole text, so on a comma-joined list a single denied address denies the
// whole list.
bool IsDenied(std::string_view address) { return FindStringNoCase(address, "/TYPE=DENY") != std::string_view::npos; }

// The route a recipient carries after "/TYPE=VASP:", else empty.
std::string_view RouteOf(std::string_view address) {
  // 11 is the length of "/TYPE=VASP:"; "+4930/TYPE=VASP:acme" gives "acme", and an address without
  // that text gives an empty route.
  const size_t at = FindStringNoCase(address, "/TYPE=VASP:");
  return at == std::string_view::npos ? std::string_view{} : address.substr(at + 11);
}

// "&<name>=<value>" for each AccountingExtraHeaders name the submission's
// request carries.
void AppendExtraHeaders(std::string& url, std::string_view request) {
  // Without a request there are no headers to copy, so the setting is not read at all.
  if (request.empty()) return;
  std::string_view names = Pavo().accountingExtraHeaders;
  while (!names.empty()) {
    const size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    // After the last comma the remaining text is the last name; blank entries such as those in
    // "a,,b" are skipped below.
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    // A header that is missing or has an empty value adds no parameter.
    const std::string value = FindHeaderValue(request, name, kHeaderValueChars + 1);
    if (value.empty()) continue;
    AppendCallbackParameter(url, "&" + URLEncoded(name) + "=", value);
  }
}

// The sender's parameters: a service provider's account with the address
// it gave, or the sender (the route of an event between them).
void AppendSender(std::string& url, std::string_view sender, std::string_view vaspSender, std::string_view route,
                  bool event) {
  // A sender in "VASP:" form is sent as VASPIN, and the address the provider gave becomes From.
  // Any other sender is From itself, with the provider's address sent as VaspSender. The route is
  // sent only for events, because pre-authorisation passes false.
  if (IsVASPSender(sender)) {
    AppendCallbackParameter(url, "&From=", WithoutTypeSuffix(vaspSender));
    AppendCallbackParameter(url, "&VASPIN=", sender.substr(5));
    if (event) AppendCallbackParameter(url, "&VASP=", route);
  } else {
    AppendCallbackParameter(url, "&From=", sender);
    if (event) AppendCallbackParameter(url, "&VASP=", route);
    AppendCallbackParameter(url, "&VaspSender=", WithoutTypeSuffix(vaspSender));
  }
}

// The pool is null when [PAVO] accounting keep-alive is off, and that null is handed to every
// request.
KeepAlivePool* AccountingPool() { return Pavo().accountingKeepAlive ? &MmsAccountingKeepAlivePool() : nullptr; }

// The refusal an answer gives: the text after "RejectMessage=" (blanks
// skipped, up to a control character, at most 100 characters), else the
// fixed one.
std::string RefusalOf(std::string_view answer) {
  // 14 is the length of "RejectMessage=". For an answer of "PreAuth=Deny\r\nRejectMessage= Over
  // quota\r\n" the leading blank is skipped and copying stops at the CR, giving "Over quota". A
  // missing or empty text gives "Message rejected".
  const size_t at = FindStringNoCase(answer, "RejectMessage=");
  std::string text;
  if (at != std::string_view::npos) {
    size_t i = at + 14;
    while (i < answer.size() && answer[i] == ' ') ++i;
    for (; i < answer.size() && text.size() < kRefusalChars; ++i) {
      const auto c = static_cast<unsigned char>(answer[i]);
      if (c < 0x20 || c == 0x7F) break;
      text += static_cast<char>(c);
    }
  }
  return text.empty() ? std::string(kRejected) : text;
}

}  // namespace

// The first denied entry refuses and names its own address. Otherwise the cleaned entries are
// joined with commas, and without a URL the message is accepted without calling the service.
int CheckMMSRecipients(std::string_view type, std::string_view sender, const std::vector<std::string>& recipients,
                       uint32_t messageCount, uint32_t size, std::string_view vaspSender, std::string_view request,
                       std::string& refusal) {
  refusal.clear();
  std::string joined;
  for (const std::string& entry : recipients) {
    const std::string_view address = WithoutMarker(entry).substr(0, kEntryChars);
    if (IsDenied(address)) {
      refusal = std::string(kUnsupported) + " - " + std::string(WithoutTypeSuffix(address));
      return 0;
    }
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  if (Pavo().mmsAccountingURL.empty()) return 1;
  return MMSAccountingPreAuth(type, sender, joined, messageCount, size, vaspSender, request, refusal);
}

int MMSAccountingPreAuth(std::string_view type, std::string_view sender, std::string_view recipients,
                         uint32_t messageCount, uint32_t size, std::string_view vaspSender, std::string_view request,
                         std::string& refusal) {
  refusal.clear();
  // The address is named only when the list has no comma; with several recipients the refusal
  // keeps the plain fixed text.
  if (IsDenied(recipients)) {
    refusal = kUnsupported;
    if (recipients.find(',') == std::string_view::npos) refusal += " - " + std::string(WithoutTypeSuffix(recipients));
    return 0;
  }
  const std::string& base = Pavo().mmsAccountingURL;
  if (base.empty()) return 1;

  // To: the addresses; VASP: the route of each, in the same order.
  std::string to, routes;
  bool anyRoute = false;
  size_t start = 0;
  // When no comma is left, comma - start is huge and substr takes the rest of the text. Separators
  // go before every address but the first, so an empty route keeps its slot. For
  // "a/TYPE=VASP:r1,b" the routes become "r1,", lined up with To.
  while (true) {
    const size_t comma = recipients.find(',', start);
    const std::string_view address = recipients.substr(start, comma - start);
    if (start != 0) {
      to += ',';
      routes += ',';
    }
    to += WithoutTypeSuffix(address);
    const std::string_view route = RouteOf(address);
    anyRoute = anyRoute || !route.empty();
    routes += route;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  // PreAuth=Yes is the first parameter, MsgCount is always sent, and Size only when it is
  // non-zero. LimitCallbackURL runs once, after every parameter has been added.
  std::string url = StartCallbackURL(base) + "PreAuth=Yes";
  AppendCallbackParameter(url, "&Type=", type);
  AppendSender(url, sender, vaspSender, {}, false);
  AppendCallbackParameter(url, "&To=", to);
  if (anyRoute) AppendCallbackParameter(url, "&VASP=", routes);
  url += "&MsgCount=" + std::to_string(messageCount);
  if (size != 0) url += "&Size=" + std::to_string(size);
  AppendExtraHeaders(url, request);
  LimitCallbackURL(url);

  std::string answer;
  // A request that fails is treated like a denial and refuses with the fixed text.
  if (!SendCallbackRequest(url, AccountingPool(), "GetMmsAccountingKeepAlive", g_timeoutSeconds.load(), answer)) {
    refusal = kRejected;
    return 0;
  }
  // Any answer without "PreAuth=Deny" (case ignored) accepts the message, an empty body included.
  if (FindStringNoCase(answer, "PreAuth=Deny") == std::string_view::npos) return 1;
  refusal = RefusalOf(answer);
  return 0;
}

void MMSAccountingCallback(std::string_view type, std::string_view sender, std::string_view recipient,
                           std::string_view messageId, uint32_t size, std::string_view route,
                           std::string_view vaspSender, std::string_view request) {
  // Without a URL no event is sent. Type is written directly as the first parameter, and the
  // answer is discarded.
  const std::string& base = Pavo().mmsAccountingURL;
  if (base.empty()) return;
  std::string url = StartCallbackURL(base);
  url += "Type=";
  url += URLEncoded(type);
  AppendSender(url, sender, vaspSender, route, true);
  AppendCallbackParameter(url, "&To=", WithoutTypeSuffix(recipient));
  AppendCallbackParameter(url, "&MessageID=", messageId);
  if (size != 0) url += "&Size=" + std::to_string(size);
  AppendExtraHeaders(url, request);
  LimitCallbackURL(url);
  std::string answer;
  (void)SendCallbackRequest(url, AccountingPool(), "GetMmsAccountingKeepAlive", g_timeoutSeconds.load(), answer);
}

namespace {

void OutEvent(const char* type, std::string_view sender, std::string_view recipient, std::string_view messageId,
              uint32_t size, std::string_view route) {
  // A message id ending in "@" plus this host's name loses that part, so "abc@mms1" on host mms1
  // becomes "abc". Events of this kind pass no provider address and no request, so no extra
  // headers are added.
  if (!Pavo().mmsAccountingEnableMMSOut) return;
  const size_t at = messageId.rfind('@');
  if (at != std::string_view::npos && TextEqualsNoCase(messageId.substr(at + 1), GetHostName()))
    messageId = messageId.substr(0, at);
  MMSAccountingCallback(type, sender, recipient, messageId, size, route, {}, {});
}

}  // namespace

void AccountingMMSOut(std::string_view sender, std::string_view recipient, std::string_view messageId, uint32_t size,
                      std::string_view route) {
  OutEvent("MMSOut", sender, recipient, messageId, size, route);
}

void AccountingMMSOutFailed(std::string_view sender, std::string_view recipient, std::string_view messageId,
                            uint32_t size, std::string_view route) {
  OutEvent("MMSOutFailed", sender, recipient, messageId, size, route);
}

// Forwarded as it stands; the refusal is passed by pointer.
int SMSAccountingPreAuth(std::string_view type, std::string_view account, std::string_view recipient,
                         uint32_t messageCount, std::string& refusal) {
  return CentreSMSAccountingPreAuth(type, account, recipient, messageCount, &refusal);
}

void SMSAccountingCallback(std::string_view type, std::string_view account, std::string_view recipient,
                           std::string_view messageId) {
  CentreSMSAccountingCallback(type, account, recipient, messageId);
}

void SetMMSAccountingTimeoutForTests(int seconds) { g_timeoutSeconds.store(seconds); }
