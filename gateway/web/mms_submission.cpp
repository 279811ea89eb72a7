// The multimedia message kind (see mms_submission.h): the parts gathered in
// the request's own folder, the header file compiled by Wextome, the result
// stored for the centre, then posted to it or announced directly.
#include "gateway/web/mms_submission.h"
#include "codec/mms_values.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/mms_header_text.h"
#include "codec/quoted_printable.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/drm_message.h"
#include "gateway/wap/mms_compile.h"
#include "gateway/wap/mms_header_repair.h"
#include "gateway/wap/mms_retrieval.h"
#include "gateway/wap/pavo_local_submit.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/web/auto_smil.h"
#include "gateway/web/media_submission.h"
#include "gateway/web/mms_notification_request.h"
#include "gateway/web/queue_lines.h"
#include "shared/accounts/submission_files.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/safe_open.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/encoding/code_pages.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/mms/message_store.h"
#include "shared/queue/message_log.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/header_line.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ProcessMMSRequest";
// Longer values are cut by DirectAnnouncement before being announced.
constexpr size_t kDirectValueChars = 99;  // MMSSUBJECT and MMSFROM of a message announced directly
// The limit of each URL part fetched by GatherParts.
constexpr int kFetchSeconds = 120;
// Caps both a ready .mms file read from disk and Wextome's output.
constexpr size_t kMaxPDU = 64u * 1024u * 1024u;

// -1 asks the centre's library; 0 or 1, set by SetPavoServiceActiveForTests, forces the answer.
std::atomic<int> g_activeForTests{-1};

