// Reads and checks the parameters every web submission kind starts from
// (see submit_parameters.h): recipients, body and coding, sender, receipts,
// route, schedule, inbound routing, SMPP options and the continue link.
#include "gateway/web/submit_parameters.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/ucs2.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/encoding/code_pages.h"
#include "shared/encoding/unicode_check.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_parameters.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ReadSubmitParameters";
constexpr size_t kFlagSize = 1024;
constexpr size_t kBodySize = 8192;
constexpr const char* kBinaryDataMessage =
    "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only).";

std::string Parameter(const HttpServerRequest& request, std::string_view name, size_t size, bool* present = nullptr) {
  std::string value;
  const int found = GetRequestParameter(request, name, value, size);
  if (present != nullptr) *present = found != 0;
  return value;
}

// The first name that gives a non-empty value, else the last one's value.
std::string FirstOf(const HttpServerRequest& request, std::string_view first, std::string_view second, size_t size) {
  std::string value = Parameter(request, first, size);
  return value.empty() ? Parameter(request, second, size) : value;
}

bool Yes(const HttpServerRequest& request, std::string_view name) {
  return IsYes(Parameter(request, name, kFlagSize)) != 0;
}

uint16_t DecimalPort(std::string_view text) {
  return static_cast<uint16_t>(std::strtoul(std::string(text).c_str(), nullptr, 10));
}

// Skips non-digits, then reads up to width digits.
int NextNumber(std::string_view& text, size_t width) {
  while (!text.empty() && (text.front() < '0' || text.front() > '9')) text.remove_prefix(1);
  int value = 0;
  for (size_t i = 0; i < width && !text.empty() && text.front() >= '0' && text.front() <= '9'; ++i) {
    value = value * 10 + (text.front() - '0');
    text.remove_prefix(1);
  }
  return value;
}

void ReadSchedule(std::string_view text, SubmitParameters& p) {
  SubmitSchedule s;
  s.year = NextNumber(text, 4);
  s.month = NextNumber(text, 2);
  s.day = NextNumber(text, 2);
  s.hour = NextNumber(text, 2);
  s.minute = NextNumber(text, 2);
  p.schedule = s;
  p.scheduleText.clear();
  if (s.year != 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d", s.year, s.month, s.day, s.hour, s.minute);
    p.scheduleText = buffer;
  }
}

std::string ContinueUrl(std::string value) {
  if (value.empty()) return "javascript:history.back()";
  if (FindStringNoCase(value, "://") == std::string::npos && FindStringNoCase(value, "javascript:") == std::string::npos) {
    value = "http://" + value;
  }
  return value.substr(0, 1023);
}

std::string SMPPOptions(const HttpServerRequest& request) {
  std::string options;
  std::string name;
  for (int n = 1; GetRequestParameterName(request, "SMPPOption_", n, name, 500) != 0; ++n) {
    if (!options.empty()) options += "; ";
    options += name + "=" + Parameter(request, name, 1024);
  }
  return options.substr(0, 499);
}

// "yymmddhhmm" of a local time.
std::string ReceiptDate(int year, int month, int day, int hour, int minute) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%02d%02d", year % 100, month % 100, day % 100, hour % 100,
                minute % 100);
  return buffer;
}

