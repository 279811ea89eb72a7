// Where a fetched multimedia message or an MMS report goes, and the files and
// PDUs around it: notification files, directories, m-notifyresp-ind, the
// queue entry of a service provider's route and the loop-back submission to
// the centre for e-mail. Used by the WAP push handling and the retrieval
// threads (see mms_retrieval.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "gateway/wap/mms_retrieval.h"
#include "codec/mms_values.h"
#include "shared/queue/queue_directory.h"
#include "outside/dorvane/dorvane.h"
#include "codec/wsp_numbers.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "gateway/wap/pavo_local_submit.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/vasp_queue_entry.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/setting_table.h"
#include "shared/text/file_util.h"
#include "shared/text/hex_dump.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kThreadTag = "ThreadProcessInboundMMS";
// The size limit of the m-send-req header that BuildEMailSendReq builds, the body not included.
constexpr size_t kEMailHeaderLimit = 2048;

// A directory that already exists counts as success.
bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

// The text of a value at cursor: a Text-string, or a Value-length block with
// a charset and a text (Encoded-string-value).
bool ReadTextValue(const uint8_t* p, const uint8_t* end, std::string& text, uint32_t* charset) {
  if (p >= end) return false;
  if (*p < 32) {
    uint32_t length = DecodeValueLength(p, end);
    // A length that reaches past the data fails instead of being cut short.
    if (length > static_cast<size_t>(end - p)) return false;
    end = p + length;
    const uint32_t mib = DecodeIntegerValue(p, end);
    if (charset) *charset = mib;
  }
  if (p >= end) return false;
  if (*p == mms::kQuote || *p == '"') ++p;
  const uint8_t* nul = std::find(p, end, 0);
  // Text with no NUL before the end fails.
  if (nul == end) return false;
  text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
  return true;
}

// A field (code and value) as it stands in the PDU; empty when absent.
std::span<const uint8_t> WholeField(std::span<const uint8_t> pdu, uint8_t code) {
  return FindMMSHeaderField(pdu, code);
}

// The first field of that code in either message, the first one's before the second's.
const mms::Header* FieldOfEither(const mms::MmsMessage& first, const mms::MmsMessage& second, uint8_t code) {
  const mms::Header* h = first.Find(code);
  return h != nullptr ? h : second.Find(code);
}

// The header fields of a PDU up to its Content-Type, as far as they can be read.
mms::Decoded HeaderOf(std::span<const uint8_t> pdu) { return mms::Decode(pdu, true); }

// The header (its fields and content type) written anew, then the body's octets as they stood.
MMSBytes WithBody(const mms::MmsMessage& header, std::span<const uint8_t> pdu, std::optional<size_t> bodyAt) {
  MMSBytes out = mms::Encode(header);
  if (bodyAt) out.insert(out.end(), pdu.begin() + static_cast<ptrdiff_t>(*bodyAt), pdu.end());
  return out;
}

// Recip1 for a recipient: the part after "/TYPE=" becomes "VASP:" and the route.
std::string VASPRecipient(const std::string& recipient, const std::string& target) {
  const size_t type = recipient.find("/TYPE=");
  if (type == std::string::npos) return recipient + "/TYPE=VASP:" + target;
  return recipient.substr(0, type) + "/TYPE=VASP:" + target;
}

}  // namespace

// ---- Directories ---------------------------------------------------------------------------

std::string GetMMSINQDirectory(std::string_view link) {
  const std::string root = GetPrivateDataDirectory() + "MMSINQ/";
  (void)MakeDirectory(root);
  if (link.empty()) return root;
  std::string name;
  for (char ch : link) {
    // Example: link "COM1:modem/2" gives the folder "COM1-modem-2".
    if (ch == ':' || ch == '/' || ch == '\\' || ch == '*' || ch == '?') ch = '-';
    if (static_cast<unsigned char>(ch) < 32) ch = '-';
    name += ch;
  }
  // Separators were already replaced, so "." and ".." are the only names that could point outside
  // MMSINQ/.
  if (name == "." || name == "..") return root;
  const std::string dir = root + name + "/";
  return MakeDirectory(dir) ? dir : root;
}

