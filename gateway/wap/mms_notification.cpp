// The multimedia notification and its push (see mms_notification.h).
#include "gateway/wap/mms_notification.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "codec/hex.h"
#include "codec/mms_fields.h"
#include "codec/mms_writer.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/mms_header_text.h"
#include "gateway/wap/mms_retrieval.h"
#include "shared/text/header_line.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kInvalidContent = "Invalid MMS Content";
// The size announced when headerMaxSize is 0 and nothing was fetched. With convertImages it also
// caps a fetched body of at least this size.
constexpr uint32_t kDefaultSize = 30000;
constexpr uint8_t kDefaultExpiry[] = {0x05, 0x81, 0x03, 0x09, 0x3A, 0x80};  // relative, 604,800 seconds
constexpr std::string_view kNoSubject = "(no subject)";
constexpr std::string_view kPushContentType = "application/vnd.wap.mms-message";
// The one-octet content type written in place of the text form when not in the Nokia 3510 mode.
constexpr uint8_t kPushContentTypeCode = 0xBE;
constexpr uint8_t kApplicationIdMMS[] = {0xAF, 0x84};  // X-Wap-Application-Id: the MMS user agent

// The value of a field as the header dump writes it ("" when it writes none).
std::string ValueText(std::span<const uint8_t> field) {
  const std::string line = MMSHeaderText(field);
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return {};
  // Example: "Subject: Hi\r\n" has its colon at 7 and length 13, so it takes substr(9, 2), which
  // is "Hi".
  return line.substr(colon + 2, line.size() - colon - 4);  // without ": " and CR LF
}

// Any octet of 0x80 or above selects UTF-8. Otherwise the result is 0.
uint32_t EncodingOf(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return mms::kCharsetUTF8;
  return 0;
}

// Writes each field both into the binary PDU and as a line of the caller's header text. A line
// goes in only when headerText is given and has no such header yet, so a line the client already
// wrote is kept.
class Notification {
 public:
  // The writer is bounded by kMaxNotificationPDU. Whether the result fit is checked once, at the
  // end of BuildMMSNotification.
  explicit Notification(const MMSNotificationInput& in) : in_(in), pdu_(kMaxNotificationPDU) {}

  // The field copied whole from the fetched message; false when it has none.
  bool Copy(uint8_t code, std::string_view label) {
    if (!in_.fetched) return false;
    const auto field = FindMMSHeaderField(*in_.fetched, code);
    if (field.empty()) return false;
    (void)pdu_.Octets(field);
    Line(label, ValueText(field));
    return true;
  }
  void Line(std::string_view label, std::string_view value) {
    if (in_.headerText != nullptr) AddHeaderIfMissing(*in_.headerText, std::string(label) + ": " + std::string(value));
  }
  mms::PDUWriter& pdu() { return pdu_; }

 private:
  // A reference to the input: a Notification must not outlive the MMSNotificationInput it was
  // built from.
  const MMSNotificationInput& in_;
  mms::PDUWriter pdu_;
};

MMSNotification Refused(std::string heading, std::string detail) {
  return {{}, MMSNotificationError{kInvalidContent, std::move(heading), std::move(detail)}};
}

}  // namespace

