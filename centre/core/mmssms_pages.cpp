// Recipients told by text message (see mmssms_pages.h).
#include "centre/core/mmssms_pages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "centre/core/addresses.h"
#include "centre/core/gateway_queue.h"
#include "centre/core/image_preview.h"
#include "centre/core/message_pages.h"
#include "centre/core/message_status.h"
#include "centre/core/notification_charge.h"
#include "centre/core/random_number.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/translated_texts.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/mms_to_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

const std::string_view kMsgTemplateWML =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n"
    "<card title=\"@@SUBJECT@@\">\r\n"
    "<p>\r\n"
    "<b>From:</b> @@FROM@@<br/>\r\n"
    "<b>Subject:</b> @@SUBJECT@@\r\n"
    "<br/><br/>\r\n"
    "@@BEGINTEXT@@\r\n"
    "@@TEXT@@<br/>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "@@CONTENTPREVIEW@@<br/>\r\n"
    "@@CONTENTLINK@@<br/>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</p>\r\n"
    "</card>\r\n"
    "</wml>\r\n";

const std::string_view kMsgTemplateHTM =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<title>Multimedia Message</title>\r\n"
    "</head>\r\n"
    "<body bgcolor=\"#FFFFEE\" link=\"#0000FF\">\r\n"
    "<table align=\"center\" border=\"1\" bgcolor=\"#9DB9C8\">\r\n"
    "<tr bgcolor=\"navy\"><td align=\"left\"><font color=\"white\"><b>Multimedia Message</b></font></td>"
    "<td align=\"right\"><a href=\"/\"><img src=\"close.gif\" width=\"20\" height=\"21\" alt=\"Close\"/></a>"
    "</td></tr>\r\n"
    "<tr><td colspan=\"2\">\r\n"
    "<table>\r\n"
    "<tr><td><b>From:</b></td><td>@@FROM@@</td></tr>\r\n"
    "<tr><td><b>Subject:</b></td><td>@@SUBJECT@@</td></tr>\r\n"
    "</table>\r\n"
    "<hr/>\r\n"
    "</td></tr>\r\n"
    "@@BEGINTEXT@@\r\n"
    "<tr bgcolor=\"#FFFFFF\"><td colspan=\"2\"><p>@@TEXT@@</p></td></tr>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "<tr bgcolor=\"#FFFFFF\"><td colspan=\"2\"><p>@@CONTENTPREVIEW@@<br/>@@CONTENTLINK@@</p></td></tr>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</table>\r\n"
    "</body>\r\n"
    "</html>\r\n";

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr std::string_view kTypeMarker = "SMS::";
constexpr size_t kEntryChars = 511;
constexpr size_t kBaseNameChars = 6;
constexpr unsigned kCodeDraws = 1001;
// A template is read up to this size; the page grows as it needs.
constexpr size_t kTemplateBytes = 131072;

struct Recipient {
  std::string number, normalised, route;
};

bool ParseSMSRecipient(const DeliveryCall& call, std::string_view entry, Recipient& r) {
  const RecipientEntry e = ParseRecipientEntry(entry.substr(0, kEntryChars));
  if (e.displayOnly() || !TextStartsWithNoCase(e.kind, kTypeMarker)) return false;
  std::string_view number = e.address;
  while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
  r.number = std::string(number);
  r.route = std::string(e.kind.substr(kTypeMarker.size()));
  r.normalised = NormalizePhoneNumber(call.submitter, r.number);
  return true;
}

bool DeliveryReportWanted(const mms::MmsMessage& message) {
  const mms::Header* report = message.Find(kMMSDeliveryReport);
  return report != nullptr && report->value == mms::Value::Short(mms::kYes);
}

std::string SenderText(const DeliveryCall& call, const std::string& visible) {
  if (visible.empty()) return call.senderDisplayName;
  if (call.senderDisplayName.empty()) return visible;
  return call.senderDisplayName + " (" + visible + ")";
}

// The links of one part: relative to the page, with the recipient's query.
PartMarkup MmsSmsMarkup(PageKind kind, const PagePart& part, const std::string& query) {
  PartMarkup m;
  const auto url = [&query](const std::string& name) { return URLEncoded(name) + query + URLEncoded(name); };
  const std::string label = PageEscaped(kind, DownloadLabel(part.contentType));
  if (!part.previewName.empty())
    m.preview = "<img src=\"" + url(part.previewName) + "\" alt=\"Image\"/>\r\n<br/>\r\n";
  if (part.kind == PagePart::Kind::kImage) {
    m.link = "<a href=\"" + url(part.fileName) + "\">" + label + " " + PageEscaped(kind, part.fileName) +
             "</a>\r\n<br/>\r\n";
  } else {
    std::string shown = part.fileName;
    if (part.kind == PagePart::Kind::kProtected && shown.size() > 3) shown.resize(shown.size() - 3);
    m.link = label + ":  <a href=\"" + url(part.fileName) + "\">" + PageEscaped(kind, shown) + "</a>\r\n<br/>\r\n";
  }
  m.url = url(part.fileName);
  return m;
}

