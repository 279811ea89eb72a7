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
#include "codec/udh.h"
#include "gateway/web/submission_reply.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/encoding/code_pages.h"
#include "shared/encoding/unicode_check.h"
#include "shared/frame/trace_log.h"
#include "shared/http/form_rows.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ReadSubmitParameters";
constexpr size_t kBodySize = 8192;
constexpr const char* kBinaryDataMessage =
    "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only).";

// X(member, "Name", maxChars, Rule): the parameters every kind starts from.
// One character more of a body than a queue file holds, to refuse rather
// than cut it.
#define SUBMIT_PARAMETER_ROWS(X)                            \
  X(phone, "Phone", kWholeValue, Text)                      \
  X(phoneNumber, "PhoneNumber", kWholeValue, Text)          \
  X(text, "Text", kBodySize, Text)                          \
  X(data, "Data", kBodySize, Text)                          \
  X(udh, "UDH", 499, Text)                                  \
  X(pid, "pid", 1023, HexByte)                              \
  X(dcs, "dcs", 1023, HexByte)                              \
  X(sender, "Sender", 149, Text)                            \
  X(validity, "Validity", 49, Text)                         \
  X(serviceType, "ServiceType", 99, Text)                   \
  X(billingInfo, "BillingInfo", 99, Text)                   \
  X(route, "SMSCRoute", 99, Text)                           \
  X(replyRequested, "ReplyRequested", 1023, YesNo)          \
  X(receipt, "Receipt", 1023, Given)                        \
  X(receiptRequested, "ReceiptRequested", 1023, Given)      \
  X(receiptDelivered, "ReceiptDelivered", 1023, YesNo)      \
  X(receiptFailed, "ReceiptFailed", 1023, YesNo)            \
  X(receiptIntransit, "ReceiptIntransit", 1023, YesNo)      \
  X(receiptMessageId, "ReceiptMessageId", 99, Text)         \
  X(inboundMessage, "InboundMessage", 1023, Given)          \
  X(inboundMsg, "InboundMsg", 1023, Text)                   \
  X(localUser, "LocalUser", 99, Text)                       \
  X(sourcePort, "SourcePort", 1023, Port)                   \
  X(destPort, "DestPort", 1023, Port)                       \
  X(delayUntil, "DelayUntil", 1023, Text)                   \
  X(viewXML, "OTA_SUBMIT_VIEWXML", 1023, NonEmpty)          \
  X(continueUrl, "ContinueURL", 1023, Text)                 \
  X(charset, "charset", 1023, Text)                         \
  X(smppOptions, "SMPPOption_", 499, Prefixed)
FORM_ROWS(SubmitRows, SUBMIT_PARAMETER_ROWS);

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

// False for a text that names no minute: a schedule the gateway cannot read
// must not leave at once.
bool ReadSchedule(std::string_view text, SubmitParameters& p) {
  const bool given = text.find_first_not_of(" \t") != std::string_view::npos;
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
  if (!given) return true;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (s.year % 4 == 0 && s.year % 100 != 0) || s.year % 400 == 0;
  return s.year >= 1970 && s.month >= 1 && s.month <= 12 && s.day >= 1 &&
         s.day <= kDays[s.month - 1] - (s.month == 2 && !leap ? 1 : 0) && s.hour <= 23 && s.minute <= 59;
}

// The link of the reply page. A script or any scheme but http and https
// would run or open from the gateway's page: such a link goes back a page.
std::string ContinueUrl(std::string value) {
  if (value.empty()) return std::string(kHistoryBack);
  if (FindStringNoCase(value, "://") == std::string::npos && FindStringNoCase(value, "javascript:") == std::string::npos) {
    value = "http://" + value;
  }
  const size_t colon = value.find(':');
  const std::string_view scheme = std::string_view(value).substr(0, colon);
  if (!TextEqualsNoCase(scheme, "http") && !TextEqualsNoCase(scheme, "https")) {
    WriteDebugLogF(kTag, "ContinueURL of another scheme not linked: %s", value.c_str());
    return std::string(kHistoryBack);
  }
  return value.substr(0, 1023);
}