// ---- Notification files ------------------------------------------------------------------

std::string FormatNotificationFile(std::string_view to, std::string_view modemName,
                                   std::span<const uint8_t> notification, std::string_view contentLocation) {
  // OneLine keeps each value on its own key line. To always gets "/TYPE=PLMN" appended.
  std::string text = "[MMSINQ]\r\n";
  if (!to.empty()) text += "To=" + OneLine(to) + "/TYPE=PLMN\r\n";
  if (!modemName.empty()) text += "ModemName=" + OneLine(modemName) + "\r\n";
  text += "Notification=" + UpperHex(notification) + "\r\n";
  text += "ContentLocation=" + OneLine(contentLocation) + "\r\n";
  return text;
}

MMSNotificationEntry ParseNotificationFile(std::string_view text) {
  MMSNotificationEntry e;
  // Both times start as ParseTimeStamp's reading of an empty stamp, so a file without these keys
  // gets the same value as a malformed stamp.
  e.lastRetryTime = ParseTimeStamp("");
  e.firstAttemptTime = ParseTimeStamp("");
  bool inSection = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Lines before "[MMSINQ]" are skipped. Once inside the section, the next line beginning "["
    // ends the parse.
    if (!line.empty() && line.front() == '[') {
      if (inSection) break;
      inSection = TextStartsWithNoCase(line, "[MMSINQ]");
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    // Values are cut to their field limits, and the notification to 1023 hex characters. For a
    // repeated key, the last one wins.
    if (TextEqualsNoCase(key, "To"))
      e.to = std::string(value.substr(0, 149));
    else if (TextEqualsNoCase(key, "ModemName"))
      e.modemName = std::string(value.substr(0, 249));
    else if (TextEqualsNoCase(key, "ContentLocation"))
      e.contentLocation = std::string(value.substr(0, 249));
    else if (TextEqualsNoCase(key, "Notification"))
      e.notification = OctetsFromHex(value.substr(0, 1023));
    else if (TextEqualsNoCase(key, "RetryCount"))
      e.retryCount = static_cast<unsigned>(std::max(0LL, ParseSettingNumber(value)));
    else if (TextEqualsNoCase(key, "LastRetryTime"))
      e.lastRetryTime = ParseTimeStamp(value);
    else if (TextEqualsNoCase(key, "FirstAttemptTime"))
      e.firstAttemptTime = ParseTimeStamp(value);
  }
  return e;
}

// Cuts the text at the first line after the section header that begins "RetryCount=" or "[", then
// appends the retry keys. Example: "[MMSINQ]\r\nTo=x\r\nRetryCount=2\r\nLastRetryTime=a\r\n" with
// retryCount 2 and stamp s gives "[MMSINQ]\r\nTo=x\r\nRetryCount=3\r\nLastRetryTime=s\r\n".
// FirstAttemptTime is written before RetryCount, so later cuts keep it.
std::string RewriteRetryLines(std::string_view text, unsigned retryCount, const std::string& stamp) {
  size_t cut = std::string_view::npos;
  const size_t section = FindStringNoCase(text, "[MMSINQ]");
  if (section != std::string_view::npos) {
    size_t pos = text.find('\n', section);
    while (pos != std::string_view::npos && pos + 1 < text.size()) {
      const size_t start = pos + 1;
      std::string_view line = text.substr(start);
      line = line.substr(0, line.find('\n'));
      // Lines are matched from their first character, with no blanks skipped.
      if (TextStartsWithNoCase(line, "RetryCount=") || line.starts_with("[")) {
        cut = start;
        break;
      }
      pos = text.find('\n', start);
    }
  }
  std::string out(text.substr(0, cut));
  // When nothing is cut and the text lacks a final line end, CR LF is added so the new keys start
  // on their own lines.
  if (cut == std::string_view::npos && !out.empty() && out.back() != '\n') out += "\r\n";
  if (retryCount == 0) out += "FirstAttemptTime=" + stamp + "\r\n";
  out += "RetryCount=" + std::to_string(retryCount + 1) + "\r\n";
  out += "LastRetryTime=" + stamp + "\r\n";
  return out;
}

