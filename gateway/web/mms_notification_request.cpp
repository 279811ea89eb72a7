// The multimedia notification kind (see mms_notification_request.h): the URL
// checked by fetching it, the notification built (or compiled from the
// client's header text), then pushed by the roads every WAP push takes.
#include "codec/wsp_numbers.h"
#include "gateway/web/mms_notification_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "gateway/core/gateway_settings.h"
#include "gateway/wap/mms_compile.h"
#include "shared/mms/mms_notification.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/wap_push_routes.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Also the tag of this file's debug log lines.
constexpr const char* kTag = "SendMMSNotification";
constexpr size_t kURLChars = 1023;
constexpr int kFetchSeconds = 120;
constexpr std::string_view kMMSType = WSPTypeName(kWSPTypeAppWapMmsMessage);
constexpr std::string_view kProtectedType = media_type::kMmsProtected;
constexpr std::string_view kMMSApplicationId = WSPPushApplicationName(kWSPAppMmsUa);

// Zero or less means the fetch uses kFetchSeconds; a positive value from
// SetMMSNotificationFetchSecondsForTests replaces it.
std::atomic<int> g_fetchSeconds{0};

// True for empty text and for text whose every byte is a space or a control byte; bytes from 0x80
// up count as content because of the unsigned cast.
bool OnlyBlanks(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// The page of a refused notification: status, no-cache lines, title, heading, detail.
void SendRefusal(WebRequestContext& context, std::string_view title, std::string_view heading,
                 std::string_view detail) {
  // An empty detail leaves the "Detail" field unfilled rather than filling it with nothing.
  page::Fill fill;
  if (!detail.empty()) fill.Text("Detail", detail);
  web_pages::AnswerErrorPage(context, HttpStatus::kBadRequest, web_pages::ErrorLayout::kShort, title, heading, fill);
}

// The client's header text compiled by Wextome in place of the binary notification.
void CompileHeaderText(const std::string& text, std::vector<uint8_t>& pdu) {
  // The header file goes to the private data directory's TEMP/ folder, not to a request work
  // folder.
  const std::string directory = GetPrivateDataDirectory() + "TEMP/";
  (void)::mkdir(directory.c_str(), 0775);  // a failure shows as the header file not made
  PendingFile header = CreateUniqueFile(directory, "hdr");
  if (!header.valid()) {
    WriteDebugLogF(kTag, "No header file could be made in %s", directory.c_str());
    return;
  }
  // The path is copied because the PendingFile is replaced below, and Wextome and the unlink still
  // need it.
  const std::string path = header.path();
  // A write or publish failure abandons the file and leaves pdu as BuildMMSNotification made it.
  if (!header.Write(text + "\r\n") || !header.Publish()) {
    header.Abandon();
    return;
  }
  // From here only the path is used; the unlink at the end removes the file whether or not Wextome
  // succeeded.
  header = PendingFile();
  // Without output the binary notification stays.
  if (RunWextome(path, false))
    if (auto compiled = TakeWextomeOutput(path, kMaxNotificationPDU)) pdu = std::move(*compiled);
  (void)::unlink(path.c_str());
}

}  // namespace

void SetMMSNotificationFetchSecondsForTests(int seconds) { g_fetchSeconds = seconds; }

namespace {

// Every refusal answers with its own page and returns early; only a notification that is built
// goes on to SendWAPPush, which answers the request itself.
void Notify(WebRequestContext& context, SubmitParameters& parameters, const MMSNotificationRequest& r,
            FlushTicket announced) {
  std::string url = r.url;
  TrimTrailingBlanks(url);
  if (!url.empty() && url.find("://") == std::string::npos) url = ("http://" + url).substr(0, kURLChars);
  std::string headerText = r.headers.value;
  const bool headersGiven = r.headers.present && !OnlyBlanks(headerText);
  // A client names no local file: the part lines of the compiler go.
  if (headersGiven) headerText = WithoutPartLines(headerText);
  // MMSURLValidate absent or yes fetches the URL, any other given value skips the fetch, and
  // header text with no URL never fetches.
  const bool validating = !(r.validate.present && !IsYes(r.validate.value)) && !(url.empty() && headersGiven);

  HttpResponse fetched;
  if (validating) {
    HttpRequest request;
    request.url = url;
    request.notToOwnPorts = true;
    // Both the silence limit and the overall deadline get the same value, 120 seconds unless a
    // test set another.
    const int seconds = g_fetchSeconds.load() > 0 ? g_fetchSeconds.load() : kFetchSeconds;
    request.silenceSeconds = seconds;
    request.deadline = Deadline::After(std::chrono::seconds(seconds));
    // A failed request and a response with an empty body both refuse, with the URL as detail.
    if (!SendHttpRequest(request, fetched) || fetched.Body().empty()) {
      SendRefusal(context, "Invalid URL", "Error: Unable to fetch URL:", url);
      return;
    }
    // Prefix comparison ignoring case, so a type followed by parameters still matches.
    if (!TextStartsWithNoCase(fetched.contentType, kMMSType) &&
        !TextStartsWithNoCase(fetched.contentType, kProtectedType)) {
      WriteDebugLogF(kTag, "Invalid content type for MMS message:  %s", fetched.contentType.c_str());
      SendRefusal(context, "Invalid Content Type", "Error: Invalid Content Type for URL:", fetched.contentType);
      return;
    }
  }

  const GatewaySettings& settings = g_GatewaySettings;
  MMSNotificationInput in;
  in.url = url;
  const std::string_view body = fetched.Body();
  // The span points into fetched, which lives until Notify returns; without validation no body is
  // passed.
  if (validating) in.fetched = std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (!r.from.empty()) in.from = r.from;
  if (!r.subject.empty()) in.subject = r.subject;
  // Points at the local headerText, already stripped of part lines.
  in.headerText = headersGiven ? &headerText : nullptr;
  in.uniqueId = NextUniqueID();
  in.shortNotification = settings.shortMMSNotification;
  in.noSubject = settings.mmsNotificationNoSubject;
  in.noSender = settings.mmsNotificationNoSender;
  in.headerMaxSize = settings.mmsNotificationHeaderMaxSize;
  in.convertImages = pavo::ConvertImages();
  MMSNotification notification = BuildMMSNotification(in);
  if (notification.error) {
    SendRefusal(context, notification.error->title, notification.error->heading, notification.error->detail);
    return;
  }
  // The compiled text replaces the built PDU only when Wextome gives output within
  // kMaxNotificationPDU.
  if (headersGiven) CompileHeaderText(headerText, notification.pdu);

  WAPPushJob job;
  job.pduHex = MMSNotificationPushText(NextConcatReference(), notification.pdu, settings.nokia3510Compatible);
  job.logKind = "SendMMS";
  // Push proxy delivery is open only when a PPG URL is configured.
  job.pushProxyOpen = !GetWAPPPGURL().empty();
  job.pushProxyContentType = std::string(kMMSType);
  job.pushProxyApplicationId = kMMSApplicationId;
  job.dcs = TarskStartSettings().binaryDCS;
  job.announced = announced;
  SendWAPPush(context, parameters, job);
}

}  // namespace

void MMSNotificationSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  // Nothing is stored by this kind, so the reply waits for no extra file.
  Notify(context, parameters, MMSNotificationRequest::Read(context.form()), kNothingToFlush);
}

void AnnounceStoredMMS(WebRequestContext& context, SubmitParameters& parameters, const MMSNotificationRequest& request,
                       FlushTicket stored) {
  // The ticket of the stored message reaches the push job as its announced ticket.
  Notify(context, parameters, request, stored);
}