// One page from its template, or empty when the template has no markers.
std::string RenderMmsSmsPage(PageKind kind, std::string templateText, const std::string& senderText,
                             const std::string& subject, const std::vector<PagePart>& parts,
                             const std::string& query) {
  const char* name = kind == PageKind::kWML ? "MSGTEMPLATE.WML" : "MSGTEMPLATE.HTM";
  if (kind == PageKind::kXHTML && TranslateMultimediaMessage() != "Multimedia Message")
    ReplaceAll(templateText, "Multimedia Message", TranslateMultimediaMessage());
  const PageTemplate page = SplitPageTemplate(templateText, name);
  if (!page.loaded) return {};
  std::string head = page.head;
  if (senderText.empty()) RemoveLineHolding(head, "@@FROM@@");
  std::string out = FillPageTokens(
      head, {{"@@FROM@@", PageEscaped(kind, senderText)}, {"@@SUBJECT@@", PageEscaped(kind, subject)}});
  return out + RenderPageBody(kind, page, parts,
                              [&](const PagePart& part) { return MmsSmsMarkup(kind, part, query); });
}

// The header file under a fresh code; the header's exclusive creation claims
// the code, so two deliveries never share one. False when no code could be
// claimed: the reference is then cleared, since the last code drawn may be
// another delivery's.
bool ClaimCode(const DeliveryCall& call, const std::string& data, const std::string& base, MmsSmsDelivery& out,
               std::string& headerPath, FlushTicket& ticket, PublishedHeaderFile& published) {
  MMSFileSources sources;
  sources.sender = call.sender;
  for (unsigned draw = 0; draw < kCodeDraws; ++draw) {
    out.code = ShuffledSequenceNumber() % 10000u;
    char folders[16];
    std::snprintf(folders, sizeof folders, "%02u/%02u/", out.code / 100, out.code % 100);
    out.reference = folders + base;
    headerPath = data + out.reference + ".HDR";
    if (!CreateDirectoryPath(headerPath)) break;
    errno = 0;
    if (ParseMMSMessageToFile(call.pdu, sources, headerPath, &ticket, &published)) return true;
    if (errno != EEXIST) break;
  }
  WriteDebugLogF(kTag, "Error creating file %s", headerPath.c_str());
  out.reference.clear();
  return false;
}

// The WML and XHTML pages beside the header file, published whole.
bool WritePages(const DeliveryCall& call, const Recipient& r, const MmsSmsDelivery& d, const std::string& data,
                const std::string& headerPath, const PublishedHeaderFile& published, std::string& subject,
                FlushTicket& ticket) {
  const std::string& headerText = published.text;
  subject = HeaderFileSubject(headerText);
  if (subject.empty()) subject = TranslateMultimediaMessage();
  const std::string visible = call.sender.empty() ? call.submitter : call.sender;
  const std::string senderText = SenderText(call, visible);
  char code[8];
  std::snprintf(code, sizeof code, "%04u", d.code);
  const std::string query = "?PhoneNumber=" + URLEncoded(r.number) + "&amp;Code=" + code + "&amp;Ref=";
  PagePartRules rules;
  rules.previewWidth = GetImagePreviewWidth();
  rules.previewHeight = GetImagePreviewHeight();
  const std::vector<PagePart> parts = ReadPageParts(headerPath, headerText, rules, &published);
  const std::string stem = headerPath.substr(0, headerPath.size() - 4);
  bool ok = true;
  for (PageKind kind : {PageKind::kWML, PageKind::kXHTML}) {
    const bool wml = kind == PageKind::kWML;
    const std::string templateText = ReadPageTemplate(data + (wml ? "msgtemplate.wml" : "msgtemplate.htm"),
                                                      wml ? kMsgTemplateWML : kMsgTemplateHTM, kTemplateBytes);
    const std::string page = RenderMmsSmsPage(kind, templateText, senderText, subject, parts, query);
    FlushTicket t = kNothingToFlush;
    if (!PublishPage(stem + (wml ? ".WML" : ".HTM"), page, &t)) {
      WriteDebugLogF(kTag, "Error creating file %s%s", stem.c_str(), wml ? ".WML" : ".HTM");
      ok = false;
    }
    ticket = std::max(ticket, t);
  }
  return ok;
}

// The text naming the server and the code, from [MMSSMS] of the route's settings file ini.
std::string CodeText(const std::string& ini, const std::string& visible, unsigned code) {
  std::string text = vasp::mmssms::SMSText(ini);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", code);
  const std::vector<TemplateField> fields = {
      {"@@PhoneNumber@@", visible}, {"@@Server@@", vasp::mmssms::ServerURL(ini)}, {"@@Code@@", digits}};
  return ReplaceFields(text, fields);
}