// ---- PDU fields --------------------------------------------------------------------------

std::span<const uint8_t> MMSFieldValue(std::span<const uint8_t> pdu, uint8_t code) {
  const auto field = WholeField(pdu, code);
  // subspan(1) drops the field's code octet.
  return field.empty() ? field : field.subspan(1);
}

bool MMSFieldText(std::span<const uint8_t> pdu, uint8_t code, std::string& text, std::string* charset) {
  const auto value = MMSFieldValue(pdu, code);
  if (value.empty()) return false;
  uint32_t mib = 0;
  if (!ReadTextValue(value.data(), value.data() + value.size(), text, &mib)) return false;
  // The charset name is filled in only for a nonzero charset. A plain text value leaves it empty.
  if (charset) *charset = mib ? std::string(GetCharsetName(mib)) : std::string();
  return true;
}

uint8_t MMSMessageType(std::span<const uint8_t> pdu) {
  const auto value = MMSFieldValue(pdu, kMMSMessageType);
  return value.empty() ? 0 : value[0];
}

MMSBytes ReplaceMessageId(std::span<const uint8_t> pdu, std::string_view id, size_t maxSize) {
  mms::Decoded d = HeaderOf(pdu);
  // Only a header read whole is written anew: no field of it is lost.
  if (!d.ok()) return {};
  mms::Header* field = d.message.Find(kMMSMessageId);
  // Only a plain text Message-ID is replaced. A value in length form gives an empty result.
  if (field == nullptr || field->value.kind == mms::Value::Kind::Length) return {};
  field->value = mms::Value::OfText(id);
  MMSBytes out = WithBody(d.message, pdu, d.bodyAt);
  // The size is checked on the rebuilt PDU, body included.
  if (out.size() > maxSize) return {};
  return out;
}

// Fields are written in this order: Message-Type, Transaction-ID, MMS-Version, Status,
// Report-Allowed. Transaction-ID and version are copied from the notification as they stand.
MMSBytes BuildNotifyRespInd(std::span<const uint8_t> notification, uint8_t status) {
  const mms::MmsMessage n = HeaderOf(notification).message;
  mms::MmsMessage resp;
  resp.Set(kMMSMessageType, mms::Value::Short(mms::kNotifyRespInd));
  const mms::Header* transaction = n.Find(kMMSTransactionId);
  resp.headers.push_back(transaction != nullptr ? *transaction
                                                : mms::Header::Field(kMMSTransactionId, mms::Value::OfText("unknown")));
  const mms::Header* version = n.Find(kMMSVersion);
  resp.headers.push_back(version != nullptr ? *version
                                            : mms::Header::Field(kMMSVersion, mms::Value::Short(mms::kVersion10)));
  resp.Set(kMMSStatus, mms::Value::Short(status));
  resp.Set(kMMSReportAllowed, mms::Value::Short(mms::kYes));
  return mms::Encode(resp);
}

// ---- Routing -----------------------------------------------------------------------------

std::string ResolveLocalUserTarget(const std::string& target) {
  if (!TextStartsWithNoCase(target, "localuser:")) return target;
  // 10 is the length of "localuser:". Example: "LocalUser:Bob" looks up the account "Bob".
  const std::string account = target.substr(10);
  SMSUserFileHandle file = nullptr;
  // An empty account, or a user file that cannot be opened, gives an empty target.
  if (account.empty() || !SMSOpenUserFile(&file, SMS_USERFILE_READ)) return {};
  GatewayUserRecord record{};
  const bool found = SMSFindUserRecord(file, account.c_str(), &record) != 0;
  SMSCloseUserFile(file);
  if (!found || !record.smtpLoginEnabled) return {};
  std::string domain = pavo::DomainName();
  if (domain.empty()) domain = pavo::HostName();
  // The domain is DomainName, then HostName, then "localhost", whichever comes first that is not
  // empty.
  if (domain.empty()) domain = "localhost";
  // The account as stored, whatever the spelling of the target.
  return std::string(record.userName, strnlen(record.userName, sizeof record.userName)) + "@" + domain;
}