// ---- Request -----------------------------------------------------------------------------
bool OnlyBlanks(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Decides whether a header value needs an encoded word and a text part a charset.
bool HasHighByte(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Any value with a control byte or DEL is never used as a file name.
bool HasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Only http and https values are fetched; every other value is taken as an upload name.
bool IsURL(std::string_view value) {
  return TextStartsWithNoCase(value, "http://") || TextStartsWithNoCase(value, "https://");
}

// Every value of the three file parameters, in their order.
std::vector<std::string> FileValues(const MMSRequest& r) {
  // Empty values are skipped, so positions in the result follow only the non-empty values in the
  // order file, fileArray, imageFile.
  std::vector<std::string> values;
  for (const std::vector<std::string>* given : {&r.file, &r.fileArray, &r.imageFile}) {
    for (const std::string& value : *given)
      if (!value.empty()) values.push_back(value);
  }
  return values;
}

// wapPush and smsPush are never both set by ReadOptions; viaCentre is filled in by Run.
struct Options {
  bool bcc = false, wapPush = false, smsPush = false, urlOnly = false, viaCentre = false;
  std::string wapTemplate;
  DRMOptions drm;
  std::string from, replyApplicId, applicId;
  bool packaging() const { return drm.MMSForwardLock || drm.DRMRestrict; }
};

Options ReadOptions(const MMSRequest& r, const SubmitParameters& p) {
  Options o;
  o.bcc = r.bcc;
  // The first of the two parameters that is present decides: "SMS" in any case selects SMS push,
  // any other value, empty included, WAP push.
  for (const GivenValue* push : {&r.wapPush, &r.wapPushOld}) {
    if (push->present) {
      (TextEqualsNoCase(push->value, "SMS") ? o.smsPush : o.wapPush) = true;
      break;
    }
  }
  // The plain SMS push flags count only when neither push parameter chose already.
  if (!o.wapPush && !o.smsPush && (r.smsPush || r.smsPushOld)) o.smsPush = true;
  // The template and URL-only option are read only when some push is chosen.
  if (o.wapPush || o.smsPush) {
    o.wapTemplate = OneLine(r.wapTemplate);
    o.urlOnly = r.urlOnly;
  }
  DRMOptions& d = o.drm;
  d.MMSForwardLock = r.forwardLock;
  d.DRMRestrict = r.drmRestrict;
  if (d.DRMRestrict) {
    d.DRMRestrictTextXML = r.drmRestrictTextXML;
    d.DRMPermissionPlay = r.drmPermissionPlay;
    d.DRMPermissionDisplay = r.drmPermissionDisplay;
    d.DRMPermissionExecute = r.drmPermissionExecute;
    d.DRMPermissionPrint = r.drmPermissionPrint;
    const long long count = ParseSettingNumber(r.drmConstraintCount);
    // A count outside 1 to UINT32_MAX becomes 0; for example "5" gives 5 and "-3" gives 0.
    d.DRMConstraintCount = count > 0 && count <= UINT32_MAX ? static_cast<uint32_t>(count) : 0;
    d.DRMConstraintStart = NormalisedDRMDate(r.drmConstraintStart);
    d.DRMConstraintEnd = NormalisedDRMDate(r.drmConstraintEnd);
    d.DRMConstraintInterval = OneLine(NormalisedDRMInterval(r.drmConstraintInterval));
  }
  o.from = OneLine(r.from);
  // A sender with no '@' is split at its last colon: "12345:game" gives From "12345" and reply
  // applic id "game"; an address keeps any colons.
  if (o.from.find('@') == std::string::npos) {
    if (const size_t colon = o.from.rfind(':'); colon != std::string::npos) {
      o.replyApplicId = o.from.substr(colon + 1);
      o.from.erase(colon);
    }
  }
  o.applicId = OneLine(p.recipientSuffix);
  return o;
}

// The route choice, in its order: anything the centre must route or count.
bool ThroughCentre(const Options& o) {
  // Any one of these routing settings or a chosen push sends the stored message to the centre;
  // with none of them Run announces it directly.
  return o.wapPush || o.smsPush || !IniGetSection(PavoIniGetFilename().c_str(), "Outbound MMS Routing").empty() ||
         tarsk::RouteMMSViaPavo() || !pavo::DefaultOutboundRoute().empty() || pavo::WAPPushToExternalUsers() ||
         pavo::ExpireDynamicLinks() != 0 || IsIPNotifyConfigured() || !pavo::MMSRoutingURL().empty();
}

// A header text as the message carries it: UTF-8, an encoded word when it
// is not plain ASCII.
std::string HeaderText(std::string_view text, int codePage) {
  // Code page 0 takes the text as it is; plain ASCII is returned unencoded.
  std::string utf8 = codePage != 0 ? ConvertToUTF8(text, static_cast<unsigned>(codePage)) : std::string(text);
  utf8 = OneLine(utf8);
  if (!HasHighByte(utf8)) return utf8;
  return "=?utf-8?Q?" + QuotedPrintableEscape(utf8) + "?=";
}

// The client's header lines without those that name local files, add
// recipients no check counted, or change the message's type; a dropped
// line's continuation lines go with it.
std::string ClientHeaderLines(std::string_view text) {
  // Part lines go first, so a client cannot make the compiler read a local file.
  const std::string kept = WithoutPartLines(text);
  std::string out;
  bool dropping = false;
  std::string_view rest = kept;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A folded continuation line shares the fate of the header line it continues.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!dropping) out += std::string(line) + "\r\n";
      continue;
    }
    // The name is the text before the first colon, trailing blanks trimmed; a line with no colon
    // is tested whole.
    std::string name(line.substr(0, line.find(':')));
    TrimTrailingBlanks(name);
    dropping = false;
    const mms::Field* row = mms::FieldByName(name, "");
    // Dropped only when the name is To, Cc, Bcc or Message-Type in the submission spelling,
    // ignoring case; Compile writes those itself.
    for (const uint8_t refused : {kMMSTo, kMMSCc, kMMSBcc, kMMSMessageType})
      if (row != nullptr && row->code == refused && TextEqualsNoCase(name, mms::FieldName(*row, mms::Spelling::Submission)))
        dropping = true;
    // Blank lines are dropped as well, so the client's text cannot end the header block early.
    if (!dropping && !OnlyBlanks(line)) out += std::string(line) + "\r\n";
  }
  while (out.ends_with("\r\n")) out.resize(out.size() - 2);
  return out;
}

// "X-MMS-Name: value" of a field, in the submission's spelling of the field table.
std::string SubmissionLine(uint8_t code, std::string_view value) {
  return mms::FieldName(code, mms::Spelling::Submission) + ": " + std::string(value);
}

// The token's name of a field's value (a Yes/No, a priority, a class).
std::string_view TokenName(mms::Tokens tokens, uint8_t octet) { return mms::FindToken(tokens, octet)->name; }