// Check 1: a receipt for a message the links stored under "HTTP".
bool FindReceipt(SubmitParameters& p) {
  char localId[256] = {}, localUser[256] = {}, sender[256] = {}, recipient[256] = {}, submitTime[32] = {};
  if (SMSCMessageIdGet2("HTTP", p.receiptMessageId.c_str(), localId, localUser, sender, recipient, submitTime) == 0) {
    WriteDebugLogF(kTag, "Receipt Message id %s not found", p.receiptMessageId.c_str());
    return false;
  }
  WriteDebugLogF(kTag, "Receipt message id %s found for %s", localId, p.receiptMessageId.c_str());
  p.binary = false;
  p.pid = 0;
  p.dcs = 0;
  if (!p.receiptDelivered && !p.receiptFailed && !p.receiptIntransit) p.receiptDelivered = true;
  const SYSTEMTIME submitted = ParseTimeStamp(submitTime);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const char* status = p.receiptDelivered ? "DELIVRD" : p.receiptIntransit ? "ENROUTE" : "REJECTD";
  char body[512];
  std::snprintf(body, sizeof body, "id:%s sub:001 dlvrd:%03d submit date:%s done date:%s stat:%s err:%03X",
                localId[0] != '\0' ? localId : "unknown", p.receiptDelivered ? 1 : 0,
                ReceiptDate(submitted.wYear, submitted.wMonth, submitted.wDay, submitted.wHour, submitted.wMinute)
                    .c_str(),
                ReceiptDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min).c_str(),
                status, std::string_view(status) == "REJECTD" ? 999u : 0u);
  p.body = body;
  if (localId[0] != '\0') p.receiptMessageId = localId;
  // Written as RouteToLocalUser, without routing the message locally.
  p.localUser = std::string(localUser).substr(0, 99);
  if (sender[0] != '\0') p.sender = sender;
  p.recipients.clear();
  std::string suffix;
  ExpandDistributionLists("", recipient[0] != '\0' ? recipient : "unknown", p.recipients, suffix);
  return true;
}

// Check 6: a text given where octets are expected, behind a header, is
// encoded to fit behind it. False when the result is no hexadecimal body
// the queue file can carry.
bool EncodeBehindHeader(SubmitParameters& p) {
  std::string hex;
  if (UTF8StringRequiresUnicodeEncoding(p.body)) {
    p.dcs = (p.dcs <= 0x4F || p.dcs >= 0xC0) ? static_cast<uint8_t>(p.dcs | 0x08) : uint8_t{0x08};
    WriteDebugLog(kTag, "SMS message must be submitted with Unicode");
    WriteDebugLog(kTag, p.body.c_str());
    hex = UCS2Hex(UTF8ToUCS2(p.body));
  } else {
    hex = PackGSM7Hex(UTF8ToGSM(p.body, kGSMLengthLimit), static_cast<unsigned>(p.udh.size() / 2) % 7);
  }
  // Four digits a character do not always fit the body: refused, never cut.
  if (hex.size() >= kBodySize) return false;
  p.body = std::move(hex);
  return true;
}

bool Refuse(WebRequestContext& context, const std::string& message) {
  WriteDebugLog(kTag, message.c_str());
  SendInvalidParameter(context, message);
  return false;
}

}  // namespace

