// Accounting callbacks of the text-message family: building the GET requests
// to SMSAccountingURL, sending them over pooled kept-alive connections and
// reading the operator's answers. Used by the gateway's intake and link
// threads and by the centre for gateway accounts.
#include "shared/accounts/accounting_callback.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "codec/gsm_alphabet.h"
#include "shared/http/http_client.h"
#include "shared/http/keepalive_pool.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/string_list.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// How long an answer is awaited; tests shorten it.
std::atomic<int> g_timeoutSeconds{20};

// Put after the parameter name so that ReplaceAllURLEncoded escapes only the value, the same
// escaping as the URL templates; the name stays as written.
constexpr const char* kPlaceholder = "@@Replace@@";
// The centre's requests of this family are shorter.
constexpr size_t kCentreUrlChars = 1024;

// Appends name and the URL-escaped value, the way the template substitution
// escapes a placeholder. Nothing for an empty value.
void AppendEncoded(std::string& url, std::string_view name, std::string_view value) {
  // An empty value leaves out the whole parameter, name included.
  if (value.empty()) return;
  std::string part(name);
  part += kPlaceholder;
  ReplaceAllURLEncoded(part, kPlaceholder, value);
  url += part;
}

void AppendHex(std::string& url, std::string_view name, uint8_t value) {
  // A zero PID or DCS is never sent. %X writes upper-case hex without a leading zero: 8 gives "8"
  // and 245 gives "F5".
  if (value == 0) return;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", value);
  url += name;
  url += hex;
}

std::string StartURL(std::string_view base) {
  std::string url(base);
  // A base without "?" gains "?", and one holding "?" gains "&", so the first parameter the
  // builders add carries no separator of its own.
  url += base.find('?') != std::string_view::npos ? '&' : '?';
  return url;
}

// Binary, PID, DCS, UDH and the content (Data or Text), in that order.
// Binary content in the GSM alphabet or in UCS-2 goes out as readable text.
void AppendContent(std::string& url, const AccountingMessage& m) {
  // The content is cut at 16383 characters before any decoding.
  const std::string_view raw = std::string_view(m.content).substr(0, kAccountingContentChars);
  std::string text;
  bool asData = false;
  if (m.binary && IsGSM7BitDCS(m.dcs)) {
    // The second argument is the UDH's octet count modulo 7: 12 hex characters give 6, and 14 give
    // 0.
    text = UnpackGSM7HexToUTF8(raw, static_cast<unsigned>((m.udh.size() / 2) % 7));
  } else if (m.binary && IsUCS2DCS(m.dcs)) {
    text = UCS2HexToUTF8(raw);
  } else {
    text.assign(raw);
    // Only binary content in neither coding stays hex and goes as Data with Binary=1; everything
    // else goes as Text.
    asData = m.binary;
  }
  if (asData) url += "&Binary=1";
  AppendHex(url, "&PID=", m.pid);
  AppendHex(url, "&DCS=", m.dcs);
  AppendEncoded(url, "&UDH=", m.udh);
  AppendEncoded(url, asData ? "&Data=" : "&Text=", text);
  if (m.receiptRequested) url += "&ReceiptRequested=Yes";
}

void CutURL(std::string& url, size_t limit) {
  if (url.size() > limit) url.resize(limit);
}

std::string BuildPreAuthURLLimited(std::string_view base, const AccountingMessage& m, uint32_t count, size_t limit,
                                   bool withTo) {
  // Order: PreAuth, Type (not escaped), From, To unless withTo is false, MsgCount (always, even
  // 0), SubmitIP, SMSCRoute, Sender, then the content group. The cut comes last, so it can shorten
  // whatever parameter reaches the limit.
  std::string url = StartURL(base);
  url += "PreAuth=Yes&Type=";
  url += m.type;
  AppendEncoded(url, "&From=", m.account);
  if (withTo) AppendEncoded(url, "&To=", m.recipient);
  url += "&MsgCount=" + std::to_string(count);
  AppendEncoded(url, "&SubmitIP=", m.submitAddress);
  AppendEncoded(url, "&SMSCRoute=", m.requestedRoute);
  AppendEncoded(url, "&Sender=", m.sender);
  AppendContent(url, m);
  CutURL(url, limit);
  return url;
}

