// The multimedia notification and its push (see mms_notification.h).
#include "shared/mms/mms_notification.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "codec/hex.h"
#include "codec/mms_fields.h"
#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/mms_writer.h"
#include "codec/wsp_numbers.h"
#include "codec/wsp_push.h"
#include "shared/http/http_date.h"
#include "shared/text/header_line.h"
#include "shared/text/text_util.h"

namespace {

// The first field of every refusal's error; only the heading and detail differ between refusals.
constexpr const char* kInvalidContent = "Invalid MMS Content";
// Announced as the size when no fetched message and no header maximum are given, and the body size
// from which a converting centre announces no more than this.
constexpr uint32_t kDefaultSize = 30000;
constexpr uint32_t kDefaultExpirySeconds = 604800;
constexpr std::string_view kNoSubject = "(no subject)";
// Looked up once from the message-type tokens and used two ways: as the header text's message-type
// value, and as the text searched for in a caller's header text to tell whether it describes a
// notification.
const std::string_view kNotificationName = mms::FindToken(mms::kMessageType, mms::kNotificationInd)->name;

// The value of a field as the header dump writes it ("" when it writes none).
std::string ValueText(const mms::Header& field) {
  // Fields without a row in the field table, or whose value has no text form, give an empty line
  // value rather than failing.
  const mms::Field* row = mms::FindField(field.code());
  return OneLine(row == nullptr ? "" : mms::FieldText(*row, field.value, MMSTextDates()).value_or(""));
}

// Any byte with the top bit set selects UTF-8, otherwise 0: "Bob" gives 0, while a name holding a
// non-ASCII letter gives the UTF-8 charset.
uint32_t EncodingOf(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return mms::kCharsetUTF8;
  return 0;
}

// Each Add or Copy appends one PDU header in call order, so the order of calls in the builder is
// the field order of the encoded notification; Line mirrors a field into the caller's header text.
class Notification {
 public:
  explicit Notification(const MMSNotificationInput& in) : in_(in) {
    // Without a fetched message fetched_ stays empty, so every Copy returns false and the builder
    // falls back to its defaults.
    if (in.fetched) fetched_ = mms::Decode(*in.fetched, true).message;
  }

  // The field copied whole from the fetched message; false when it has none.
  bool Copy(uint8_t code) {
    const mms::Header* field = fetched_.Find(code);
    if (field == nullptr) return false;
    pdu_.headers.push_back(*field);
    Line(code, ValueText(*field));
    return true;
  }
  void Add(uint8_t code, mms::Value value) { pdu_.headers.push_back(mms::Header::Field(code, std::move(value))); }
  // The line of the same field for a header text, in the encapsulation's spelling.
  void Line(uint8_t code, std::string_view value) {
    if (in_.headerText != nullptr)
      AddHeaderIfMissing(*in_.headerText, mms::FieldName(code, mms::Spelling::Standard) + ": " + std::string(value));
  }
  const mms::MmsMessage& pdu() const { return pdu_; }

 private:
  const MMSNotificationInput& in_;
  mms::MmsMessage fetched_;
  mms::MmsMessage pdu_;
};

MMSNotification Refused(std::string heading, std::string detail) {
  return {{}, MMSNotificationError{kInvalidContent, std::move(heading), std::move(detail)}};
}

}  // namespace

