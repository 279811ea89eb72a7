// WAP push and SMS push recipients (see push_delivery.h).
#include "centre/core/push_delivery.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "centre/core/addresses.h"
#include "centre/core/centre_settings.h"
#include "centre/core/character_sets.h"
#include "centre/core/phone_delivery.h"
#include "centre/core/push_pages.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/short_links.h"
#include "centre/core/translated_texts.h"
#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/ucs2.h"
#include "codec/wsp_numbers.h"
#include "codec/wsp_tables.h"
#include "shared/encoding/unicode_check.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/message_store.h"
#include "shared/mms/wap_push_headers.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr size_t kTemplateExtensionChars = 49;
constexpr size_t kIndicationOctets = 4095;
// Characters of one text message at most: 4,095 GSM characters, or as many
// UCS-2 ones (far below the 255 parts a concatenation can number).
constexpr size_t kMaxTextChars = 4095;
constexpr std::string_view kUCS2Name = "iso-10646-ucs-2";

// The subject as UTF-8: a charset-tagged text converted, UCS-2 included.
std::string SubjectText(std::span<const uint8_t> pdu) {
  const mms::MmsMessage header = mms::Decode(pdu, true).message;
  const mms::Header* h = header.Find(kMMSSubject);
  std::optional<mms::EncodedText> subject;
  if (h != nullptr) subject = mms::EncodedTextOf(h->value);
  if (!subject) return {};
  if (const size_t nul = subject->text.find('\0'); nul != std::string::npos) subject->text.resize(nul);
  if (subject->mibEnum == 0) return subject->text;
  std::string charset(GetCharsetName(subject->mibEnum));
  if (TextEqualsNoCase(charset, kUCS2Name)) {
    std::u16string values;
    for (size_t i = 0; i + 1 < subject->text.size(); i += 2)
      values += static_cast<char16_t>(static_cast<uint8_t>(subject->text[i]) << 8 |
                                      static_cast<uint8_t>(subject->text[i + 1]));
    return UCS2ToUTF8(values, kCentreUCS2);
  }
  std::string text = subject->text;
  (void)ConvertCharsetToUTF8(charset, text, text.size() * 4 + 1);
  return text;
}

// Characters the text takes in a message: UCS-2 values, else GSM septets.
size_t MessageChars(std::string_view utf8) {
  if (UTF8StringRequiresUnicodeEncoding(utf8, kCentreGSM)) return UTF8ToUCS2(utf8, utf8.size() + 1).size();
  return UTF8ToGSM(utf8, kCentreGSM).size();
}

// The start of each character of a UTF-8 text, and its end.
std::vector<size_t> CharacterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

// A recipient's page link: the path escaped as a phone's link is, with the
// page's extension.
std::string PageLinkPath(const DeliveryCall& call, std::string_view address) {
  return call.messagePath + WAPPageExtension(call.webTemplate) + "?id=" + EscapedLinkAddress(address);
}

// A WAP push recipient's indication by the first route open to it.
void DraftWAPPush(const DeliveryCall& call, DraftedNotice& notice, const std::string& link,
                  const std::string& indication, size_t index) {
  const uint8_t reference = NextConcatReference();
  DraftPushRoute(
      call, notice,
      [&] {
        return PPGQueueEntry{notice.phoneNumber, std::string(WSPTypeName(kWSPTypeAppWapSic)), std::string(),
                             ServiceIndicationDocument(link, indication)};
      },
      ServiceIndicationPush(reference, link, indication), reference, static_cast<uint32_t>(index), true);
}

// An SMS push recipient's text message through the gateway, the only route.
void DraftSMSPush(const DeliveryCall& call, DraftedNotice& notice, const std::string& link,
                  const std::string& indication) {
  const uint8_t reference = NextConcatReference();
  const std::vector<GatewaySegment> segments = TextMessageSegments(
      SMSPushText(indication, link), reference, CentreStartSettings().tarsk.sendLongMessagesAsIs);
  notice.route = DraftedNotice::Route::kGateway;
  notice.request = DraftGatewayRequest(GatewayQueueDirectory(call, static_cast<uint32_t>(call.recipients.size())),
                                       CallRequestLines(call, notice.phoneNumber, true), segments, reference);
}

}  // namespace

