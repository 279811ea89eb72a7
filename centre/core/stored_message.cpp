// The stored m-retrieve-conf and the address forms (see stored_message.h).
#include "centre/core/stored_message.h"

#include <cstdio>
#include <optional>

#include "centre/core/recipient_entry.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kPhoneSuffix = "/TYPE=PLMN";
constexpr uint8_t kVersion13 = mms::kVersion10 + 3;
// From this many counted recipients on, the stored message carries no To or Cc fields at all.
constexpr size_t kMaxHeaderRecipients = 10;  // from this many on, no To or Cc at all

struct ListedAddress {
  uint8_t code;
  std::string address;
};

// To and Cc in list order; an address written again later (not as Bcc)
// stands at its last place only.
std::vector<ListedAddress> HeaderRecipients(const StoredMessageInput& in) {
  std::vector<ListedAddress> out;
  std::vector<RecipientEntry> entries;
  for (const std::string& r : in.recipients) entries.push_back(ParseRecipientEntry(r));
  for (size_t i = 0; i < entries.size(); ++i) {
    const RecipientEntry& e = entries[i];
    // Bcc entries and empty addresses never appear in the header.
    if (e.marker == EntryMarker::kBcc || e.addressWithSuffix().empty()) continue;
    bool later = false;
    for (size_t j = i + 1; j < entries.size() && !later; ++j)
      later = entries[j].marker != EntryMarker::kBcc && TextEqualsNoCase(entries[j].address, e.address);
    if (later) continue;
    const bool cc = e.marker == EntryMarker::kCc || e.marker == EntryMarker::kDisplayCc;
    std::string address(e.addressWithSuffix());
    // The local form rewrites only the bare address; its suffix is put back after it.
    if (in.localForm != nullptr && *in.localForm) {
      address = (*in.localForm)(e.address) + std::string(e.suffix);
    }
    // Both Cc markers become Cc; every other kept entry becomes To.
    out.push_back({cc ? kMMSCc : kMMSTo, HeaderAddressText(address)});
  }
  return out;
}

void CopyField(const mms::MmsMessage& from, uint8_t code, mms::MmsMessage& to) {
  if (const mms::Header* h = from.Find(code)) to.headers.push_back(*h);
}

// The field with its code longer than 2 octets (an empty subject is left out).
bool LongerThanTwo(const mms::Header& h) {
  std::vector<uint8_t> octets;
  mms::AppendHeader(h, octets);
  return octets.size() > 2;
}

}  // namespace

std::string FromAddressText(std::string_view address) {
  std::string out(address);
  // An address with no "@" and no "/TYPE=" is taken as a phone number; an empty one stays empty.
  if (!out.empty() && out.find('@') == std::string::npos && FindStringNoCase(out, "/TYPE=") == std::string::npos)
    out += kPhoneSuffix;
  return out;
}

std::string HeaderAddressText(std::string_view address) {
  const size_t at = FindStringNoCase(address, "/TYPE=");
  if (at == std::string_view::npos) return std::string(address);
  const std::string_view kind = address.substr(at + 6);
  const std::string_view bare = address.substr(0, at);
  // Text-message and WAP push forms show as phone numbers, so "123/TYPE=SMS::r" becomes
  // "123/TYPE=PLMN".
  if (TextStartsWithNoCase(kind, "WAPP") || TextStartsWithNoCase(kind, "SMSP") || TextStartsWithNoCase(kind, "SMS::"))
    return std::string(bare) + std::string(kPhoneSuffix);
  if (TextStartsWithNoCase(kind, "VASP"))
    return bare.find('@') != std::string_view::npos ? std::string(bare) : std::string(bare) + std::string(kPhoneSuffix);
  return std::string(address);
}

std::optional<std::vector<uint8_t>> BuildStoredMessage(std::span<const uint8_t> pdu, const StoredMessageInput& in) {
  std::optional<mms::Decoded> own;
  // The caller's decoding is used when given; otherwise own holds a fresh decoding for as long as
  // the reference is in use.
  const mms::Decoded& decoded = in.decoded != nullptr ? *in.decoded : own.emplace(mms::Decode(pdu, true));
  // A failed decoding is still used when it found where the body starts.
  if (!decoded.ok() && !decoded.bodyAt) return std::nullopt;
  const mms::MmsMessage& submitted = decoded.message;

  mms::MmsMessage stored;
  auto add = [&](uint8_t code, mms::Value value) { stored.headers.push_back(mms::Header::Field(code, std::move(value))); };
  // The message type is the first field, so it is written first.
  add(kMMSMessageType, mms::Value::Short(mms::kRetrieveConf));
  if (in.withTransactionId) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", in.messageNumber);
    add(kMMSTransactionId, mms::Value::OfText(id));
  }
  const bool applicIds = submitted.Find(kMMSApplicId) != nullptr || submitted.Find(kMMSReplyApplicId) != nullptr ||
                         submitted.Find(kMMSAuxApplicInfo) != nullptr;
  // Any of the three application-id fields raises the version to 1.3.
  add(kMMSVersion, mms::Value::Short(applicIds ? kVersion13 : in.defaultVersion));
  add(kMMSMessageId, mms::Value::OfText(in.messageId));
  if (const mms::Header* date = submitted.Find(kMMSDate)) {
    stored.headers.push_back(*date);
  } else {
    // Without a submitted date the current time is used, with a negative time taken as 0.
    add(kMMSDate, mms::LongIntegerValue(static_cast<uint64_t>(in.now < 0 ? 0 : in.now)));
  }
  add(kMMSFrom, mms::FromValue(0, in.from));
  if (in.countedRecipients < kMaxHeaderRecipients)
    for (const ListedAddress& a : HeaderRecipients(in)) add(a.code, mms::Value::OfText(a.address));
  // The subject is copied only when it is not empty.
  if (const mms::Header* subject = submitted.Find(kMMSSubject); subject != nullptr && LongerThanTwo(*subject))
    stored.headers.push_back(*subject);
  CopyField(submitted, kMMSMessageClass, stored);
  CopyField(submitted, kMMSPriority, stored);
  CopyField(submitted, kMMSDeliveryReport, stored);
  if (in.withReadReport) CopyField(submitted, kMMSReadReport, stored);
  // Every previously-sent field is copied, in its original order.
  for (const mms::Header& h : submitted.headers)
    if (h.code() == kMMSPreviouslySentBy || h.code() == kMMSPreviouslySentDate) stored.headers.push_back(h);
  for (uint8_t code : {kMMSApplicId, kMMSReplyApplicId, kMMSAuxApplicInfo, kMMSContentClass, kMMSDrmContent})
    CopyField(submitted, code, stored);

  std::vector<uint8_t> out = mms::Encode(stored);
  // The content type follows the encoded fields; with none submitted, multipart/related is
  // written.
  out.push_back(kMMSContentType);
  if (submitted.contentType) {
    mms::AppendContentTypeValue(*submitted.contentType, out);
  } else {
    out.push_back(0x80 | kWSPTypeAppWapMultipartRelated);
  }
  // The body's octets are copied unchanged from the submitted PDU, from the decoded offset to the
  // end.
  if (decoded.bodyAt) out.insert(out.end(), pdu.begin() + static_cast<std::ptrdiff_t>(*decoded.bodyAt), pdu.end());
  return out;
}