std::string HeaderBlock(const MMSRequest& r, const SubmitParameters& p, const Options& o) {
  // The block starts with the client's lines, so every generated line below is added after them.
  std::string block = OnlyBlanks(r.headers) ? std::string() : ClientHeaderLines(r.headers);
  const bool applic = !o.applicId.empty() || !o.replyApplicId.empty();
  // Version 1.3 when an applic id or reply applic id is set, otherwise "Auto".
  AddHeaderIfMissing(block, SubmissionLine(kMMSVersion, applic ? "1.3" : "Auto"));
  char id[16];
  // Eight hexadecimal digits plus the terminator fit the 16-byte buffer.
  std::snprintf(id, sizeof id, "%08X", NextUniqueID());
  AddHeaderIfMissing(block, SubmissionLine(kMMSTransactionId, id));
  if (const std::string& subject = r.subject; !subject.empty())
    AddHeaderIfMissing(block, SubmissionLine(kMMSSubject, HeaderText(subject, p.codePage)));
  if (!o.from.empty()) {
    // A sender without '@' is cleaned as a phone number; an address is kept as given.
    const std::string from = o.from.find('@') == std::string::npos ? CleanPhoneNumber(o.from) : o.from;
    AddHeaderIfMissing(block, SubmissionLine(kMMSFrom, HeaderText(from, p.codePage)));
  }
  // A present report parameter with a non-yes value gives No rather than leaving the line out.
  if (const GivenValue& v = r.deliveryReport; v.present)
    AddHeaderIfMissing(block, SubmissionLine(kMMSDeliveryReport, TokenName(mms::kYesNo, IsYes(v.value) ? mms::kYes : mms::kNo)));
  if (const GivenValue& v = r.readReport; v.present)
    AddHeaderIfMissing(block, SubmissionLine(kMMSReadReport, TokenName(mms::kYesNo, IsYes(v.value) ? mms::kYes : mms::kNo)));
  // The lines have always named these with a capital; the compiler reads any case.
  const std::string& priority = r.priority;
  // "Normal" must match whole; any value beginning "Lo" or "Hi", such as "Highest", gives Low or
  // High; other values add no line.
  if (TextEqualsNoCase(priority, "Normal")) AddHeaderIfMissing(block, SubmissionLine(kMMSPriority, "Normal"));
  else if (TextStartsWithNoCase(priority, "Lo")) AddHeaderIfMissing(block, SubmissionLine(kMMSPriority, "Low"));
  else if (TextStartsWithNoCase(priority, "Hi")) AddHeaderIfMissing(block, SubmissionLine(kMMSPriority, "High"));
  const std::string& messageClass = r.messageClass;
  // "Personal" must match whole, "Info" and "Ad" are prefixes; other values add no line.
  if (TextEqualsNoCase(messageClass, "Personal"))
    AddHeaderIfMissing(block, SubmissionLine(kMMSMessageClass, mms::kMessageClass[0].name));
  else if (TextStartsWithNoCase(messageClass, "Info"))
    AddHeaderIfMissing(block, SubmissionLine(kMMSMessageClass, mms::kMessageClass[2].name));
  else if (TextStartsWithNoCase(messageClass, "Ad"))
    AddHeaderIfMissing(block, SubmissionLine(kMMSMessageClass, mms::kMessageClass[1].name));
  if (!o.applicId.empty()) AddHeaderIfMissing(block, SubmissionLine(kMMSApplicId, o.applicId));
  if (!o.replyApplicId.empty()) AddHeaderIfMissing(block, SubmissionLine(kMMSReplyApplicId, o.replyApplicId));
  return block;
}

// ---- Files -------------------------------------------------------------------------------
// A working file of the request's own folder, written whole.
bool WriteWorkFile(const std::string& path, std::string_view data) {
  // The file appears under the path only when opening, writing and replacing all succeed.
  FileDraft draft;
  return draft.Open(path, 0600) && draft.Write(data) && draft.ReplaceAs(path);
}

std::string LocalNameOfURL(std::string_view url) {
  const size_t last = url.find_last_of("/\\");
  std::string name(url.substr(last == std::string_view::npos ? 0 : last + 1));
  if (const size_t q = name.find('?'); q != std::string::npos) name.erase(q);
  SanitizeFileName(name);
  return name;
}