// The tag of a held code text: the code's four digits and the base name, so
// that the pending record it names can be found again after a stop.
std::string HeldCodeTag(const MmsSmsDelivery& d) {
  char code[8];
  std::snprintf(code, sizeof code, "%04u", d.code);
  return code + d.reference.substr(d.reference.rfind('/') + 1);
}

}  // namespace

unsigned ReleaseHeldCodeTexts() {
  return ReleaseHeldTexts([](std::string_view tag) {
    if (tag.size() <= 4 || tag.find_first_not_of("0123456789") < 4) return false;
    const std::string reference =
        std::string(tag.substr(0, 2)) + "/" + std::string(tag.substr(2, 2)) + "/" + std::string(tag.substr(4));
    const std::optional<std::string> record = MmsSmsPendingPath(reference);
    struct stat st {};
    return record && ::lstat(record->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  });
}

std::string MmsSmsBaseName(std::string_view number) {
  if (number.size() > kBaseNameChars) number = number.substr(number.size() - kBaseNameChars);
  std::string base(number);
  for (char& c : base) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+';
    if (!keep) c = '-';
  }
  return base;
}

std::string MmsSmsRecipientNumber(const DeliveryCall& call, std::string_view entry) {
  Recipient r;
  return ParseSMSRecipient(call, entry, r) ? r.normalised : std::string();
}

MmsSmsDelivery DeliverToMmsSmsRecipient(const DeliveryCall& call, std::string_view entry) {
  MmsSmsDelivery d;
  Recipient r;
  if (!ParseSMSRecipient(call, entry, r) || r.number.empty()) return d;
  const std::string base = MmsSmsBaseName(r.number);
  const std::string visible = call.sender.empty() ? call.submitter : call.sender;
  // One look at each settings file and each folder while the files are
  // written (the data folder's PAVO.INI is read and the folder looked at by
  // nearly every step), ended before the flush wait.
  std::optional<IniReadBatch> settings(std::in_place);
  std::optional<FolderLookBatch> folders(std::in_place);

  FlushTicket ticket = kNothingToFlush;
  std::string headerPath, subject;
  // The MMS-to-SMS data folder, looked at once for the code and the pages.
  const std::string data = GetMmsSmsDataDirectory();
  PublishedHeaderFile published;
  // Without a code of its own the recipient gets nothing: a record or text under
  // an unclaimed code could name another delivery's pages.
  if (!ClaimCode(call, data, base, d, headerPath, ticket, published)) return d;
  d.pages = WritePages(call, r, d, data, headerPath, published, subject, ticket);

  MmsSmsPending pending;
  pending.sender = visible;
  pending.recipient = r.normalised;
  pending.subject = subject;
  pending.originalMessageID = call.messageId;
  // The message as the header file's writer decoded it.
  pending.deliveryNotification = DeliveryReportWanted(published.message);
  FlushTicket recordTicket = kNothingToFlush;
  const bool written = WriteMmsSmsPending(d.reference, pending, &recordTicket);
  ticket = std::max(ticket, recordTicket);

  std::string textSender;
  const std::string ini = VASPIniPath(r.route);
  if (vasp::mmssms::UseMMSSender(ini)) {
    const std::string_view plain = WithoutTypeSuffix(visible);
    if (IsPhoneNumber(plain)) textSender = std::string(plain);
  }
  const std::string text = CodeText(ini, visible, d.code);
  // The text is written in the same flush as its pages, held where the
  // gateway does not look; it goes out only once the flush has completed.
  HeldText held;
  if (written) {
    FlushTicket heldTicket = kNothingToFlush;
    held = HoldTextSMS(textSender, r.normalised, text, HeldCodeTag(d), &heldTicket);
    ticket = std::max(ticket, heldTicket);
  }
  folders.reset();
  settings.reset();
  // The code goes out only once its pages and record survive a power cut.
  d.recorded = written && WaitForFlush(ticket);
  if (!d.recorded) {
    WriteDebugLogF(kTag, "The pending record %s could not be written", d.reference.c_str());
    return d;
  }
  d.texted = held.valid() ? SendHeldTextSMS(held) : SendTextSMS(textSender, r.normalised, text);

  WriteMMSLog("MMSIN", call.clientAddress, call.submitter.empty() ? call.sender : call.submitter, r.normalised,
              d.reference, "unknown", call.pdu.size());
  // Charged as a notification of the message reference.
  DeliveryCall charged = call;
  charged.messagePath = d.reference;
  DraftedNotice notice;
  notice.route = DraftedNotice::Route::kGateway;
  notice.address = r.normalised;
  notice.phoneNumber = r.normalised;
  notice.queueFile = "unknown";
  ChargeNotification(charged, notice, "MMSSend");
  return d;
}
