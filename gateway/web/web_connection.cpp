// The request frame of the web interface (see web_connection.h): every
// request passes the same steps in the same order before its handler runs,
// and the pages of kinds not built yet say so.
#include "gateway/web/web_connection.h"

#include <any>
#include <iterator>
#include <new>
#include <string>

#include "gateway/web/admin_frame.h"
#include "gateway/web/media_kinds.h"
#include "gateway/web/mms_notification_request.h"
#include "gateway/web/mms_submission.h"
#include "gateway/web/multipart_form.h"
#include "gateway/web/ota_settings_generators.h"
#include "gateway/web/ota_settings_push.h"
#include "gateway/web/submission_reply.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_access.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/voice_mail_indication.h"
#include "gateway/web/wap_push_requests.h"
#include "gateway/web/web_request.h"
#include "shared/accounts/send_pacing.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_form.h"
#include "shared/http/http_headers.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessConnection";
constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxClientAddress = 15;
constexpr size_t kKindValueChars = 8191;

// The paths with handlers of their own, as the route rows name them.
enum class WebPath { kAdmin, kProvision, kPushProxy, kDistributionLists, kAddressBook, kSubmission };

constexpr SubmissionKindRow kSubmissionKinds[] = {
    {{"RingToneDataText", "RingToneDataFile", "RingToneDataURL"}, KindTest::kNonEmpty, "ring tone", &SubmitRingTone},
    {{"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL"},
     KindTest::kNonEmpty,
     "picture message",
     &SubmitPictureMessage},
    {{"EMSText"}, KindTest::kNonEmpty, "EMS text", &SubmitEMSText},
    {{"VoiceMail"}, KindTest::kNonEmpty, "message waiting indication", &QueueVoiceMailIndication},
    {{"WAPPUSHADV_CONTENT_TYPE"}, KindTest::kNonEmpty, "advanced WAP push", &WAPPushAdvancedSubmission},
    {{"WAPURL"}, KindTest::kNonEmpty, "service indication or loading", &WAPURLPushSubmission},
    {{"MMSText", "MMSImageFile", "MMSFile[]", "MMSFile"}, KindTest::kPresent, "multimedia message", &MMSSubmission},
    {{"MMSURL", "MMSNotificationHeaders"}, KindTest::kNonEmpty, "multimedia notification", &MMSNotificationSubmission},
    {{"WAPBookmark"}, KindTest::kNonEmpty, "browser bookmark", &WAPBookmarkSubmission},
    {{"OTA", "OTASyncML", "OTAOMA", "OMAOTA", "OTAXMLSettings", "OTABookmark"},
     KindTest::kPresent,
     "over-the-air XML document",
     &OTASettingsSubmission},
    {{"OTA_BEARER", "OTA_NAME", "OTA_URL", "OTA_MMSURL"},
     KindTest::kPresent,
     "browser and MMS settings",
     &OTABrowserSettingsSubmission},
    {{"OTASYNCML_NAME", "OTASYNCML_HOSTADDR"},
     KindTest::kPresent,
     "synchronisation settings",
     &OTASyncMLSettingsSubmission},
    {{"OTAIMPS_NAME", "OTAIMPS_HOSTADDR"}, KindTest::kPresent, "instant messaging settings", &OTAIMPSSettingsSubmission},
    {{"OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME", "OTAOMA_PXLOGICAL_NAME"},
     KindTest::kPresent,
     "OMA client provisioning",
     &OTAOMASettingsSubmission},
    {{}, KindTest::kPresent, "text or binary short message", &QueueSMSSubmission},
};

bool Matches(const HttpForm& form, const SubmissionKindRow& row) {
  bool any = false;
  for (std::string_view name : row.parameters) {
    if (name.empty()) break;
    any = true;
    if (row.test == KindTest::kPresent ? form.Has(name) : !form.Value(name, kKindValueChars).empty()) return true;
  }
  return !any;
}

bool IsSubmission(const HttpForm& form) {
  for (const char* name : {"Phone", "PhoneNumber", "ReceiptMessageId"}) {
    if (form.Has(name)) return true;
  }
  return false;
}

// A message's body or kind without a recipient: an application that sent it
// must not take the menu's 200 for a message sent.
bool CarriesSubmissionParameters(const HttpForm& form) {
  for (const char* name : {"Text", "Data", "UDH"}) {
    if (form.Has(name)) return true;
  }
  for (const SubmissionKindRow& row : kSubmissionKinds) {
    for (std::string_view name : row.parameters) {
      if (!name.empty() && form.Has(name)) return true;
    }
  }
  return false;
}