void CheckEmbedSenderAddress(std::span<const uint8_t> message, std::string& target) {
  if (!pavo::EmbedSenderAddressEnabled()) return;
  std::string subject;
  if (!MMSFieldText(message, kMMSSubject, subject)) return;
  subject = subject.substr(0, 499);
  WriteDebugLogF(kThreadTag, "Subject:  %s", OneLine(subject).c_str());
  const size_t at = FindStringNoCase(subject, "(FM:");
  if (at == std::string::npos) return;
  size_t p = at + 4;
  while (p < subject.size() && (subject[p] == ' ' || subject[p] == '\t')) ++p;
  std::string address;
  while (p < subject.size() && static_cast<unsigned char>(subject[p]) > ' ' && subject[p] != ')' &&
         address.size() < 149)
    address += subject[p++];
  if (address.empty()) return;
  if (address.find('@') == std::string::npos) {
    std::string domain = pavo::EmbedSenderDefaultDomain();
    if (domain.empty()) domain = pavo::DomainName();
    // Without a domain the bare name would be taken for a route name, chosen
    // by whoever sent the message.
    if (domain.empty()) return;
    address += "@" + domain;
  }
  target = address;
}

bool RouteInboundMMSToVASP(const std::string& target, const std::string& recipientIn,
                           std::span<const uint8_t> notification, std::span<const uint8_t> message,
                           FlushTicket* ticket) {
  // A target containing "@" is an e-mail address and goes through the centre rather than to a
  // route queue.
  if (target.find('@') != std::string::npos) {
    WriteDebugLogF("RouteInboundMMSToEMail", "Routing inbound MMS to e-mail address:  %s", target.c_str());
    return RouteInboundMMSToEMail(target, recipientIn, notification, message);
  }
  uint8_t type = MMSMessageType(message);
  if (type == 0) type = MMSMessageType(notification);
  // A message type of 0 in both PDUs, or a delivery report, is treated as a report.
  const bool report = type == 0 || type == mms::kDeliveryInd;
  WriteDebugLogF("RouteInboundMMSToVASP", "Routing inbound MMS to VASP:  %s", target.c_str());
  // A target without a route file is refused before anything is written.
  if (VASPIniPath(target).empty()) return false;

  std::string recipient = OneLine(recipientIn);
  std::string ini = "[Recipients]\r\n";
  std::string routing = "[Routing]\r\n";
  // For a report, the given recipient becomes Recip1 and is cleared, so the sender below comes
  // from the message's To.
  if (report && !recipient.empty()) {
    ini += "Recip1=" + VASPRecipient(recipient, target) + "\r\n";
    recipient.clear();
  }
  if (recipient.empty()) {
    std::string to;
    if (MMSFieldText(message, kMMSTo, to)) recipient = OneLine(to);
  }
  if (report) {
    // Example: To "+4911/TYPE=PLMN" gives "+4911", then "+4911/TYPE=PLMN". A sender containing "@"
    // gets no type.
    std::string sender = recipient.substr(0, recipient.find("/TYPE="));
    if (sender.find('@') == std::string::npos) sender += "/TYPE=PLMN";
    routing += "SenderAddress=" + sender + "\r\n";
  } else {
    ini += "Recip1=" + VASPRecipient(recipient, target) + "\r\n";
  }
  std::string messageId;
  // The Message-ID is taken from the message, then from the notification. With neither, the key is
  // written empty.
  if (!MMSFieldText(message, kMMSMessageId, messageId)) (void)MMSFieldText(notification, kMMSMessageId, messageId);
  routing += "MessageID=" + OneLine(messageId.substr(0, 499)) + "\r\n";
  if (!report) {
    // From: Value-length, the address-present token, an encoded string.
    const auto from = MMSFieldValue(message, kMMSFrom);
    const uint8_t* p = from.data();
    const uint8_t* end = p + from.size();
    // The From value is a length block starting with the address-present token, then an encoded
    // string. Any other form writes no SenderAddress. A charset other than UTF-8 is kept as a
    // "?name?" prefix.
    if (!from.empty() && *p < 32) {
      const uint32_t length = DecodeValueLength(p, end);
      if (length <= static_cast<size_t>(end - p) && length > 1 && *p == mms::kAddressPresent) {
        std::string address;
        uint32_t mib = 0;
        if (ReadTextValue(p + 1, p + length, address, &mib)) {
          if (mib != 0 && mib != mms::kCharsetUTF8) address = "?" + std::string(GetCharsetName(mib)) + "?" + address;
          address = OneLine(address);
          if (!address.empty()) routing += "SenderAddress=" + address + "\r\n";
        }
      }
    }
  }
  // The routing keys follow the recipients in the same queue text.
  ini += routing;

  return PublishVASPQueueEntry(GetVASPQRootDirectory(), ini, message, VASPEntryCase::kLower, ticket,
                               "RouteInboundMMSToVASP");
}