MMSNotification BuildMMSNotification(const MMSNotificationInput& in) {
  const bool validating = in.fetched.has_value();
  // The fetched message is decoded here only to check its type; the Notification constructor
  // decodes it again for the copies.
  if (validating && mms::Decode(*in.fetched, true).message.MessageType() != mms::kRetrieveConf)
    return Refused("Error: Invalid MMS Content", "MMS Message Type missing or invalid (should be m-retrieve-conf)");
  Notification n(in);
  n.Add(kMMSMessageType, mms::Value::Short(mms::kNotificationInd));
  n.Line(kMMSMessageType, kNotificationName);

  if (!n.Copy(kMMSTransactionId)) {
    char id[16];
    // The caller's unique id becomes eight upper-case hex digits, for example 255 gives
    // "000000FF"; sixteen bytes hold them with the terminator.
    std::snprintf(id, sizeof id, "%08X", in.uniqueId);
    n.Add(kMMSTransactionId, mms::Value::OfText(id));
    n.Line(kMMSTransactionId, id);
  }

  // Without a fetched message the version is set to 1.0; with one, its own version must be copied,
  // and its absence refuses the whole notification.
  if (!validating) {
    n.Add(kMMSVersion, mms::Value::Short(mms::kVersion10));
    n.Line(kMMSVersion, "1.0");
  } else if (!n.Copy(kMMSVersion)) {
    return Refused("Error: MMS Version header missing or invalid", "");
  }

  // An explicit sender wins over the fetched message's; a short notification, or noSender, leaves
  // the field out entirely.
  if (!in.shortNotification && !in.noSender) {
    if (in.from) {
      n.Add(kMMSFrom, mms::FromValue(EncodingOf(*in.from), *in.from));
      n.Line(kMMSFrom, *in.from);
    } else {
      (void)n.Copy(kMMSFrom);
    }
  }
  if (!in.shortNotification && !in.noSubject) {
    if (in.subject) {
      n.Add(kMMSSubject, mms::EncodedStringValue(EncodingOf(*in.subject), *in.subject));
      n.Line(kMMSSubject, *in.subject);
    } else if (!n.Copy(kMMSSubject)) {
      // The placeholder always goes into the PDU, but reaches the header text only when that text
      // names a notification.
      n.Add(kMMSSubject, mms::Value::OfText(kNoSubject));
      if (in.headerText != nullptr && FindStringNoCase(*in.headerText, kNotificationName) != std::string::npos)
        n.Line(kMMSSubject, kNoSubject);
    }
  }

  // Class, size and expiry belong to a notification only: a header text may name another type.
  if (in.headerText == nullptr || FindStringNoCase(*in.headerText, kNotificationName) != std::string::npos) {
    if (!n.Copy(kMMSMessageClass)) {
      n.Add(kMMSMessageClass, mms::Value::Short(mms::kMessageClass[0].octet));
      n.Line(kMMSMessageClass, mms::kMessageClass[0].name);
    }
    // For example, a 50000-byte fetched message with no header maximum and image conversion
    // announces 30000 in the PDU but writes 50000 in the header line; with a 20000 maximum the PDU
    // says 20000 and the line still 50000.
    uint32_t size = in.headerMaxSize != 0 ? in.headerMaxSize : kDefaultSize;
    uint32_t lineSize = size;
    if (validating) {
      // Clamped so a body past four gigabytes still fits the 32-bit size.
      const auto body = static_cast<uint32_t>(std::min<size_t>(in.fetched->size(), UINT32_MAX));
      lineSize = body;
      size = body;
      if (in.headerMaxSize != 0) {
        size = std::min(body, in.headerMaxSize);
      } else if (in.convertImages && body >= kDefaultSize) {
        size = kDefaultSize;
      }
    }
    n.Add(kMMSMessageSize, mms::LongIntegerValue(size));
    n.Line(kMMSMessageSize, std::to_string(lineSize));
    if (!n.Copy(kMMSExpiry)) {
      n.Add(kMMSExpiry, mms::TimeValue(false, kDefaultExpirySeconds));
      n.Line(kMMSExpiry, std::to_string(kDefaultExpirySeconds));
    }
  }
  if (!in.url.empty()) {
    n.Add(kMMSContentLocation, mms::Value::OfText(in.url));
    n.Line(kMMSContentLocation, in.url);
  }
  std::vector<uint8_t> pdu = mms::Encode(n.pdu());
  // The encoded PDU is measured as a whole, so an over-long URL or subject refuses the
  // notification instead of cutting it.
  if (pdu.size() > kMaxNotificationPDU)
    return Refused("Error: Invalid MMS Content",
                   "The notification would be longer than " + std::to_string(kMaxNotificationPDU) + " bytes");
  return {std::move(pdu), std::nullopt};
}

namespace {

// The fields a version copies, in their order after the message class, size and expiry.
struct CopiedRow {
  uint8_t code;
  uint8_t fromVersion;
};
// Versions are octets counted from 1.0, so a row is copied when the requested version is at least
// its fromVersion.
constexpr uint8_t kV11 = mms::kVersion10 + 1, kV12 = mms::kVersion10 + 2, kV13 = mms::kVersion10 + 3;
constexpr CopiedRow kLaterFields[] = {
    {kMMSReplyCharging, kV11},         {kMMSReplyChargingDeadline, kV11},
    {kMMSReplyChargingSize, kV11},     {kMMSReplyChargingId, kV11},
    {kMMSDistributionIndicator, kV12}, {kMMSRecommendedRetrievalMode, kV13},
    {kMMSRecommendedRetrievalModeText, kV13}, {kMMSApplicId, kV13},
    {kMMSReplyApplicId, kV13},         {kMMSAuxApplicInfo, kV13},
    {kMMSContentClass, kV13},          {kMMSDrmContent, kV13},
    {kMMSReplaceId, kV13},
};

// Encoding each field on its own lets WithLink add and subtract exact sizes without encoding the
// whole PDU.
std::vector<uint8_t> FieldOctets(const mms::Header& h) {
  std::vector<uint8_t> out;
  mms::AppendHeader(h, out);
  return out;
}

}  // namespace

