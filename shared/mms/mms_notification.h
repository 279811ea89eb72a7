// The m-notification-ind that announces a multimedia message lying on a web
// server, with the text lines of the same fields for a header text the
// compiler turns into the notification instead, and the WAP push message
// that carries it. Used by the gateway's multimedia notification request and
// the centre's delivery engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <span>
#include <string>
#include <vector>

namespace mms {
struct MmsMessage;
}

inline constexpr size_t kMaxNotificationPDU = 2048;

struct MMSNotificationInput {
  std::string url;                                     // the message's URL; empty: no Content-Location
  std::optional<std::span<const uint8_t>> fetched;     // the message, when it was fetched to validate it
  std::optional<std::string> from;                     // MMSFROM, when given
  std::optional<std::string> subject;                  // MMSSUBJECT, when given
  std::string* headerText = nullptr;                   // MMSNotificationHeaders, when given: lines are added
  uint32_t uniqueId = 0;                               // the transaction id when none is copied
  bool shortNotification = false;                      // [PAVO] ShortMMSNotification
  bool noSubject = false;                              // [PAVO] MmsNotificationNoSubject
  bool noSender = false;                               // [PAVO] MmsNotificationNoSender
  uint32_t headerMaxSize = 0;                          // [PAVO] MMSNotificationHeaderMaxSize, 0 when not set
  bool convertImages = false;                          // [PAVO] ConvertImages
};

// The error page of a notification that cannot be built.
struct MMSNotificationError {
  std::string title, heading, detail;
};

struct MMSNotification {
  std::vector<uint8_t> pdu;                  // empty when error is set
  std::optional<MMSNotificationError> error;
};

// Builds the notification field by field, copying Transaction-ID, MMS-Version,
// From, Subject, Message-Class and Expiry from the fetched message where the
// rules say, within kMaxNotificationPDU octets: a notification that would
// not fit is refused ("Invalid MMS Content"), never cut.
MMSNotification BuildMMSNotification(const MMSNotificationInput& input);

// The centre's notification of one MMS version (0x90 to 0x93) for a stored
// message: the fields of that version in their order, copied from the
// submitted PDU where it has them, the rest by default (class Personal, the
// announced size, expiry in 7 days); then per recipient its link. Built once
// per version; each recipient's copy only adds the Content-Location.
struct CentreNotificationInput {
  std::span<const uint8_t> submitted;     // the submitted PDU
  const mms::MmsMessage* submittedHeader = nullptr;  // its header, when the caller decoded it
  uint8_t version = 0x90;
  std::string transactionId;
  std::optional<std::string> from;        // the From text; nothing leaves From out
  bool withSubject = true;                // Subject copied (only when longer than 2 octets)
  uint32_t announcedSize = 0;
};
class CentreNotification {
 public:
  // The notification with the link. When push header and notification would
  // pass kMaxNotificationPDU octets, copied fields go, Subject first, then
  // the others from the last; the link is never cut. Empty when even the
  // fields of our own do not leave room for the link.
  std::vector<uint8_t> WithLink(std::string_view link, size_t pushHeaderOctets) const;

 private:
  friend CentreNotification BuildCentreNotification(const CentreNotificationInput& input);
  std::vector<std::pair<std::vector<uint8_t>, bool>> fields_;  // encoded field, droppable (copied)
  size_t subject_ = SIZE_MAX;                                   // index of the Subject field
};
CentreNotification BuildCentreNotification(const CentreNotificationInput& input);

// The connectionless push as hexadecimal text: transaction id, 06, the
// headers (the content type as text with Nokia3510Compatible, else its short
// form; X-Wap-Application-Id of the MMS user agent), the notification.
std::string MMSNotificationPushText(uint8_t transactionId, std::span<const uint8_t> pdu, bool nokia3510Compatible);
// The octets that push puts before the notification.
size_t MMSNotificationPushHeaderSize(bool nokia3510Compatible);