// One object per request; it holds references to the context, parameters and request, which must
// outlive it, and Run is its only entry.
class Submission {
 public:
  Submission(WebRequestContext& context, SubmitParameters& p, const MMSRequest& r)
      : context_(context), p_(p), r_(r), work_(context) {}
  ~Submission() {
    // Removes a download folder still set when the object goes; Run normally clears it itself.
    if (!downloads_.empty()) (void)DeleteDirectoryTree(downloads_.c_str());
  }

  void Run();

 private:
  void SendInternal(std::string_view title, std::string_view heading);
  void GatherParts();
  std::optional<StoredMMS> StoreReadyMMS();
  std::optional<StoredMMS> Compile();
  void ThroughTheCentre(const StoredMMS& stored);
  void Direct(const StoredMMS& stored);
  // What FixMMSHeader is told about recipients and the push choice for a ready message.
  MMSRecipientRepair Repair() const {
    MMSRecipientRepair r;
    r.recipients = &p_.recipients;
    r.wapPush = o_.wapPush;
    r.smsPush = o_.smsPush;
    r.suffix = o_.wapTemplate;
    return r;
  }

  WebRequestContext& context_;
  SubmitParameters& p_;
  const MMSRequest& r_;
  RequestWorkFolder work_;
  Options o_;
  std::string downloads_;                 // the download folder, ends "/"
  std::vector<std::string> values_;       // the three file parameters' values
  // The part of each value below the work folder; empty where left out: a
  // value that is neither a fetched URL nor a file uploaded by this request.
  std::vector<std::string> parts_;
  bool ready_ = false;  // a ready binary MMS was found
};

void Submission::SendInternal(std::string_view title, std::string_view heading) {
  web_pages::AnswerErrorPage(context_, HttpStatus::kInternalError, web_pages::ErrorLayout::kTitleHeading, title,
                             heading);
}

// Fills values_ and parts_ at the same indices; values left out keep an empty part, and Compile
// skips those.
void Submission::GatherParts() {
  values_ = FileValues(r_);
  parts_.assign(values_.size(), std::string());
  bool anyURL = false;
  for (const std::string& v : values_) anyURL = anyURL || IsURL(v);
  // The download folder is made only when some value is a URL and the work folder exists; if mkdir
  // fails every URL value is left out.
  if (anyURL && !work_.path().empty()) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", NextUniqueID());
    if (::mkdir((work_.path() + name).c_str(), 0700) == 0) downloads_ = work_.path() + name + "/";
  }
  for (size_t i = 0; i < values_.size(); ++i) {
    const std::string& v = values_[i];
    if (IsURL(v)) {
      const std::string local = LocalNameOfURL(v);
      // A URL whose last path segment is not a usable plain name is left out without a fetch.
      if (downloads_.empty() || local.empty() || !IsUploadName(local) || HasControl(local)) continue;
      std::string response, contentType;
      size_t headerLength = 0, bodyLength = 0;
      // A failed fetch leaves the part out.
      if (RetrieveURL(v, nullptr, response, contentType, headerLength, bodyLength, 0, false, nullptr, nullptr,
                      kFetchSeconds, true) != 1)
        continue;
      // The response holds headers and body; only the body, found by the two lengths, is written.
      if (!WriteWorkFile(downloads_ + local, std::string_view(response).substr(headerLength, bodyLength))) continue;
      // Stored relative to the work folder, for example "0000002A/pic.jpg".
      parts_[i] = downloads_.substr(work_.path().size()) + local;
    } else if (IsUploadName(v) && !HasControl(v) && !context_.uploadDirectory.empty() &&
               work_.path() == context_.uploadDirectory) {
      // Names are taken only when the work folder is the request's upload folder, and lstat
      // refuses links and folders.
      struct stat st{};
      // Only what this request uploaded: a plain file in its own folder.
      if (::lstat((work_.path() + v).c_str(), &st) == 0 && S_ISREG(st.st_mode)) parts_[i] = v;
    } else {
      // Such values are left out and logged, not refused.
      WriteDebugLogF(kTag, "File not uploaded with the request left out:  %s", OneLine(v).c_str());
    }
  }
}

