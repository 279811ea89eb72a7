// MMS numbers: the message types, the one table of the header fields (each
// field's code, its spellings, value form with its tokens, maximum and
// version; the enum MMSHeaderField is made from it) and the values the
// gateway writes. Read by the message model, the MMS routing and the centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mms {

// name, octet, text
#define TARSK_MMS_MESSAGE_TYPES(X)                                                                          \
  X(SendReq, 0x80, "m-send-req") X(SendConf, 0x81, "m-send-conf") X(NotificationInd, 0x82, "m-notification-ind") \
  X(NotifyRespInd, 0x83, "m-notifyresp-ind") X(RetrieveConf, 0x84, "m-retrieve-conf")                         \
  X(AcknowledgeInd, 0x85, "m-acknowledge-ind") X(DeliveryInd, 0x86, "m-delivery-ind")                         \
  X(ReadRecInd, 0x87, "m-read-rec-ind") X(ReadOrigInd, 0x88, "m-read-orig-ind")                               \
  X(ForwardReq, 0x89, "m-forward-req") X(ForwardConf, 0x8A, "m-forward-conf")                                 \
  X(MboxStoreReq, 0x8B, "m-mbox-store-req") X(MboxStoreConf, 0x8C, "m-mbox-store-conf")                       \
  X(MboxViewReq, 0x8D, "m-mbox-view-req") X(MboxViewConf, 0x8E, "m-mbox-view-conf")                           \
  X(MboxUploadReq, 0x8F, "m-mbox-upload-req") X(MboxUploadConf, 0x90, "m-mbox-upload-conf")                   \
  X(MboxDeleteReq, 0x91, "m-mbox-delete-req") X(MboxDeleteConf, 0x92, "m-mbox-delete-conf")                   \
  X(MboxDescr, 0x93, "m-mbox-descr")

enum MessageType : uint8_t {
#define TARSK_MMS_TYPE_ENUM(name, octet, text) k##name = octet,
  TARSK_MMS_MESSAGE_TYPES(TARSK_MMS_TYPE_ENUM)
#undef TARSK_MMS_TYPE_ENUM
};

// Values the gateway writes.
inline constexpr uint8_t kYes = 0x80;
inline constexpr uint8_t kNo = 0x81;
inline constexpr uint8_t kAddressPresent = 0x80;  // From: the address follows
inline constexpr uint8_t kInsertAddress = 0x81;   // From: the centre puts the sender's address in
inline constexpr uint8_t kAbsoluteTime = 0x80;    // Delivery-Time, Expiry, ...: a date follows
inline constexpr uint8_t kRelativeTime = 0x81;    // ...: seconds from now follow
inline constexpr uint8_t kVersion10 = 0x90;       // MMS-Version 1.0
inline constexpr uint8_t kQuote = 0x7F;           // before a text whose first octet is 0x80 or above
inline constexpr uint32_t kCharsetUTF8 = 106;

struct Token {
  uint8_t octet;
  std::string_view name;
};
using Tokens = std::span<const Token>;

enum class Form {
  Text,            // a text; other forms nothing
  TextOrEncoded,   // a text, or a charset-tagged text as an encoded word
  Subject,         // as TextOrEncoded, but a utf-8 text as its bytes
  Date,            // Long-integer seconds
  Choice,          // one of the tokens; other values nothing
  ChoiceOrNumber,  // one of the tokens, else the octet in decimal
  Time,            // length, 0x80 and a date, or 0x81 and seconds
  From,            // length, 0x80 and an address, or 0x81
  Version,         // short integer major.minor (minor 15 left out)
  LongInteger,     // Long-integer in decimal
  IntegerValue,    // Integer-value in decimal
  CountAndText,    // length, count, address
  CountAndDate,    // length, count, date
  TokenAndText,    // length, one of the tokens, text
  TokenAndNumber,  // length, one of the tokens, Integer-value
  ContentType,
};

struct Field {
  uint8_t code;
  std::string_view label;  // the gateway's header files
  Form form;
  Tokens tokens = {};
  std::string_view name = {};  // the encapsulation's
  size_t most = 0;             // value octets at most
  uint8_t minor = 0;           // MMS 1.minor brought it
};

inline constexpr Tokens kNoTokens = {};
inline constexpr Token kYesNo[] = {{0x80, "Yes"}, {0x81, "No"}};
inline constexpr Token kMessageClass[] = {{0x80, "Personal"}, {0x81, "Advertisement"}, {0x82, "Informational"},
                                   {0x83, "Auto"}};