// Works in two modes. With a fetched message, which must be an m-retrieve-conf, fields are copied
// from it and its version is required. Without one, the fields are built from the input with
// version 1.0. Fields are written in this order: type, transaction ID, version, From, Subject,
// class, size, expiry, location.
MMSNotification BuildMMSNotification(const MMSNotificationInput& in) {
  const bool validating = in.fetched.has_value();
  if (validating && MMSMessageType(*in.fetched) != mms::kRetrieveConf)
    return Refused("Error: Invalid MMS Content", "MMS Message Type missing or invalid (should be m-retrieve-conf)");
  Notification n(in);
  (void)n.pdu().Token(kMMSMessageType, mms::kNotificationInd);
  n.Line("X-Mms-Message-Type", "m-notification-ind");

  if (!n.Copy(kMMSTransactionId, "X-Mms-Transaction-ID")) {
    char id[16];
    // With no transaction ID to copy, uniqueId is written as eight hex digits, for example 0x1A2B
    // gives "00001A2B".
    std::snprintf(id, sizeof id, "%08X", in.uniqueId);
    (void)n.pdu().Text(kMMSTransactionId, id);
    n.Line("X-Mms-Transaction-ID", id);
  }

  if (!validating) {
    (void)n.pdu().Token(kMMSVersion, mms::kVersion10);
    n.Line("X-Mms-MMS-Version", "1.0");
  } else if (!n.Copy(kMMSVersion, "X-Mms-MMS-Version")) {
    return Refused("Error: MMS Version header missing or invalid", "");
  }

  // A short notification carries neither From nor Subject.
  if (!in.shortNotification && !in.noSender) {
    if (in.from) {
      (void)n.pdu().From(false, EncodingOf(*in.from), *in.from);
      n.Line("From", *in.from);
    } else {
      (void)n.Copy(kMMSFrom, "From");
    }
  }
  if (!in.shortNotification && !in.noSubject) {
    if (in.subject) {
      (void)n.pdu().EncodedString(kMMSSubject, EncodingOf(*in.subject), *in.subject);
      n.Line("Subject", *in.subject);
    } else if (!n.Copy(kMMSSubject, "Subject")) {
      (void)n.pdu().Text(kMMSSubject, kNoSubject);
      if (in.headerText != nullptr && FindStringNoCase(*in.headerText, "m-notification-ind") != std::string::npos)
        n.Line("Subject", kNoSubject);
    }
  }

  // Class, size and expiry belong to a notification only: a header text may name another type.
  if (in.headerText == nullptr || FindStringNoCase(*in.headerText, "m-notification-ind") != std::string::npos) {
    if (!n.Copy(kMMSMessageClass, "X-Mms-Message-Class")) {
      (void)n.pdu().Token(kMMSMessageClass, 0x80);
      n.Line("X-Mms-Message-Class", "Personal");
    }
    // Example: a fetched body of 45000 bytes with headerMaxSize 0 and convertImages puts 30000 in
    // the PDU and 45000 in the line. With headerMaxSize 20000 the PDU gets 20000 and the line
    // still 45000. Without a fetched message both get headerMaxSize, or 30000 when it is 0.
    uint32_t size = in.headerMaxSize != 0 ? in.headerMaxSize : kDefaultSize;
    uint32_t lineSize = size;
    if (validating) {
      // The body size is clamped so it fits the 32-bit field.
      const auto body = static_cast<uint32_t>(std::min<size_t>(in.fetched->size(), UINT32_MAX));
      lineSize = body;
      size = body;
      if (in.headerMaxSize != 0) {
        size = std::min(body, in.headerMaxSize);
      } else if (in.convertImages && body >= kDefaultSize) {
        size = kDefaultSize;
      }
    }
    (void)n.pdu().LongInteger(kMMSMessageSize, size);
    n.Line("X-Mms-Message-Size", std::to_string(lineSize));
    if (!n.Copy(kMMSExpiry, "X-Mms-Expiry")) {
      (void)n.pdu().Field(kMMSExpiry, kDefaultExpiry);
      n.Line("X-Mms-Expiry", "604800");
    }
  }
  if (!in.url.empty()) {
    (void)n.pdu().Text(kMMSContentLocation, in.url);
    n.Line("X-Mms-Content-Location", in.url);
  }
  // An overlong notification is caught only here, after every field was written.
  if (!n.pdu().Fits())
    return Refused("Error: Invalid MMS Content",
                   "The notification would be longer than " + std::to_string(kMaxNotificationPDU) + " bytes");
  return {n.pdu().Take(), std::nullopt};
}

// Builds a WSP push of the form: transaction ID, PDU type 0x06, header length, content type,
// application ID, then the notification PDU, all written as uppercase hex.
std::string MMSNotificationPushText(uint8_t transactionId, std::span<const uint8_t> pdu, bool nokia3510Compatible) {
  std::vector<uint8_t> push = {transactionId, 0x06};
  if (nokia3510Compatible) {
    // The header length counts the content-type text plus one more octet, and the application ID:
    // 31 + 1 + 2 = 34. The short form gives 1 + 2 = 3.
    push.push_back(static_cast<uint8_t>(kPushContentType.size() + 1 + sizeof kApplicationIdMMS));
    mms::AppendTextString(kPushContentType, push);
  } else {
    push.push_back(1 + sizeof kApplicationIdMMS);
    push.push_back(kPushContentTypeCode);
  }
  push.insert(push.end(), std::begin(kApplicationIdMMS), std::end(kApplicationIdMMS));
  push.insert(push.end(), pdu.begin(), pdu.end());
  return UpperHex(push);
}