// The uploads, the kind of submission, its reply; or the web menu.
void Submit(WebRequestContext& context, UploadFolder& uploads) {
  if (SaveUploads(*context.request, uploads)) context.uploadDirectory = uploads.path();
  if (context.answered()) return;
  if (!IsSubmission(context.form())) {
    if (CarriesSubmissionParameters(context.form())) return SendInvalidParameter(context, "PhoneNumber parameter missing");
    ServeWebMenu(context);
    return;
  }
  SubmitParameters parameters;
  if (!ReadSubmitParameters(context, parameters)) return;  // answered "Invalid Parameter"
  const SubmissionKindRow& row = ChooseSubmissionKind(*context.request);
  if (!row.kind) {
    // A kind must never leave as some other kind's message.
    SendNotBuilt(context, row.name);
    return;
  }
  row.kind(context, parameters);
  parameters.recipients.clear();
  if (!context.answered()) SendSubmissionReply(context, parameters.continueUrl);
}

// What the head check found, for the handler: the request passed the access
// steps and, when its head held all the login reads, the login's result (a
// login runs once per request: a refusal counts and is held back).
struct WebHeadVerdict {
  bool loggedIn = false;
  std::string account, password, forcedSenders;
  uint8_t webMenuOption = 0;
};

// The login's answer cannot change with the body: credentials in the head,
// both names in the request line, no body, or no login at all.
bool LoginDecidedByHead(const HttpServerRequest& head) {
  if (!tarsk::WebAuth() || !head.User().empty() || !head.Password().empty()) return true;
  const HttpForm& form = head.Form();  // the request line's alone while the body is unread
  if (form.Has("User") && form.Has("Password")) return true;
  const std::string_view length = head.Header("Content-Length");
  return (length.empty() || length == "0") && !head.HasHeader("Transfer-Encoding");
}

bool IsBrowser(const HttpServerRequest& request) {
  return FindStringNoCase(GetUserAgent(request.Head()), "Mozilla") != std::string::npos;
}

// The steps every request passes first; false when answered.
bool PassAccess(WebRequestContext& context) {
  if (RedirectToSsl(context)) return false;
  context.browser = IsBrowser(*context.request);
  return !RefuseClientAddress(context);
}

bool SelfChecked(WebPath path) { return path == WebPath::kAdmin || path == WebPath::kProvision; }

// The administrator's address list and a Basic login need no body: a
// refusal goes out before it is read. A provisioning request whose type the
// request line does not give (an SDK link needs no administrator) and a
// login held in the body are decided after it.
bool PassAdminHead(WebRequestContext& context, WebPath path) {
  if (!CheckAdminIPAddressList(context.clientAddress)) {
    SendAdminAddressRefused(context);
    return false;
  }
  const HttpServerRequest& head = *context.request;
  if (head.User().empty() && head.Password().empty()) return true;
  if (path == WebPath::kProvision) {
    const HttpForm& line = head.Form();  // the request line's alone while the body is unread
    if (!line.Has("Type") || TextStartsWithNoCase(line.Value("Type", 100), "SDKLink")) return true;
  }
  std::string user, password;
  GetAdminCredentials(head, user, password);
  if (IsAdministrator(user, password)) return true;
  SendAdminAuthRequired(context);
  return false;
}

void Process(WebRequestContext& context, WebPath path, UploadFolder& uploads) {
  const HttpServerRequest& request = *context.request;
  const WebHeadVerdict* verdict = std::any_cast<WebHeadVerdict>(&request.HeadState());
  if (verdict == nullptr) {
    if (!PassAccess(context)) return;
  } else {
    context.browser = IsBrowser(request);
  }
  // They check their own address list and credentials.
  if (path == WebPath::kAdmin) return ProcessAdminRequest(context);
  if (path == WebPath::kProvision) return ProcessProvisionRequest(context);
  if (verdict != nullptr && verdict->loggedIn) {
    context.account = verdict->account;
    context.password = verdict->password;
    context.forcedSenders = verdict->forcedSenders;
    context.webMenuOption = verdict->webMenuOption;
  } else if (!AuthenticateWebRequest(context)) {
    return;
  }
  if (!context.account.empty() || TarskStartSettings().separateUserQueues) {
    // Kept for the queue writers' message numbers; the hold goes at once.
    context.pacing = AcquireAccountThrottle(context.account.empty() ? kSystemThrottleName : context.account);
    if (context.pacing) ReleaseAccountThrottle(context.pacing);
  }
  NoteWebLoginPassed(context.clientAddress);
  context.post = TextStartsWithNoCase(request.RequestLine(), "POST ");
  WriteDebugLogF(kTag, "Processing request %s", MaskedForTrace(context.path).c_str());
  switch (path) {
    case WebPath::kPushProxy: return ProcessPushProxyRequest(context);
    case WebPath::kDistributionLists: return ProcessDistributionListRequest(context);
    case WebPath::kAddressBook: return ProcessAddressBookRequest(context);
    case WebPath::kAdmin:
    case WebPath::kProvision:
    case WebPath::kSubmission: break;
  }
  Submit(context, uploads);
}

