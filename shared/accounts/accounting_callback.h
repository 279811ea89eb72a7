// Accounting callbacks of the text-message family: an HTTP GET to the
// operator's SMSAccountingURL that may refuse a message before it is accepted
// (pre-authorisation) or is told that a message was queued, sent or received
// (events), over connections kept in the accounting keep-alive pool. Used by
// the web and SMPP intake, the link threads and the centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/queue/queue_file.h"

struct StringList;

// What the requests use: the [TARSK] keys as the process's start settings
// hold them (shared/settings/tarsk_settings.h), and how long an answer is awaited.
struct SmsAccountingSettings {
  std::string url;     // SMSAccountingURL (at most 499 characters); empty: no requests
  bool keepAlive;      // AccountingKeepAlive
  bool extended;       // AccountingExtended: callers also send "SMSOut" and "SMSIN"
  int timeoutSeconds;  // 20 unless a test shortened it
};
SmsAccountingSettings GetSmsAccountingSettings();
void SetSmsAccountingTimeoutForTests(int seconds);

// The refusal code when the answer names none, and the limits of the parts.
constexpr uint32_t kAccountingDenyCode = 88;
constexpr size_t kAccountingUrlChars = 16383;
constexpr size_t kAccountingContentChars = 16383;
constexpr size_t kAccountingAnswerChars = 100;
constexpr size_t kAccountingRecipientChars = 499;
constexpr size_t kAccountingMaxListedRecipients = 100;
inline constexpr const char* kAccountingDefaultRefusal = "Quota exceeded for account";

// A message as the requests describe it. Empty texts and false flags are
// left out of the request.
struct AccountingMessage {
  std::string type;               // "SMSSend", "SMSOut", "SMSIN"
  std::string account;            // From
  std::string recipient;          // To
  std::string submitAddress;      // SubmitIP: client address or submitter
  std::string sender;
  bool binary = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string udh;                // hexadecimal text
  std::string content;            // hexadecimal for binary content, else text
  bool receiptRequested = false;
  std::string requestedRoute;     // SMSCRoute the submitter asked for
  // Events only.
  std::string messageId;          // the queue file name
  std::string smscMessageId;
  std::string smscReceiptMessageId;
  std::string smscReceiptMessageIdOrig;
  std::string linkName;
  std::string status;
};

// What the requests say of a message, from its fields: From is its account
// (SubmitUser), To its recipient, SubmitIP its submitter's address, the route
// the one it asks for, and a receipt counts as requested for flag 0x02. The
// event's own fields (message and SMSC ids, link, status) are left empty.
AccountingMessage DescribeMessage(std::string_view type, const MessageView& message);

// The request URLs (the base, then "&" or "?", then the parameters in their
// fixed order), cut at 16383 characters.
std::string BuildPreAuthURL(std::string_view base, const AccountingMessage& message, uint32_t messageCount);
std::string BuildAccountingEventURL(std::string_view base, const AccountingMessage& message);

// Reading the answers (the whole response, headers included, names without
// regard to case). Pre-authorisation: 0 to accept, else the refusal code
// with refusalText filled.
uint32_t ParsePreAuthAnswer(std::string_view response, std::string& refusalText);
// "SMSSend" event: the route the answer names, when it names a configured
// link or a link's RouteName; else empty (an unknown route is traced).
std::string ParseRouteAnswer(std::string_view response);
// True when route is one of [TARSK] Modem1, Modem2 ... (up to the first empty
// one) or the RouteName of such a link's section, without regard to case.
bool IsConfiguredRoute(std::string_view route);

// 0 when the message may be accepted (also when no URL is set); else the
// refusal code (an SMPP command status, 88 when the answer gives none or the
// request failed) with the refusal text (empty when the request failed).
[[nodiscard]] uint32_t SMSAccountingPreAuth(const AccountingMessage& message, uint32_t messageCount,
                                            std::string* refusalText);
// The same for a list of recipients: each without its leading blanks and cut
// at 499 characters, joined with ","; with more than 100 the To parameter is
// left out (message.recipient is not used).
[[nodiscard]] uint32_t SMSAccountingPreAuthList(const AccountingMessage& message,
                                                const std::vector<std::string>& recipients, uint32_t messageCount,
                                                std::string* refusalText);
[[nodiscard]] uint32_t SMSAccountingPreAuthList(const AccountingMessage& message, StringList* recipients,
                                                uint32_t messageCount, std::string* refusalText);
// Sends the event. For "SMSSend" with routeOut given, routeOut receives the
// route the answer chose (empty otherwise). A failed request is lost.
void SMSAccountingCallback(const AccountingMessage& message, std::string* routeOut = nullptr);
// Splits statusText at its first " -- ": the part before is the status, the
// part after (blanks skipped) the link name; then SMSAccountingCallback.
void SMSAccountingStatusCallback(const AccountingMessage& message, std::string_view statusText);

// The centre's text-family requests for gateway accounts that send through
// it: only From, To and MsgCount or MessageID. 1 to accept, 0 refused with
// "Quota exceeded for account" (the request failed or the answer holds
// "PreAuth=Deny").
[[nodiscard]] int CentreSMSAccountingPreAuth(std::string_view type, std::string_view account,
                                             std::string_view recipient, uint32_t messageCount,
                                             std::string* refusalText);
void CentreSMSAccountingCallback(std::string_view type, std::string_view account, std::string_view recipient,
                                 std::string_view messageId);