// The options' ExtraParms text, at most 499 characters.
std::string SMPPOptions(const std::vector<std::pair<std::string, std::string>>& given) {
  std::string options;
  for (const auto& [name, value] : given) {
    if (!options.empty()) options += "; ";
    options += name + "=" + value;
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

// Values the queue file would carry cut or wrapped: an octet given in more
// than two digits, a port outside 16 bits, a header whose length octet does
// not count what follows it. The refusal's text, or empty.
std::string Inconsistent(const SubmitRows& rows, const SubmitParameters& p) {
  if (!rows.pid) return "Invalid format for pid parameter (one octet: at most two hexadecimal digits).";
  if (!rows.dcs) return "Invalid format for dcs parameter (one octet: at most two hexadecimal digits).";
  if (!rows.sourcePort) return "Invalid format for SourcePort parameter (0 to 65535).";
  if (!rows.destPort) return "Invalid format for DestPort parameter (0 to 65535).";
  const std::vector<uint8_t> header = OctetsFromHex(p.udh);
  if (!p.udh.empty() && (p.udh.size() % 2 != 0 || udh::HeaderWithin(header) != header.size()))
    return "Invalid format for UDH (its first octet must count the octets that follow).";
  if (p.binary && p.body.size() % 2 != 0)
    return "Invalid format for Text/Data parameter when binary flag is set (whole octets: an even number of "
           "hexadecimal digits).";
  return {};
}

bool Refuse(WebRequestContext& context, const std::string& message) {
  WriteDebugLog(kTag, message.c_str());
  SendInvalidParameter(context, message);
  return false;
}

}  // namespace

bool ReadSubmitParameters(WebRequestContext& context, SubmitParameters& p) {
  const SubmitRows rows = SubmitRows::Read(context.form());
  p = SubmitParameters{};

  // 1. Recipients, lists of the account expanded.
  std::string suffix;
  std::vector<std::string> strays;
  ExpandDistributionLists(context.account, rows.phone.empty() ? rows.phoneNumber : rows.phone, p.recipients, suffix,
                          &strays);
  WriteDebugLogF("Debug", "%u recipient entries", static_cast<unsigned>(p.recipients.size()));
  p.recipientSuffix = suffix;
  if (!suffix.empty()) p.destinationPort = DecimalPort(suffix);

  // 2. The body; reading Data makes the message binary, even an empty one.
  // One character more than a body holds, to refuse rather than cut it.
  p.body = rows.text;
  if (p.body.empty()) {
    p.body = rows.data;
    p.binary = true;
  }
  // 3, 4.
  p.udh = rows.udh;
  if (!p.udh.empty()) p.binary = true;
  p.pid = rows.pid.value_or(0);
  p.dcs = rows.dcs.value_or(0);
  // 5, 6. The sender, its port, and the account's forced senders.
  p.sender = rows.sender;
  if (p.sender.find(':') != std::string::npos) {
    std::string port;
    p.sender = CleanPhoneNumber(p.sender, &port);
    p.sourcePort = DecimalPort(port);
  }
  if (!context.forcedSenders.empty() && InCommaList(p.sender.c_str(), context.forcedSenders.c_str()) == 0) {
    p.sender = context.forcedSenders.substr(0, context.forcedSenders.find(','));
  }
  // 7.
  p.validity = rows.validity;
  p.serviceType = rows.serviceType;
  p.billingInfo = rows.billingInfo;
  p.route = rows.route;
  // 8 - 10. Receipts; the configured default only when neither name is given.
  p.replyRequested = rows.replyRequested;
  const GivenValue& receipt = rows.receipt.present ? rows.receipt : rows.receiptRequested;
  p.receiptRequested = receipt.present ? IsYes(receipt.value) != 0 : tarsk::ReceiptRequested();
  p.receiptDelivered = rows.receiptDelivered;
  p.receiptFailed = rows.receiptFailed;
  p.receiptIntransit = rows.receiptIntransit;
  // 11 - 13.
  p.receiptMessageId = rows.receiptMessageId;
  if (IsYes(rows.inboundMessage.present ? rows.inboundMessage.value : rows.inboundMsg) != 0) {
    p.localUser = "~SMSIN";
    p.localRouting = true;
  }
  if (!rows.localUser.empty()) {
    p.localUser = rows.localUser;
    p.localRouting = true;
  }
  // 14, 15. Ports make a 16-bit port header in place of any header given.
  if (rows.sourcePort.value_or(0) != 0) p.sourcePort = *rows.sourcePort;
  if (rows.destPort.value_or(0) != 0) p.destinationPort = *rows.destPort;
  if (p.sourcePort != 0 || p.destinationPort != 0) {
    char header[16];
    std::snprintf(header, sizeof header, "060504%04X%04X", p.destinationPort, p.sourcePort);
    p.udh = header;
    p.binary = true;
  }
  // 16 - 19.
  const bool scheduleRead = ReadSchedule(rows.delayUntil, p);
  p.viewOnly = rows.viewXML;
  p.continueUrl = ContinueUrl(rows.continueUrl);
  if (!rows.charset.empty() && !TextEqualsNoCase(rows.charset, "utf-8")) {
    p.codePage = static_cast<int>(CharsetToCodePage(rows.charset));
    if (p.codePage != 0) p.body = ConvertToUTF8(p.body, static_cast<unsigned>(p.codePage));
  }

  // The checks; the first that fails answers.
  if (!p.receiptMessageId.empty() && !FindReceipt(p)) {
    SendInvalidParameter(context, "ReceiptMessageId not found in our local database");
    return false;
  }
  if ((p.recipients.empty() && !p.viewOnly) || !strays.empty()) {
    if (!strays.empty()) WriteDebugLogF(kTag, "Recipient %s names no list and is no number", strays[0].c_str());
    return Refuse(context, "Invalid format for telephone number.");
  }
  if (!p.route.empty() && !IsConfiguredRoute(p.route)) {
    WriteDebugLog(kTag, ("Unknown smscRoute=" + p.route).c_str());
    SendInvalidParameter(context, "Unknown smscRoute=" + p.route);  // the route as the client sent it, shown as text
    return false;
  }
  if (!scheduleRead) return Refuse(context, "Invalid format for DelayUntil parameter (yyyy-mm-dd hh:mm).");
  p.smppOptions = SMPPOptions(rows.smppOptions);
  if (!IsHexText(p.udh)) return Refuse(context, "Invalid format for UDH (hexadecimal digit characters only).");
  if (p.binary && !IsHexText(p.body)) {
    if (p.udh.empty() || !EncodeBehindHeader(p)) return Refuse(context, kBinaryDataMessage);
  }
  if (const std::string problem = Inconsistent(rows, p); !problem.empty()) return Refuse(context, problem);
  // A queue file carries at most 8191 characters of body: refused, never cut.
  if (p.body.size() >= kBodySize) {
    return Refuse(context, "Invalid format for Text/Data parameter (at most 8191 characters).");
  }
  return true;
}