std::string WAPPageExtension(std::string_view webTemplate) {
  if (!UsableWebTemplateName(webTemplate)) return ".WML";
  const size_t dot = webTemplate.rfind('.');
  const std::string path = MessageStoreRoot() + std::string(webTemplate);
  if (::access(path.c_str(), F_OK) != 0) return ".WML";
  return std::string(webTemplate.substr(dot, kTemplateExtensionChars + 1));
}

std::string PushIndicationText(const DeliveryCall& call) {
  std::string text = call.senderDisplayName;
  if (text.empty()) text = call.sender;
  if (text.empty() && !TextStartsWithNoCase(call.submitter, "VASP:")) text = call.submitter;
  if (!text.empty()) text += " - ";
  std::string subject = SubjectText(call.pdu);
  if (subject.empty()) subject = TranslateMultimediaMessage();
  text += subject;
  // A NUL would end the WBXML string early.
  std::erase(text, '\0');
  CutUTF8(text, kIndicationOctets + 1);
  return text;
}

std::string ServiceIndicationDocument(std::string_view link, std::string_view text) {
  std::string hex = "02056A0045C6";  // WBXML 1.2, SI 1.0, UTF-8, no string table, si, indication
  hex += SIHref(link);
  hex += "0103" + UpperHex(text) + "000101";
  return hex;
}

std::string ServiceIndicationPush(uint8_t reference, std::string_view link, std::string_view text) {
  char head[5];
  std::snprintf(head, sizeof head, "%02X06", reference);
  std::string hex = head;
  AppendSIPushHeaders(hex, "AE");
  return hex + ServiceIndicationDocument(link, text);
}

std::string SMSPushText(std::string_view indication, std::string_view link) {
  const std::string tail = " " + std::string(link);
  std::string whole = std::string(indication) + tail;
  if (MessageChars(whole) <= kMaxTextChars) return whole;
  // The longest start of the indication that fits with the whole link.
  const std::vector<size_t> starts = CharacterStarts(indication);
  size_t low = 0, high = starts.size() - 1;
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (MessageChars(std::string(indication.substr(0, starts[mid])) + tail) <= kMaxTextChars) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return std::string(indication.substr(0, starts[low])) + tail;
}

void DraftPushNotices(DeliveryCall& call, CallWork& work) {
  if (call.urlOnly) return;
  // Built at the first push recipient: most calls have none.
  std::optional<std::string> indication, linkBase;
  for (size_t index = 0; index < call.recipients.size(); ++index) {
    const RecipientEntry e = ParseRecipientEntry(call.recipients[index]);
    if (e.displayOnly()) continue;
    const bool wap = TextStartsWithNoCase(e.kind, "WAPP");
    if (!wap && !TextStartsWithNoCase(e.kind, "SMSP")) continue;
    if (!indication) {
      indication = PushIndicationText(call);
      linkBase = MessageLinkBase(call.hostName);
    }
    DraftedNotice notice;
    notice.address = std::string(e.address);
    notice.phoneNumber = NormalizePhoneNumber(call.submitter, notice.address);
    if (!work.gathered.Add(StatusSection::kRecipientStatus, notice.address, "Pending") ||
        !work.gathered.Add(StatusSection::kRecipientMMSVersion, notice.address, "1.0"))
      continue;
    const std::string path = PageLinkPath(call, notice.address);
    if (wap) {
      DraftWAPPush(call, notice, *linkBase + "/" + path, *indication, index);
    } else {
      std::string shortPath;
      const std::string link = ShortenURLPath(path, shortPath) ? *linkBase + shortPath : *linkBase + "/" + path;
      DraftSMSPush(call, notice, link, *indication);
    }
    // A recipient whose entry could not be drafted is skipped; its status lines stay for the retry scan.
    if (notice.route == DraftedNotice::Route::kGateway ? notice.request.empty() : !notice.entry.valid()) {
      WriteDebugLogF(kTag, "No notification could be queued for %s", notice.address.c_str());
      continue;
    }
    work.notices.push_back(std::move(notice));
  }
}