bool ReadSubmitParameters(WebRequestContext& context, SubmitParameters& p) {
  const HttpServerRequest& request = *context.request;
  p = SubmitParameters{};

  // 1. Recipients, lists of the account expanded.
  const size_t recipientSize = std::max<size_t>(request.Raw().size() + 1, 8192);
  std::string suffix;
  ExpandDistributionLists(context.account, FirstOf(request, "Phone", "PhoneNumber", recipientSize), p.recipients,
                          suffix);
  WriteDebugLogF("Debug", "%u recipient entries", static_cast<unsigned>(p.recipients.size()));
  p.recipientSuffix = suffix;
  if (!suffix.empty()) p.destinationPort = DecimalPort(suffix);

  // 2. The body; reading Data makes the message binary, even an empty one.
  // One character more than a body holds, to refuse rather than cut it.
  p.body = Parameter(request, "Text", kBodySize + 1);
  if (p.body.empty()) {
    p.body = Parameter(request, "Data", kBodySize + 1);
    p.binary = true;
  }
  // 3, 4.
  p.udh = Parameter(request, "UDH", 500);
  if (!p.udh.empty()) p.binary = true;
  p.pid = static_cast<uint8_t>(HexToInt(Parameter(request, "pid", kFlagSize).c_str()));
  p.dcs = static_cast<uint8_t>(HexToInt(Parameter(request, "dcs", kFlagSize).c_str()));
  // 5, 6. The sender, its port, and the account's forced senders.
  p.sender = Parameter(request, "Sender", 150);
  if (p.sender.find(':') != std::string::npos) {
    std::string port;
    p.sender = CleanPhoneNumber(p.sender, &port);
    p.sourcePort = DecimalPort(port);
  }
  if (!context.forcedSenders.empty() && InCommaList(p.sender.c_str(), context.forcedSenders.c_str()) == 0) {
    p.sender = context.forcedSenders.substr(0, context.forcedSenders.find(','));
  }
  // 7.
  p.validity = Parameter(request, "Validity", 50);
  p.serviceType = Parameter(request, "ServiceType", 100);
  p.billingInfo = Parameter(request, "BillingInfo", 100);
  p.route = Parameter(request, "SMSCRoute", 100);
  // 8 - 10. Receipts; the configured default only when neither name is given.
  p.replyRequested = Yes(request, "ReplyRequested");
  bool given = false;
  std::string receipt = Parameter(request, "Receipt", kFlagSize, &given);
  if (!given) receipt = Parameter(request, "ReceiptRequested", kFlagSize, &given);
  p.receiptRequested = given ? IsYes(receipt) != 0 : tarsk::ReceiptRequested();
  p.receiptDelivered = Yes(request, "ReceiptDelivered");
  p.receiptFailed = Yes(request, "ReceiptFailed");
  p.receiptIntransit = Yes(request, "ReceiptIntransit");
  // 11 - 13.
  p.receiptMessageId = Parameter(request, "ReceiptMessageId", 100);
  std::string inbound = Parameter(request, "InboundMessage", kFlagSize, &given);
  if (!given) inbound = Parameter(request, "InboundMsg", kFlagSize);
  if (IsYes(inbound) != 0) {
    p.localUser = "~SMSIN";
    p.localRouting = true;
  }
  std::string localUser = Parameter(request, "LocalUser", 100);
  if (!localUser.empty()) {
    p.localUser = localUser.substr(0, 99);
    p.localRouting = true;
  }
  // 14, 15. Ports make a 16-bit port header in place of any header given.
  if (uint16_t port = DecimalPort(Parameter(request, "SourcePort", kFlagSize))) p.sourcePort = port;
  if (uint16_t port = DecimalPort(Parameter(request, "DestPort", kFlagSize))) p.destinationPort = port;
  if (p.sourcePort != 0 || p.destinationPort != 0) {
    char header[16];
    std::snprintf(header, sizeof header, "060504%04X%04X", p.destinationPort, p.sourcePort);
    p.udh = header;
    p.binary = true;
  }
  // 16 - 19.
  ReadSchedule(Parameter(request, "DelayUntil", kFlagSize), p);
  p.viewOnly = !Parameter(request, "OTA_SUBMIT_VIEWXML", kFlagSize).empty();
  p.continueUrl = ContinueUrl(Parameter(request, "ContinueURL", kFlagSize));
  const std::string charset = Parameter(request, "charset", kFlagSize);
  if (!charset.empty() && !TextEqualsNoCase(charset, "utf-8")) {
    p.codePage = static_cast<int>(CharsetToCodePage(charset));
    if (p.codePage != 0) p.body = ConvertToUTF8(p.body, static_cast<unsigned>(p.codePage));
  }

  // The checks; the first that fails answers.
  if (!p.receiptMessageId.empty() && !FindReceipt(p)) {
    SendInvalidParameter(context, "ReceiptMessageId not found in our local database");
    return false;
  }
  if (p.recipients.empty() && !p.viewOnly) return Refuse(context, "Invalid format for telephone number.");
  if (!p.route.empty() && !IsConfiguredRoute(p.route)) {
    WriteDebugLog(kTag, ("Unknown smscRoute=" + p.route).c_str());
    std::string page = "Unknown smscRoute=@@Route@@";
    ReplaceAllXMLEscaped(page, "@@Route@@", p.route);  // the route as the client sent it, shown as text
    SendInvalidParameter(context, page);
    return false;
  }
  p.smppOptions = SMPPOptions(request);
  if (!IsHexText(p.udh)) return Refuse(context, "Invalid format for UDH (hexadecimal digit characters only).");
  if (p.binary && !IsHexText(p.body)) {
    if (p.udh.empty() || !EncodeBehindHeader(p)) return Refuse(context, kBinaryDataMessage);
  }
  // A queue file carries at most 8191 characters of body: refused, never cut.
  if (p.body.size() >= kBodySize) {
    return Refuse(context, "Invalid format for Text/Data parameter (at most 8191 characters).");
  }
  return true;
}