std::string BuildEventURLLimited(std::string_view base, const AccountingMessage& m, size_t limit) {
  std::string url = StartURL(base);
  url += "Type=";
  url += m.type;
  AppendEncoded(url, "&From=", m.account);
  AppendEncoded(url, "&To=", m.recipient);
  AppendEncoded(url, "&MessageID=", m.messageId);
  AppendEncoded(url, "&SubmitIP=", m.submitAddress);
  AppendEncoded(url, "&Sender=", m.sender);
  AppendContent(url, m);
  // Unlike the pre-authorisation, SMSCRoute follows the content here, and there is no MsgCount.
  AppendEncoded(url, "&SMSCRoute=", m.requestedRoute);
  AppendEncoded(url, "&SMSCMsgId=", m.smscMessageId);
  AppendEncoded(url, "&SMSCReceiptMsgId=", m.smscReceiptMessageId);
  AppendEncoded(url, "&SMSCReceiptMsgIdOrig=", m.smscReceiptMessageIdOrig);
  AppendEncoded(url, "&SMSCName=", m.linkName);
  AppendEncoded(url, "&Status=", m.status);
  CutURL(url, limit);
  return url;
}

// The value after name (blanks skipped): at most 100 characters, ended by a
// control character, "<" or ">". nullopt when name is absent.
std::optional<std::string> AnswerValue(std::string_view response, std::string_view name) {
  // The first occurrence anywhere in the response wins, headers included, matched without regard
  // to case.
  const size_t at = FindStringNoCase(response, name);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + name.size();
  while (i < response.size() && response[i] == ' ') ++i;
  std::string value;
  for (; i < response.size() && value.size() < kAccountingAnswerChars; ++i) {
    const auto c = static_cast<unsigned char>(response[i]);
    // Ends at line breaks and at markup, so a value inside an HTML answer stops at its tag; a
    // present but empty value gives "", not nullopt.
    if (c < 0x20 || c == '<' || c == '>') break;
    value += static_cast<char>(c);
  }
  return value;
}

// One GET; the connection comes from and goes back to the pool when
// keep-alive is on. True on a 2xx answer.
bool SendRequest(const std::string& url, const SmsAccountingSettings& settings, const char* poolTag,
                 std::string& response) {
  HttpRequest request = UrlRequest(url, settings.timeoutSeconds);
  // The pool is used only with keep-alive on; the tag is set either way.
  if (settings.keepAlive) request.keepAlivePool = &SmsAccountingKeepAlivePool();
  request.keepAlivePoolTag = poolTag;
  std::string contentType;
  size_t headerLength = 0, bodyLength = 0;
  // A non-zero result of RetrieveURL counts as success; response then holds the whole answer that
  // the parsers search.
  return RetrieveURL(request, 0, response, contentType, headerLength, bodyLength) != 0;
}