inline constexpr Token kMessageType[] = {
#define TARSK_MMS_TYPE_TOKEN(name, octet, text) {octet, text},
    TARSK_MMS_MESSAGE_TYPES(TARSK_MMS_TYPE_TOKEN)
#undef TARSK_MMS_TYPE_TOKEN
};
inline constexpr Token kPriority[] = {{0x80, "low"}, {0x81, "normal"}, {0x82, "high"}};
inline constexpr Token kResponseStatus[] = {
    {0x80, "Ok"},
    {0x81, "Error-unspecified"},
    {0x82, "Error-service-denied"},
    {0x83, "Error-message-format-corrupt"},
    {0x84, "Error-sending-address-unresolved"},
    {0x85, "Error-message-not-found"},
    {0x86, "Error-network-problem"},
    {0x87, "Error-content-not-accepted"},
    {0x88, "Error-unsupported-message"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-sending-address-unresolved"},
    {0xC2, "Error-transient-message-not-found"},
    {0xC3, "Error-transient-network-problem"},
    {0xC4, "Error-transient-partial-success"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-sending-address-unresolved"},
    {0xE4, "Error-permanent-message-not-found"},
    {0xE5, "Error-permanent-content-not-accepted"},
    {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
    {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
    {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
    {0xE9, "Error-permanent-reply-charging-not-supported"},
    {0xEA, "Error-permanent-address-hiding-not-supported"},
};
inline constexpr Token kSenderVisibility[] = {{0x80, "Hide"}, {0x81, "Show"}};
inline constexpr Token kStatus[] = {{0x80, "Expired"},      {0x81, "Retrieved"},     {0x82, "Rejected"},
                             {0x83, "Deferred"},     {0x84, "Unrecognised"},  {0x85, "Indeterminate"},
                             {0x86, "Forwarded"},    {0x87, "Unreachable"}};
inline constexpr Token kRetrieveStatus[] = {
    {0x80, "Ok"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-message-not-found"},
    {0xC2, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-not-found"},
    {0xE3, "Error-permanent-content-unsupported"},
};
inline constexpr Token kReadStatus[] = {{0x80, "Read"}, {0x81, "Deleted"}};
inline constexpr Token kReplyCharging[] = {{0x80, "Requested"}, {0x81, "Requested-text"}, {0x82, "Accepted"},
                                    {0x83, "Accepted-text"}};
inline constexpr Token kMMState[] = {{0x80, "Draft"}, {0x81, "Sent"}, {0x82, "New"}, {0x83, "Retrieved"},
                              {0x84, "Forwarded"}};
inline constexpr Token kMMFlags[] = {{0x80, "Add-token"}, {0x81, "Remove-token"}, {0x82, "Filter-token"}};
inline constexpr Token kStoreStatus[] = {
    {0x80, "Success"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-message-not-found"},
    {0xE4, "Error-permanent-mmbox-full"},
};
inline constexpr Token kMboxTotals[] = {{0x80, "Message-total-token"}, {0x81, "Size-total-token"}};
inline constexpr Token kMboxQuotas[] = {{0x80, "Message-quota-token"}, {0x81, "Size-quota-token"}};
inline constexpr Token kRetrievalMode[] = {{0x80, "Manual"}};
inline constexpr Token kContentClass[] = {{0x80, "text"},        {0x81, "image-basic"},   {0x82, "image-rich"},
                                   {0x83, "video-basic"}, {0x84, "video-rich"},    {0x85, "megapixel"},
                                   {0x86, "content-basic"}, {0x87, "content-rich"}};
inline constexpr Token kCancelStatus[] = {{0x80, "Cancel Request Successfully received"},
                                   {0x81, "Cancel Request corrupted"}};

// The header fields: X(name, code, label, encapsulation name, form, tokens,
// most value octets, the minor version (of 1.x) that brought the field).
// The label is how the gateway's header files have always spelled a field
// (the short forms of 0x83-0x98); the encapsulation name is the standard one,
// which the notification's text lines and the centre's files use. Codes
// without a row (0x80, 0xA8, 0xAE, 0xB0, 0xB2, 0xC0 and above) are unknown
// fields: kept as they are, never written as text.
#define TARSK_MMS_FIELDS(X) \
  X(Bcc, 0x81, "Bcc", "Bcc", Text, kNoTokens, 4096, 0) \
  X(Cc, 0x82, "Cc", "Cc", Text, kNoTokens, 4096, 0) \
  X(ContentLocation, 0x83, "Content-location", "X-Mms-Content-Location", Text, kNoTokens, 4096, 0) \
  X(ContentType, 0x84, "Content-type", "Content-Type", ContentType, kNoTokens, 8192, 0) \
  X(Date, 0x85, "Date", "Date", Date, kNoTokens, 9, 0) \
  X(DeliveryReport, 0x86, "Delivery-report", "X-Mms-Delivery-Report", Choice, kYesNo, 255, 0) \
  X(DeliveryTime, 0x87, "Delivery-time", "X-Mms-Delivery-Time", Time, kNoTokens, 16, 0) \
  X(Expiry, 0x88, "Expiry", "X-Mms-Expiry", Time, kNoTokens, 16, 0) \
  X(From, 0x89, "From", "From", From, kNoTokens, 4096, 0) \
  X(MessageClass, 0x8A, "Message-class", "X-Mms-Message-Class", Choice, kMessageClass, 255, 0) \
  X(MessageId, 0x8B, "Message-id", "Message-ID", Text, kNoTokens, 4096, 0) \
  X(MessageType, 0x8C, "Message-type", "X-Mms-Message-Type", Choice, kMessageType, 255, 0) \
  X(Version, 0x8D, "MMS-version", "X-Mms-MMS-Version", Version, kNoTokens, 255, 0) \
  X(MessageSize, 0x8E, "Message-size", "X-Mms-Message-Size", LongInteger, kNoTokens, 9, 0) \
  X(Priority, 0x8F, "Priority", "X-Mms-Priority", Choice, kPriority, 255, 0) \
  X(ReadReport, 0x90, "Read-reply", "X-Mms-Read-Reply", Choice, kYesNo, 255, 0) \
  X(ReportAllowed, 0x91, "Report-allowed", "X-Mms-Report-Allowed", Choice, kYesNo, 255, 0) \
  X(ResponseStatus, 0x92, "Response-status", "X-Mms-Response-Status", ChoiceOrNumber, kResponseStatus, 255, 0) \
  X(ResponseText, 0x93, "Response-text", "X-Mms-Response-Text", Text, kNoTokens, 4096, 0) \
  X(SenderVisibility, 0x94, "Sender-visibility", "X-Mms-Sender-Visibility", Choice, kSenderVisibility, 255, 0) \
  X(Status, 0x95, "Status", "X-Mms-Status", ChoiceOrNumber, kStatus, 255, 0) \
  X(Subject, 0x96, "Subject", "Subject", Subject, kNoTokens, 4096, 0) \
  X(To, 0x97, "To", "To", Text, kNoTokens, 4096, 0) \
  X(TransactionId, 0x98, "Transaction-id", "X-Mms-Transaction-ID", Text, kNoTokens, 4096, 0) \
  X(RetrieveStatus, 0x99, "X-Mms-Retrieve-Status", "X-Mms-Retrieve-Status", ChoiceOrNumber, kRetrieveStatus, 255, 1) \
  X(RetrieveText, 0x9A, "X-Mms-Retrieve-Text", "X-Mms-Retrieve-Text", TextOrEncoded, kNoTokens, 4096, 1) \
  X(ReadStatus, 0x9B, "X-Mms-Read-Status", "X-Mms-Read-Status", Choice, kReadStatus, 255, 1) \
  X(ReplyCharging, 0x9C, "X-Mms-Reply-Charging", "X-Mms-Reply-Charging", Choice, kReplyCharging, 255, 1) \
  X(ReplyChargingDeadline, 0x9D, "X-Mms-Reply-Charging-Deadline", "X-Mms-Reply-Charging-Deadline", Time, kNoTokens, 16, 1) \
  X(ReplyChargingId, 0x9E, "X-Mms-Reply-Charging-ID", "X-Mms-Reply-Charging-ID", Text, kNoTokens, 4096, 1) \
  X(ReplyChargingSize, 0x9F, "X-Mms-Reply-Charging-Size", "X-Mms-Reply-Charging-Size", LongInteger, kNoTokens, 9, 1) \
  X(PreviouslySentBy, 0xA0, "X-Mms-Previously-Sent-By", "X-Mms-Previously-Sent-By", CountAndText, kNoTokens, 4096, 1) \
  X(PreviouslySentDate, 0xA1, "X-Mms-Previously-Sent-Date", "X-Mms-Previously-Sent-Date", CountAndDate, kNoTokens, 4096, 1) \
  X(Store, 0xA2, "X-Mms-Store", "X-Mms-Store", Choice, kYesNo, 255, 2) \
  X(MMState, 0xA3, "X-Mms-MM-State", "X-Mms-MM-State", Choice, kMMState, 255, 2) \
  X(MMFlags, 0xA4, "X-Mms-MM-Flags", "X-Mms-MM-Flags", TokenAndText, kMMFlags, 4096, 2) \
  X(StoreStatus, 0xA5, "X-Mms-Store-Status", "X-Mms-Store-Status", ChoiceOrNumber, kStoreStatus, 255, 2) \
  X(StoreStatusText, 0xA6, "X-Mms-Store-Status-Text", "X-Mms-Store-Status-Text", TextOrEncoded, kNoTokens, 4096, 2) \
  X(Stored, 0xA7, "X-Mms-Stored", "X-Mms-Stored", Choice, kYesNo, 255, 2) \
  X(Totals, 0xA9, "X-Mms-Totals", "X-Mms-Totals", Choice, kYesNo, 255, 2) \
  X(MboxTotals, 0xAA, "X-Mms-Mbox-Totals", "X-Mms-Mbox-Totals", TokenAndNumber, kMboxTotals, 4096, 2) \
  X(Quotas, 0xAB, "X-Mms-Quotas", "X-Mms-Quotas", Choice, kYesNo, 255, 2) \
  X(MboxQuotas, 0xAC, "X-Mms-Mbox-Quotas", "X-Mms-Mbox-Quotas", TokenAndNumber, kMboxQuotas, 4096, 2) \
  X(MessageCount, 0xAD, "X-Mms-Message-Count", "X-Mms-Message-Count", IntegerValue, kNoTokens, 9, 2) \
  X(Start, 0xAF, "X-Mms-Start", "X-Mms-Start", IntegerValue, kNoTokens, 9, 2) \
  X(DistributionIndicator, 0xB1, "X-Mms-Distribution-Indicator", "X-Mms-Distribution-Indicator", Choice, kYesNo, 255, 2) \
  X(Limit, 0xB3, "X-Mms-Limit", "X-Mms-Limit", IntegerValue, kNoTokens, 9, 2) \
  X(RecommendedRetrievalMode, 0xB4, "X-Mms-Recommended-Retrieval-Mode", "X-Mms-Recommended-Retrieval-Mode", Choice, kRetrievalMode, 255, 2) \
  X(RecommendedRetrievalModeText, 0xB5, "X-Mms-Recommended-Retrieval-Mode", "X-Mms-Recommended-Retrieval-Mode", TextOrEncoded, kNoTokens, 4096, 2) \
  X(StatusText, 0xB6, "X-Mms-Status-Text", "X-Mms-Status-Text", TextOrEncoded, kNoTokens, 4096, 2) \
  X(ApplicId, 0xB7, "X-Mms-Applic-ID", "X-Mms-Applic-ID", Text, kNoTokens, 4096, 3) \
  X(ReplyApplicId, 0xB8, "X-Mms-Reply-Applic-ID", "X-Mms-Reply-Applic-ID", Text, kNoTokens, 4096, 3) \
  X(AuxApplicInfo, 0xB9, "X-Mms-Aux-Applic-Info", "X-Mms-Aux-Applic-Info", Text, kNoTokens, 4096, 3) \
  X(ContentClass, 0xBA, "X-Mms-Content-Class", "X-Mms-Content-Class", ChoiceOrNumber, kContentClass, 255, 3) \
  X(DrmContent, 0xBB, "X-Mms-DRM-Content", "X-Mms-DRM-Content", Choice, kYesNo, 255, 3) \
  X(AdaptationAllowed, 0xBC, "X-Mms-Adaptation-Allowed", "X-Mms-Adaptation-Allowed", Choice, kYesNo, 255, 3) \
  X(ReplaceId, 0xBD, "X-Mms-Replace-ID", "X-Mms-Replace-ID", Text, kNoTokens, 4096, 3) \
  X(CancelId, 0xBE, "X-Mms-Cancel-ID", "X-Mms-Cancel-ID", Text, kNoTokens, 4096, 3) \
  X(CancelStatus, 0xBF, "X-Mms-Cancel-Status", "X-Mms-Cancel-Status", Choice, kCancelStatus, 255, 3)

}  // namespace mms

// The field codes (0x80 | assigned number) by name: kMMSBcc, kMMSTo, ...
enum MMSHeaderField : uint8_t {
#define TARSK_MMS_FIELD_ENUM(name, code, label, standard, form, tokens, most, minor) kMMS##name = code,
  TARSK_MMS_FIELDS(TARSK_MMS_FIELD_ENUM)
#undef TARSK_MMS_FIELD_ENUM
};

namespace mms {

inline constexpr Field kFields[] = {
#define TARSK_MMS_FIELD_ROW(name, code, label, standard, form, tokens, most, minor) \
  {code, label, Form::form, tokens, standard, most, minor},
    TARSK_MMS_FIELDS(TARSK_MMS_FIELD_ROW)
#undef TARSK_MMS_FIELD_ROW
};

inline const Field* FindField(uint8_t code) {
  for (const Field& f : kFields)
    if (f.code == code) return &f;
  return nullptr;
}

inline const Token* FindToken(Tokens tokens, uint8_t octet) {
  for (const Token& t : tokens)
    if (t.octet == octet) return &t;
  return nullptr;
}

}  // namespace mms