// Only the first value is checked, and only an ".mms" extension in any case makes it a ready
// message.
std::optional<StoredMMS> Submission::StoreReadyMMS() {
  if (values_.empty()) return std::nullopt;
  const std::string& first = IsURL(values_[0]) ? LocalNameOfURL(values_[0]) : values_[0];
  const size_t dot = first.rfind('.');
  if (dot == std::string::npos || !TextEqualsNoCase(first.substr(dot), ".mms")) return std::nullopt;
  std::string pdu;
  // Read only if the first part was gathered, capped at kMaxPDU.
  const bool found = !parts_[0].empty() && ReadRegularFile(work_.path() + parts_[0], pdu, kMaxPDU);
  WriteDebugLogF(kTag, "Ready MMS file %s %s", OneLine(first).c_str(), found ? "found" : "not found");
  if (!found) return std::nullopt;
  std::vector<uint8_t> bytes(pdu.begin(), pdu.end());
  (void)FixMMSHeader(bytes, o_.viaCentre ? mms::kSendReq : mms::kRetrieveConf, Repair(), WallClockSeconds());
  // Set before publishing, so a failed publish ends in an error rather than in compiling the
  // parts.
  ready_ = true;
  return PublishStoredMMSFile(bytes);
}

std::optional<StoredMMS> Submission::Compile() {
  // Compiling needs a folder: the header file and the text part are written into it.
  if (work_.path().empty()) return std::nullopt;
  PendingFile header = CreateUniqueFile(work_.path(), "hdr");
  if (!header.valid()) return std::nullopt;
  const std::string headerPath = header.path();
  // The message type comes first, and ClientHeaderLines has removed any client Message-Type line.
  std::string text = SubmissionLine(kMMSMessageType, mms::FindToken(mms::kMessageType, o_.viaCentre ? mms::kSendReq
                                                                                                  : mms::kRetrieveConf)->name) + "\r\n";
  if (o_.viaCentre) {
    // For example recipient 12345 with SMS push and template abc gives the value
    // "12345/TYPE=SMSP:abc"; direct messages carry no recipient lines.
    const char* kind = o_.wapPush ? "WAPP" : o_.smsPush ? "SMSP" : "PLMN";
    for (const std::string& r : p_.recipients) {
      text += SubmissionLine(o_.bcc ? kMMSBcc : kMMSTo, OneLine(r) + "/TYPE=" + kind);
      if ((o_.wapPush || o_.smsPush) && !o_.wapTemplate.empty()) text += ":" + o_.wapTemplate;
      text += "\r\n";
    }
  }
  text += HeaderBlock(r_, p_, o_) + "\r\n";

  std::string body = r_.text;
  if (!body.empty()) {
    // The body becomes a file beside the header, with the header's extension replaced by ".txt".
    if (p_.codePage != 0) body = ConvertToUTF8(body, static_cast<unsigned>(p_.codePage));
    const std::string textPath = headerPath.substr(0, headerPath.rfind('.')) + ".txt";
    if (WriteWorkFile(textPath, body)) {
      // Named relative to the work folder; the charset is added only when the text is not plain
      // ASCII.
      text += "X-QivMMS-Content-Location: " + textPath.substr(work_.path().size()) + ";text/plain";
      if (HasHighByte(body)) text += ";charset=utf-8";
      text += "\r\n";
    }
  }
  for (std::string& part : parts_) {
    if (part.empty()) continue;
    // With forward lock or DRM restriction each part is wrapped into a ".dm" file and the original
    // removed; if wrapping fails the plain part is used.
    if (o_.packaging() && CreateDRMMessageFile(work_.path() + part, o_.drm)) {
      (void)::unlink((work_.path() + part).c_str());
      part += ".dm";
    }
    text += "X-QivMMS-Content-Location: " + part + "\r\n";
  }
  // The header text is final only after Publish; a failure abandons it and Run answers an internal
  // error.
  if (!header.Write(text) || !header.Publish()) {
    header.Abandon();
    return std::nullopt;
  }
  header = PendingFile();
  // The automatic presentation is added only when enabled and the header text names no SMIL part
  // anywhere.
  if (g_GatewaySettings.eMailAutoSmil && FindStringNoCase(text, media_type::kSmil) == std::string::npos)
    (void)AddAutoSmil(headerPath, g_GatewaySettings);  // without it the message goes without a presentation
  std::optional<std::vector<uint8_t>> pdu;
  // A failed run or output over kMaxPDU leaves pdu empty, so nothing is stored.
  if (RunWextome(headerPath, true)) pdu = TakeWextomeOutput(headerPath, kMaxPDU);
  if (!pdu) return std::nullopt;
  return PublishStoredMMSFile(*pdu);
}