CentreNotification BuildCentreNotification(const CentreNotificationInput& in) {
  std::optional<mms::MmsMessage> decoded;
  // A caller's already-decoded header avoids decoding again; otherwise the decode is kept in
  // decoded so the reference outlives this statement.
  const mms::MmsMessage& submitted =
      in.submittedHeader != nullptr ? *in.submittedHeader : decoded.emplace(mms::Decode(in.submitted, true).message);
  CentreNotification n;
  auto own = [&](uint8_t code, mms::Value value) {
    // Fields this code makes are marked false and are never dropped for size; copied fields are
    // marked true.
    n.fields_.emplace_back(FieldOctets(mms::Header::Field(code, std::move(value))), false);
  };
  auto copy = [&](uint8_t code) {
    const mms::Header* h = submitted.Find(code);
    if (h != nullptr) n.fields_.emplace_back(FieldOctets(*h), true);
    return h != nullptr;
  };
  own(kMMSMessageType, mms::Value::Short(mms::kNotificationInd));
  own(kMMSTransactionId, mms::Value::OfText(in.transactionId));
  own(kMMSVersion, mms::Value::Short(in.version));
  if (in.from) own(kMMSFrom, mms::FromValue(0, *in.from));
  if (in.withSubject) {
    const mms::Header* subject = submitted.Find(kMMSSubject);
    // A subject whose encoded field is two octets or shorter is left out.
    if (subject != nullptr && FieldOctets(*subject).size() > 2) {
      // The subject's index is remembered so that WithLink can drop it before any other field.
      n.subject_ = n.fields_.size();
      n.fields_.emplace_back(FieldOctets(*subject), true);
    }
  }
  if (in.version >= kV11) (void)copy(kMMSDeliveryReport);
  if (!copy(kMMSMessageClass)) own(kMMSMessageClass, mms::Value::Short(mms::kMessageClass[0].octet));
  if (in.version >= kV12) (void)copy(kMMSPriority);
  if (!copy(kMMSMessageSize)) own(kMMSMessageSize, mms::LongIntegerValue(in.announcedSize));
  if (!copy(kMMSExpiry)) own(kMMSExpiry, mms::TimeValue(false, kDefaultExpirySeconds));
  for (const CopiedRow& row : kLaterFields)
    if (in.version >= row.fromVersion) (void)copy(row.code);
  return n;
}

std::vector<uint8_t> CentreNotification::WithLink(std::string_view link, size_t pushHeaderOctets) const {
  std::vector<uint8_t> location = FieldOctets(mms::Header::Field(kMMSContentLocation, mms::Value::OfText(link)));
  std::vector<bool> kept(fields_.size(), true);
  // The push header, every field and the link are summed first; fields are then removed from the
  // sum until it fits.
  size_t size = pushHeaderOctets + location.size();
  for (const auto& f : fields_) size += f.first.size();
  // Copied fields give way, the subject first, then from the last.
  auto drop = [&](size_t i) {
    // Dropping stops as soon as the total fits, and only copied fields still kept may go.
    if (size <= kMaxNotificationPDU || !kept[i] || !fields_[i].second) return;
    kept[i] = false;
    size -= fields_[i].first.size();
  };
  if (subject_ != SIZE_MAX) drop(subject_);
  for (size_t i = fields_.size(); i-- > 0;) drop(i);
  // An empty result means even the fields made here and the link exceed the limit.
  if (size > kMaxNotificationPDU) return {};
  std::vector<uint8_t> out;
  out.reserve(size);
  for (size_t i = 0; i < fields_.size(); ++i)
    if (kept[i]) out.insert(out.end(), fields_[i].first.begin(), fields_[i].first.end());
  out.insert(out.end(), location.begin(), location.end());
  return out;
}

size_t MMSNotificationPushHeaderSize(bool nokia3510Compatible) {
  // The push text is hex, two digits per octet, so half its length with an empty PDU is the push
  // header's octet count.
  return MMSNotificationPushText(0, {}, nokia3510Compatible).size() / 2;
}

std::string MMSNotificationPushText(uint8_t transactionId, std::span<const uint8_t> pdu, bool nokia3510Compatible) {
  // The content type as text for the phones that match it only so.
  std::vector<uint8_t> headers;
  // The compatible form spells the content type as a text string instead of its one-octet code.
  if (nokia3510Compatible) {
    mms::AppendTextString(WSPTypeName(kWSPTypeAppWapMmsMessage), headers);
  } else {
    headers.push_back(0x80 | kWSPTypeAppWapMmsMessage);
  }
  // X-Wap-Application-Id: the MMS user agent.
  headers.insert(headers.end(), {WSPFieldOctet(kWSPFieldXWapApplicationId), 0x80 | kWSPAppMmsUa});
  return UpperHex(WSPPushPDU(transactionId, headers, pdu));
}