void StartContext(WebRequestContext& context, const HttpServerRequest& request, bool tls) {
  context.request = &request;
  context.tls = tls;
  context.clientAddress = request.Peer().substr(0, kMaxClientAddress);
  context.path = std::string(request.Target().substr(0, kMaxPath));
}

// Runs a step with the context's answer going to the frame: the answer it
// gave, or 500 when it gave none or memory ran out.
template <class Step>
void RunStep(WebRequestContext& context, HttpAnswer& answer, Step step) {
  bool heldWhole = true;
  try {
    step();
  } catch (const std::bad_alloc&) {
    heldWhole = false;  // a page or request too large for memory: nothing half made goes out
    WriteDebugLog(kTag, "Out of memory answering the request");
  }
  if (!context.pendingTrace.empty()) WriteDebugLog(kTag, context.pendingTrace.c_str());
  if (!heldWhole || !context.TakeAnswer(answer)) {
    answer = HttpAnswer{};
    answer.status = HttpStatus::kInternalServerError;
    answer.closeConnection = true;
  }
}

void InternalProcessConnection(const HttpServerRequest& request, HttpAnswer& answer, bool tls, WebPath path) {
  WebRequestContext context;
  StartContext(context, request, tls);
  UploadFolder uploads;  // goes with everything in it when the request ends
  RunStep(context, answer, [&] { Process(context, path, uploads); });
}

// Before the body is read: a client refused here never has it buffered.
bool CheckHead(HttpServerRequest& head, HttpAnswer& answer, bool tls, WebPath path) {
  WebRequestContext context;
  StartContext(context, head, tls);
  WebHeadVerdict verdict;
  bool readOn = false;
  RunStep(context, answer, [&] {
    if (!PassAccess(context)) return;
    if (SelfChecked(path) && !PassAdminHead(context, path)) return;
    if (!SelfChecked(path) && LoginDecidedByHead(head)) {
      if (!AuthenticateWebRequest(context)) return;
      verdict = {true, context.account, context.password, context.forcedSenders, context.webMenuOption};
    }
    readOn = true;
  });
  if (!readOn) return false;
  answer = HttpAnswer{};
  head.HeadState() = std::move(verdict);
  return true;
}

template <bool kTls, WebPath kPath>
void Handle(const HttpServerRequest& request, HttpAnswer& answer) {
  InternalProcessConnection(request, answer, kTls, kPath);
}

template <bool kTls, WebPath kPath>
bool HandleHead(HttpServerRequest& head, HttpAnswer& answer) {
  return CheckHead(head, answer, kTls, kPath);
}

// First match; each path compared for its own length without regard to case.
template <bool kTls>
constexpr HttpRoute kRoutes[] = {
    {"", "/ADMIN", true, true, &Handle<kTls, WebPath::kAdmin>, &HandleHead<kTls, WebPath::kAdmin>},
    {"", "/PROVISION", true, true, &Handle<kTls, WebPath::kProvision>, &HandleHead<kTls, WebPath::kProvision>},
    {"", "/PAP", true, true, &Handle<kTls, WebPath::kPushProxy>, &HandleHead<kTls, WebPath::kPushProxy>},
    {"", "/PPG", true, true, &Handle<kTls, WebPath::kPushProxy>, &HandleHead<kTls, WebPath::kPushProxy>},
    {"", "/DLists", true, true, &Handle<kTls, WebPath::kDistributionLists>,
     &HandleHead<kTls, WebPath::kDistributionLists>},
    {"", "/AddrBook", true, true, &Handle<kTls, WebPath::kAddressBook>, &HandleHead<kTls, WebPath::kAddressBook>},
    {"", "", true, false, &Handle<kTls, WebPath::kSubmission>, &HandleHead<kTls, WebPath::kSubmission>},
};

}  // namespace

void SendNotBuilt(WebRequestContext& context, std::string_view what) {
  context.Answer(HttpStatus::kNotImplemented)
      .PlainLines("Content-type", {"Not Implemented: " + std::string(what)});
}

std::span<const HttpRoute> WebRoutes(bool tls) {
  if (tls) return kRoutes<true>;
  return kRoutes<false>;
}

std::span<const SubmissionKindRow> SubmissionKindTable() { return kSubmissionKinds; }

const SubmissionKindRow& ChooseSubmissionKind(const HttpServerRequest& request) {
  for (const SubmissionKindRow& row : kSubmissionKinds) {
    if (Matches(request.Form(), row)) return row;
  }
  return kSubmissionKinds[std::size(kSubmissionKinds) - 1];
}