// Reserves the charge, posts the stored file to the centre, logs and reports each recipient, then
// keeps the reservation as the charge.
void Submission::ThroughTheCentre(const StoredMMS& stored) {
  const uint32_t count = static_cast<uint32_t>(p_.recipients.size());
  const TarskSettings& settings = TarskStartSettings();
  // Reserved before the post and given back when it fails: two requests of
  // one account cannot both pass on the same remainder.
  SubmissionFiles charge(context_.account);
  // The accounting refusal count for all recipients; when it refuses without text the default
  // refusal text is used.
  auto preAuth = [&](std::string* text) {
    AccountingMessage a = DescribeSubmission(context_, p_, {}, true, 0, settings.binaryDCS, {}, {});
    const uint32_t refused = SMSAccountingPreAuthList(a, p_.recipients, count, text);
    if (refused != 0 && text->empty()) *text = kAccountingDefaultRefusal;
    return refused;
  };
  std::string refusal;
  if (!charge.Reserve(count, preAuth, refusal)) {
    (void)::unlink(stored.path.c_str());
    SendReservationRefused(context_, refusal);
    return;
  }
  PavoQuery query;
  if (!p_.sender.empty()) query.emplace_back("SENDER", p_.sender);
  for (auto& arg : ExtraHttpArgs(*context_.request)) query.push_back(std::move(arg));
  if (o_.urlOnly) query.emplace_back("MMWAPURLOnly", "Yes");
  // Template arguments with an empty value are not passed on.
  for (const auto& [name, value] : r_.templateArgs) {
    if (!value.empty()) query.emplace_back(OneLine(name), value);
  }
  const PavoSubmitAnswer answer = PavoLocalSubmitFile(query, stored.path, kTag);
  (void)::unlink(stored.path.c_str());  // the centre has its own copy, or nothing is sent
  if (!answer.accepted) {
    SendInternal("Internal Error processing request", "Error:  Internal Error (unable to connect to PAVO)");
    return;
  }
  // The centre's message id, when its answer carries one, is added to the submit info.
  const std::string id = SendConfMessageId(answer.body);
  if (!id.empty()) context_.submitInfo.push_back("MMSMessageID=" + OneLine(id));

  // Per-recipient log lines and accounting callbacks are written only for a named account.
  if (!context_.account.empty()) {
    const char* event = o_.wapPush || o_.smsPush ? "MMSWAPPush" : "SendMMS";
    for (const std::string& r : p_.recipients) {
      WriteUserSMSLog(context_.account, event, r, context_.clientAddress, {}, event, false, 0, 0, {}, {}, p_.sender);
      AccountingMessage a = DescribeSubmission(context_, p_, r, true, 0, settings.binaryDCS, {}, {});
      a.receiptRequested = false;
      a.messageId = "unknown";
      SMSAccountingCallback(a);
    }
  }
  // Nothing needs flushing here because the centre already holds the message.
  charge.Add(kNothingToFlush, count, {});
  (void)charge.Finish();  // nothing to sync: keeps the reservation as the charge

  if (o_.urlOnly && !id.empty() && IsUploadName(id)) {
    struct stat st{};
    if (::stat((GetPavoDataDirectory() + id + ".wml").c_str(), &st) == 0) {
      std::string url = "URL=http://" + pavo::HostName();
      if (const std::string port = pavo::WebPortForGateway(); port != "80") url += ":" + port;
      url += "/" + id + ".wml?id=" + URLEncoded(p_.recipients.empty() ? std::string() : p_.recipients[0]);
      // The submit info is cleared so the single URL line is the whole answer.
      context_.submitInfo.clear();
      context_.Answer(HttpStatus::kOk).Header("Connection", "close").PlainLines("Content-type", {url});
    }
  }
}