uint32_t PreAuth(const AccountingMessage& m, uint32_t count, std::string* refusalText, bool withTo) {
  if (refusalText != nullptr) refusalText->clear();
  const SmsAccountingSettings settings = GetSmsAccountingSettings();
  // With no URL configured, every message is accepted.
  if (settings.url.empty()) return 0;
  const std::string url = BuildPreAuthURLLimited(settings.url, m, count, kAccountingUrlChars, withTo);
  std::string response;
  // A failed request refuses with 88 and leaves the refusal text empty.
  if (!SendRequest(url, settings, "GetAccountingKeepAlive", response)) return kAccountingDenyCode;
  std::string text;
  const uint32_t code = ParsePreAuthAnswer(response, text);
  // The text is handed over only for a refusal, so an accepted message leaves it empty.
  if (code != 0 && refusalText != nullptr) *refusalText = std::move(text);
  return code;
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------------

SmsAccountingSettings GetSmsAccountingSettings() {
  const TarskSettings& s = TarskStartSettings();
  // Read again on every call; the timeout is atomic so a test may change it while threads send.
  return {s.smsAccountingURL, s.accountingKeepAlive, s.accountingExtended, g_timeoutSeconds.load()};
}

void SetSmsAccountingTimeoutForTests(int seconds) { g_timeoutSeconds.store(seconds); }

// ---- Requests and answers ------------------------------------------------------------------

std::string BuildPreAuthURL(std::string_view base, const AccountingMessage& message, uint32_t messageCount) {
  // Both public builders use the 16383-character limit, and the pre-authorisation one always
  // includes To.
  return BuildPreAuthURLLimited(base, message, messageCount, kAccountingUrlChars, true);
}

std::string BuildAccountingEventURL(std::string_view base, const AccountingMessage& message) {
  return BuildEventURLLimited(base, message, kAccountingUrlChars);
}

uint32_t ParsePreAuthAnswer(std::string_view response, std::string& refusalText) {
  refusalText.clear();
  uint32_t code = 0;
  const std::string_view codeName = "SMPPErrorCode=";
  if (const size_t at = FindStringNoCase(response, codeName); at != std::string_view::npos) {
    size_t i = at + codeName.size();
    while (i < response.size() && response[i] == ' ') ++i;
    // Example: "SMPPErrorCode=42" gives 42. For "0x45", the 0 reads 0, the x resets to base 16,
    // then 4 and 5 give 4*16+5 = 69.
    uint32_t base = 10;
    // Only the digits 0-9 are read, also after an "x" switched to base 16.
    for (; i < response.size(); ++i) {
      const char c = response[i];
      if (c == 'x' || c == 'X') {
        base = 16;
        code = 0;
      } else if (c >= '0' && c <= '9') {
        code = code * base + static_cast<uint32_t>(c - '0');
      } else {
        break;
      }
    }
  }
  // A Deny without a code, or with code 0, refuses with 88.
  if (code == 0 && FindStringNoCase(response, "PreAuth=Deny") != std::string_view::npos) code = kAccountingDenyCode;
  // RejectMessage supplies the text; when it is absent, the default refusal is used.
  if (code != 0) refusalText = AnswerValue(response, "RejectMessage=").value_or(kAccountingDefaultRefusal);
  return code;
}

bool IsConfiguredRoute(std::string_view route) {
  if (route.empty()) return false;
  // Modem1, Modem2 ... are tried in turn until the first empty one; each matches by its own name
  // or by its RouteName.
  for (int n = 1;; ++n) {
    const std::string link = tarsk::Modem(n);
    if (link.empty()) return false;
    if (TextEqualsNoCase(link, route)) return true;
    const std::string routeName = LookupLinkRouteName(link);
    if (!routeName.empty() && TextEqualsNoCase(routeName, route)) return true;
  }
}

std::string ParseRouteAnswer(std::string_view response) {
  std::optional<std::string> route = AnswerValue(response, "SMSCRoute=");
  if (!route) return {};
  // Trailing blanks are trimmed first; a value left empty is dropped without a trace, while an
  // unknown one is traced and dropped.
  TrimTrailingBlanks(*route);
  if (route->empty()) return {};
  if (IsConfiguredRoute(*route)) return *route;
  WriteDebugLogF("SMSAccountingCallback", "Unknown smscRoute=%s", route->c_str());
  return {};
}

AccountingMessage DescribeMessage(std::string_view type, const MessageView& message) {
  AccountingMessage a;
  a.type = type;
  a.account = message.submitUser;
  a.recipient = message.recipient;
  a.submitAddress = message.submittedBy;
  a.sender = message.sender;
  a.binary = message.binary;
  a.pid = message.pid;
  a.dcs = message.dcs;
  a.udh = message.udh;
  a.content = message.data;
  // A receipt is requested when the kMsgReceiptRequested flag bit is set.
  a.receiptRequested = (message.flags & kMsgReceiptRequested) != 0;
  a.requestedRoute = message.smscRoute;
  return a;
}

uint32_t SMSAccountingPreAuth(const AccountingMessage& message, uint32_t messageCount, std::string* refusalText) {
  return PreAuth(message, messageCount, refusalText, true);
}

uint32_t SMSAccountingPreAuthList(const AccountingMessage& message, const std::vector<std::string>& recipients,
                                  uint32_t messageCount, std::string* refusalText) {
  AccountingMessage m = message;
  m.recipient.clear();
  // Example: recipients " 123" and "456" give To "123,456"; the joined text is built even when it
  // will be left out.
  for (size_t i = 0; i < recipients.size(); ++i) {
    std::string_view r = recipients[i];
    while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
    if (i > 0) m.recipient += ',';
    m.recipient += r.substr(0, kAccountingRecipientChars);
  }
  // With more than 100 recipients, the pre-authorisation goes without To.
  return PreAuth(m, messageCount, refusalText, recipients.size() <= kAccountingMaxListedRecipients);
}

uint32_t SMSAccountingPreAuthList(const AccountingMessage& message, StringList* recipients, uint32_t messageCount,
                                  std::string* refusalText) {
  std::vector<std::string> list;
  const int count = StringListCount(recipients);
  for (int i = 0; i < count; ++i) {
    const char* entry = StringListGet(recipients, i);
    // A null entry ends the list early, dropping the entries after it.
    if (entry == nullptr) break;
    list.emplace_back(entry);
  }
  return SMSAccountingPreAuthList(message, list, messageCount, refusalText);
}

void SMSAccountingCallback(const AccountingMessage& message, std::string* routeOut) {
  // Cleared first so every early return leaves it empty.
  if (routeOut != nullptr) routeOut->clear();
  const SmsAccountingSettings settings = GetSmsAccountingSettings();
  if (settings.url.empty()) return;
  const std::string url = BuildEventURLLimited(settings.url, message, kAccountingUrlChars);
  std::string response;
  if (!SendRequest(url, settings, "GetAccountingKeepAlive", response)) return;
  // Only an "SMSSend" event, in any case, reads a route back; the answers to other events are
  // ignored.
  if (routeOut != nullptr && TextEqualsNoCase(message.type, "SMSSend")) *routeOut = ParseRouteAnswer(response);
}

void SMSAccountingStatusCallback(const AccountingMessage& message, std::string_view statusText) {
  AccountingMessage m = message;
  // Only the first " -- " splits. Example: "Sent --  Link A" gives status "Sent" and link "Link
  // A"; without the separator, the whole text is the status and the link stays empty.
  const size_t at = statusText.find(" -- ");
  if (at == std::string_view::npos) {
    m.status.assign(statusText);
  } else {
    m.status.assign(statusText.substr(0, at));
    std::string_view link = statusText.substr(at + 4);
    while (!link.empty() && link.front() == ' ') link.remove_prefix(1);
    m.linkName.assign(link);
  }
  SMSAccountingCallback(m, nullptr);
}

// ---- The centre's form ------------------------------------------------------------------------

int CentreSMSAccountingPreAuth(std::string_view type, std::string_view account, std::string_view recipient,
                               uint32_t messageCount, std::string* refusalText) {
  if (refusalText != nullptr) refusalText->clear();
  const SmsAccountingSettings settings = GetSmsAccountingSettings();
  // With no URL, the message is accepted and the refusal text stays empty.
  if (settings.url.empty()) return 1;
  // Only the recipient and the submitting account are given, so besides PreAuth and Type the
  // request carries just From, To and MsgCount.
  const AccountingMessage m = DescribeMessage(type, {.recipient = recipient, .submitUser = account});
  const std::string url = BuildPreAuthURLLimited(settings.url, m, messageCount, kCentreUrlChars, true);
  std::string response;
  // This form uses its own pool tag and the shorter 1024-character limit.
  const bool ok = SendRequest(url, settings, "GetSmsAccountingKeepAlive", response);
  // Any SMPPErrorCode in the answer is ignored here; only a failed request or "PreAuth=Deny"
  // refuses.
  if (ok && FindStringNoCase(response, "PreAuth=Deny") == std::string_view::npos) return 1;
  if (refusalText != nullptr) *refusalText = kAccountingDefaultRefusal;
  return 0;
}

void CentreSMSAccountingCallback(std::string_view type, std::string_view account, std::string_view recipient,
                                 std::string_view messageId) {
  const SmsAccountingSettings settings = GetSmsAccountingSettings();
  if (settings.url.empty()) return;
  AccountingMessage m = DescribeMessage(type, {.recipient = recipient, .submitUser = account});
  m.messageId.assign(messageId);
  std::string response;
  // The answer is not read, and a failed request is not retried.
  SendRequest(BuildEventURLLimited(settings.url, m, kCentreUrlChars), settings, "GetSmsAccountingKeepAlive", response);
}
