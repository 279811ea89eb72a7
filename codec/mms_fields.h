// MMS numbers: the message types, the field table of the header dump (each
// field's code, label and value form with its tokens) and the values the
// gateway writes. Read by the header dump, the MMS routing and the centre.
#pragma once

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
  std::string_view label;
  Form form;
  Tokens tokens = {};
};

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

// Codes without a row (0x80, 0xA8, 0xAE, 0xB0, 0xB2, 0xC0 and above) are
// unknown fields: skipped, nothing written.
inline constexpr Field kFields[] = {
    {0x81, "Bcc", Form::Text},
    {0x82, "Cc", Form::Text},
    {0x83, "Content-location", Form::Text},
    {0x84, "Content-type", Form::ContentType},
    {0x85, "Date", Form::Date},
    {0x86, "Delivery-report", Form::Choice, kYesNo},
    {0x87, "Delivery-time", Form::Time},
    {0x88, "Expiry", Form::Time},
    {0x89, "From", Form::From},
    {0x8A, "Message-class", Form::Choice, kMessageClass},
    {0x8B, "Message-id", Form::Text},
    {0x8C, "Message-type", Form::Choice, kMessageType},
    {0x8D, "MMS-version", Form::Version},
    {0x8E, "Message-size", Form::LongInteger},
    {0x8F, "Priority", Form::Choice, kPriority},
    {0x90, "Read-reply", Form::Choice, kYesNo},
    {0x91, "Report-allowed", Form::Choice, kYesNo},
    {0x92, "Response-status", Form::ChoiceOrNumber, kResponseStatus},
    {0x93, "Response-text", Form::Text},
    {0x94, "Sender-visibility", Form::Choice, kSenderVisibility},
    {0x95, "Status", Form::ChoiceOrNumber, kStatus},
    {0x96, "Subject", Form::Subject},
    {0x97, "To", Form::Text},
    {0x98, "Transaction-id", Form::Text},
    {0x99, "X-Mms-Retrieve-Status", Form::ChoiceOrNumber, kRetrieveStatus},
    {0x9A, "X-Mms-Retrieve-Text", Form::TextOrEncoded},
    {0x9B, "X-Mms-Read-Status", Form::Choice, kReadStatus},
    {0x9C, "X-Mms-Reply-Charging", Form::Choice, kReplyCharging},
    {0x9D, "X-Mms-Reply-Charging-Deadline", Form::Time},
    {0x9E, "X-Mms-Reply-Charging-ID", Form::Text},
    {0x9F, "X-Mms-Reply-Charging-Size", Form::LongInteger},
    {0xA0, "X-Mms-Previously-Sent-By", Form::CountAndText},
    {0xA1, "X-Mms-Previously-Sent-Date", Form::CountAndDate},
    {0xA2, "X-Mms-Store", Form::Choice, kYesNo},
    {0xA3, "X-Mms-MM-State", Form::Choice, kMMState},
    {0xA4, "X-Mms-MM-Flags", Form::TokenAndText, kMMFlags},
    {0xA5, "X-Mms-Store-Status", Form::ChoiceOrNumber, kStoreStatus},
    {0xA6, "X-Mms-Store-Status-Text", Form::TextOrEncoded},
    {0xA7, "X-Mms-Stored", Form::Choice, kYesNo},
    {0xA9, "X-Mms-Totals", Form::Choice, kYesNo},
    {0xAA, "X-Mms-Mbox-Totals", Form::TokenAndNumber, kMboxTotals},
    {0xAB, "X-Mms-Quotas", Form::Choice, kYesNo},
    {0xAC, "X-Mms-Mbox-Quotas", Form::TokenAndNumber, kMboxQuotas},
    {0xAD, "X-Mms-Message-Count", Form::IntegerValue},
    {0xAF, "X-Mms-Start", Form::IntegerValue},
    {0xB1, "X-Mms-Distribution-Indicator", Form::Choice, kYesNo},
    {0xB3, "X-Mms-Limit", Form::IntegerValue},
    {0xB4, "X-Mms-Recommended-Retrieval-Mode", Form::Choice, kRetrievalMode},
    {0xB5, "X-Mms-Recommended-Retrieval-Mode", Form::TextOrEncoded},
    {0xB6, "X-Mms-Status-Text", Form::TextOrEncoded},
    {0xB7, "X-Mms-Applic-ID", Form::Text},
    {0xB8, "X-Mms-Reply-Applic-ID", Form::Text},
    {0xB9, "X-Mms-Aux-Applic-Info", Form::Text},
    {0xBA, "X-Mms-Content-Class", Form::ChoiceOrNumber, kContentClass},
    {0xBB, "X-Mms-DRM-Content", Form::Choice, kYesNo},
    {0xBC, "X-Mms-Adaptation-Allowed", Form::Choice, kYesNo},
    {0xBD, "X-Mms-Replace-ID", Form::Text},
    {0xBE, "X-Mms-Cancel-ID", Form::Text},
    {0xBF, "X-Mms-Cancel-Status", Form::Choice, kCancelStatus},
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