void Submission::Direct(const StoredMMS& stored) {
  const std::string from = o_.from;
  // The sender override is looked up with the sender cut before "/TYPE="; then the centre's host
  // name, then "X".
  std::string host = from.empty() ? std::string() : pavo::HostNameSenderOverride(from.substr(0, FindStringNoCase(from, "/TYPE=")));
  if (host.empty()) host = pavo::HostName();
  if (host.empty()) host = "X";
  std::string url = host;
  // A port that parses to 8080 gives "host:8080/" plus the stored relative path; 80 or an
  // unparsable port adds none.
  if (const long long port = ParseSettingNumber(pavo::WebPortForGateway()); port > 0 && port != 80)
    url += ":" + std::to_string(port);
  url += "/" + stored.relative;
  AnnounceStoredMMS(context_, p_, DirectAnnouncement(r_, url), stored.ticket);
  // A refused announcement leaves no message nobody will fetch.
  if (context_.answered()) (void)::unlink(stored.path.c_str());
}

void Submission::Run() {
  // Options come first because ThroughCentre, StoreReadyMMS and Compile all depend on them.
  o_ = ReadOptions(r_, p_);
  o_.viaCentre = ThroughCentre(o_);
  // Checked before any file is fetched or written.
  if (!PavoServiceActive()) {
    SendInternal("Internal Error", "Error: PAVO Service Not Active");
    return;
  }
  GatherParts();
  std::optional<StoredMMS> stored = StoreReadyMMS();
  // Compiling happens only when no ready .mms file was read at all.
  if (!stored && !ready_) stored = Compile();
  // The downloads are no longer needed once the message is stored or has failed.
  if (!downloads_.empty()) {
    (void)DeleteDirectoryTree(downloads_.c_str());
    downloads_.clear();
  }
  if (!stored) {
    SendInternal("Internal Error processing request", "Error:  Internal Error");
    return;
  }
  if (o_.viaCentre) ThroughTheCentre(*stored);
  else Direct(*stored);
}

}  // namespace

bool PavoServiceActive() {
  // A forced value from tests wins over asking the library.
  if (const int forced = g_activeForTests.load(); forced >= 0) return forced != 0;
  // The gateway links the centre's library (its administration pages need
  // it), so it is always there to ask.
  return IsPavoServiceActive() != 0;
}

void SetPavoServiceActiveForTests(int active) { g_activeForTests = active; }

// Subject and sender are cut to 99 characters; a 120-character subject keeps its first 99, then
// loses any trailing blanks.
MMSNotificationRequest DirectAnnouncement(const MMSRequest& r, std::string_view url) {
  MMSNotificationRequest announced;
  announced.url = std::string(url.substr(0, 1023));
  announced.subject = r.subject.substr(0, kDirectValueChars);
  announced.from = r.from.substr(0, kDirectValueChars);
  // What a cut leaves at the end goes, as from any value.
  for (std::string* value : {&announced.subject, &announced.from}) TrimTrailingBlanks(*value);
  return announced;
}

void MMSSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  // The request is read once and must outlive the Submission, which keeps a reference to it.
  const MMSRequest request = MMSRequest::Read(context.form());
  Submission(context, parameters, request).Run();
}

// Stores the data as an upload, then runs a normal MMS submission with WAP push set to yes and the
// stored name as its only file.
void SubmitMediaAsMMS(WebRequestContext& context, SubmitParameters& parameters, std::string_view subject,
                      const std::string& name, std::string_view data, std::string_view text) {
  // Its folder is the request's upload folder or a fresh TEMP one, and the data is written there
  // under the given name.
  const RequestWorkFolder folder(context);
  if (folder.path().empty() || !IsUploadName(name) || HasControl(name) ||
      !WriteWorkFile(folder.path() + name, data)) {
    SendInternalError(context, "The message could not be stored.");
    return;
  }
  MMSRequest request;
  request.text = std::string(text);
  request.subject = std::string(subject);
  request.wapPush = {"Yes", true};
  request.file = {name};
  const std::string uploads = context.uploadDirectory;
  const int codePage = parameters.codePage;
  // Submission's own work folder follows the upload folder, so pointing it here makes GatherParts
  // accept the stored name.
  context.uploadDirectory = folder.path();
  parameters.codePage = 0;  // the text was made UTF-8 when the request was read: converted once
  Submission(context, parameters, request).Run();
  // The caller's code page and upload folder are restored after Run, whatever it answered.
  parameters.codePage = codePage;
  context.uploadDirectory = uploads;
}