// Only an m-retrieve-conf is converted. The header is built in this order: type, transaction ID,
// version, To, From, then the other 1.0 fields in code order, then the content type. Each field is
// taken from the message, or else from the notification.
MMSBytes BuildEMailSendReq(const std::string& address, std::span<const uint8_t> notification,
                           std::span<const uint8_t> message) {
  const mms::Decoded m = HeaderOf(message);
  const mms::MmsMessage n = HeaderOf(notification).message;
  uint8_t type = m.message.MessageType();
  if (type == 0) type = n.MessageType();
  if (type != mms::kRetrieveConf) return {};
  mms::MmsMessage req;
  req.Set(kMMSMessageType, mms::Value::Short(mms::kSendReq));
  // The header stays within the limit: a field that would pass it is left out.
  size_t size = mms::Encode(req).size();
  auto fits = [&](size_t octets) {
    if (size + octets > kEMailHeaderLimit) return false;
    size += octets;
    return true;
  };
  auto add = [&](const mms::Header* field) {
    if (field == nullptr) return;
    MMSBytes octets;
    mms::AppendHeader(*field, octets);
    if (fits(octets.size())) req.headers.push_back(*field);
  };
  add(FieldOfEither(m.message, n, kMMSTransactionId));
  add(FieldOfEither(m.message, n, kMMSVersion));
  const mms::Header to = mms::Header::Field(kMMSTo, mms::Value::OfText(OneLine(address)));
  add(&to);
  add(FieldOfEither(m.message, n, kMMSFrom));
  // The fields of 1.0 that the lines above do not write, in code order.
  for (const mms::Field& f : mms::kFields) {
    if (f.minor != 0 || f.code == kMMSContentLocation || f.code == kMMSContentType || f.code == kMMSFrom ||
        f.code == kMMSMessageType || f.code == kMMSVersion || f.code == kMMSTo || f.code == kMMSTransactionId)
      continue;
    add(FieldOfEither(m.message, n, f.code));
  }
  // The notification's content type is preferred over the message's.
  const std::optional<mms::ContentType>& contentType = n.contentType ? n.contentType : m.message.contentType;
  if (contentType) {
    MMSBytes octets{kMMSContentType};
    mms::AppendContentTypeValue(*contentType, octets);
    if (fits(octets.size())) req.contentType = contentType;
  }
  // The body octets come from the fetched message, after its own header.
  return WithBody(req, message, m.bodyAt);
}

bool RouteInboundMMSToEMail(const std::string& address, const std::string& /*recipient*/,
                            std::span<const uint8_t> notification, std::span<const uint8_t> message) {
  const MMSBytes pdu = BuildEMailSendReq(address, notification, message);
  // A message that is not an m-retrieve-conf gives an empty PDU and is refused without submitting.
  // Otherwise the result is whether the local submission was accepted.
  if (pdu.empty()) return false;
  return PavoLocalSubmit({}, std::string_view(reinterpret_cast<const char*>(pdu.data()), pdu.size()),
                         "RouteInboundMMSToEMail")
      .accepted;
}
