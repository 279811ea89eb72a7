// MMS notifications and reports received as WAP push: a notification becomes
// a notification file for the link's retrieval thread, a delivery or read
// report is routed at once, anything else goes on to the 2-way commands.
// The push comes from the network: every length is checked against the
// decoded octets, and a location that could add lines to the notification
// file is refused.
#include "gateway/wap/inbound_wap_push.h"
#include "codec/mms_values.h"

#include <algorithm>
#include <optional>
#include <string>

#include "gateway/wap/mms_retrieval.h"
#include "shared/queue/queue_directory.h"
#include "outside/dorvane/dorvane.h"
#include "codec/wsp_numbers.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/wsp_push.h"
#include "shared/frame/dunmer_binding.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/link_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundSMS";
constexpr size_t kMaxPush = 8192;
constexpr size_t kMaxLocation = 1023;
constexpr size_t kIdSize = 500;
constexpr std::string_view kMmsType = WSPTypeName(kWSPTypeAppWapMmsMessage);

// The media of the push's content type (the value that opens its headers),
// nothing when that value cannot be read inside them.
std::optional<std::string> PushMedia(std::span<const uint8_t> headers) {
  const uint8_t* at = headers.data();
  const auto type = mms::ReadContentType(at, headers.data() + headers.size());
  if (!type) return std::nullopt;
  return type->Media();
}

WAPPushOutcome HandleNotification(const SMSMessageRecord& message, std::span<const uint8_t> body) {
  const auto location = MMSFieldValue(body, kMMSContentLocation);
  if (location.empty()) {
    WriteDebugLog(kTag, "MMS Content-location header missing");
    return WAPPushOutcome::NotHandled;
  }
  // The location becomes a line of the notification file: any control
  // character (a CR LF would add lines) makes it invalid.
  const auto nul = std::find(location.begin(), location.end(), uint8_t{0});
  const bool valid = nul != location.end() && nul != location.begin() && location[0] < 0x80 &&
                     std::all_of(location.begin(), nul, [](uint8_t b) { return b >= 32 && b != 0x7F; });
  if (!valid) {
    WriteDebugLog(kTag, "MMS Content-location is invalid");
    return WAPPushOutcome::NotHandled;
  }
  std::string url(reinterpret_cast<const char*>(location.data()), static_cast<size_t>(nul - location.begin()));
  url = url.substr(0, kMaxLocation);
  WriteDebugLogF(kTag, "MMS Content-location: %s", url.c_str());

  const std::string link = message.ModemName;
  if (MMSNotificationExist(link.c_str(), url.c_str())) {
    WriteDebugLogF(kTag, "MMS Notification is a duplicate, discarding... %s", url.c_str());
    return WAPPushOutcome::Done;
  }
  PendingFile file = CreateUniqueFile(GetMMSINQDirectory(link), "Q");
  if (!file) return WAPPushOutcome::RetryLater;
  if (!file.Write(FormatNotificationFile(message.PhoneNumber, link, body, url)) || !file.Publish()) {
    file.Abandon();
    return WAPPushOutcome::RetryLater;
  }
  // The inbound file is deleted once this answers done: the notification
  // must be on disk first.
  if (!file.AwaitFlushOrWithdraw()) return WAPPushOutcome::RetryLater;
  (void)MMSNotificationAdd(link.c_str(), url.c_str());
  if (!link.empty()) StartInboundMMSThread(link);
  return WAPPushOutcome::Done;
}

WAPPushOutcome HandleReport(const SMSMessageRecord& message, std::span<const uint8_t> bodyIn) {
  MMSBytes body(bodyIn.begin(), bodyIn.end());
  std::string recipient = message.PhoneNumber[0] ? std::string(message.PhoneNumber) + "/TYPE=PLMN" : std::string();
  std::string target;
  std::string id;
  const DunmerApi* dunmer = DunmerEntryPoints();
  const auto idValue = MMSFieldValue(body, kMMSMessageId);
  if (dunmer && !idValue.empty() && idValue[0] >= 32 && MMSFieldText(body, kMMSMessageId, id)) {
    char local[kIdSize] = "";
    if (dunmer->sqlMMSRemoteIDGet(id.c_str(), local, sizeof local) && local[0] && id != local) {
      MMSBytes replaced = ReplaceMessageId(body, local, kMaxPush + kIdSize);
      if (!replaced.empty()) {
        body = std::move(replaced);
        id = local;
      }
    }
    char address[kIdSize] = "", route[kIdSize] = "";
    if (dunmer->sqlMMSLocalIDGet(id.c_str(), address, sizeof address, route, sizeof route)) {
      recipient = address;
      // A route name from the store names a folder: only one that stays
      // inside VASPOUT/ and has its VASP.INI counts.
      if (route[0] && !VASPIniPath(route).empty() && IsExistingFile(VASPIniPath(route).c_str())) target = route;
    }
  }
  if (target.empty() && message.ModemName[0])
    target = link_section::MMSRouting(ConnectionSectionName(message.ModemName));
  target = ResolveLocalUserTarget(target);
  if (!target.empty() && target.find('@') == std::string::npos && !VASPRouteExists(target)) target.clear();
  AddStatisticsCounter(kCounterMMSInModem, 1);
  CheckEmbedSenderAddress(body, target);
  if (!target.empty()) {
    (void)RouteInboundMMSToVASP(target, recipient, body, body);
  } else if (!UnpackInboundMMS("", body, body)) {
    WriteDebugLog("ThreadProcessInboundMMS", "ParseInboundMMS failed");
  }
  return WAPPushOutcome::Done;
}

}  // namespace

WAPPushOutcome ProcessInboundWAPPush(const SMSMessageRecord& message) {
  WriteDebugLog(kTag, "Processing WAP Push Message");
  const MMSBytes push = OctetsFromHex(message.Data, kMaxPush);
  const WSPPushRead read = ReadWSPPushPDU(push);
  if (read.fault == WSPPushFault::NotPush) {
    WriteDebugLog(kTag, "WAP Push header is missing");
    return WAPPushOutcome::NotHandled;
  }
  if (read.fault == WSPPushFault::Cut || read.body.empty()) {
    WriteDebugLog(kTag, "WAP Push data missing");
    return WAPPushOutcome::NotHandled;
  }
  const std::optional<std::string> type = PushMedia(read.headers);
  if (!type) {
    WriteDebugLog(kTag, "Content type not processed:  ");
    return WAPPushOutcome::NotHandled;
  }
  if (!TextEqualsNoCase(*type, kMmsType)) {
    WriteDebugLogF(kTag, "Content type not processed:  %s", OneLine(*type).c_str());
    return WAPPushOutcome::NotHandled;
  }
  WriteDebugLog(kTag, "Processing MMS message");
  const std::span<const uint8_t> body = read.body;
  const auto typeValue = MMSFieldValue(body, kMMSMessageType);
  if (typeValue.empty()) {
    WriteDebugLog(kTag, "MMS Message-type header missing");
    return WAPPushOutcome::NotHandled;
  }
  switch (typeValue[0]) {
    case mms::kNotificationInd:
      return HandleNotification(message, body);
    case mms::kDeliveryInd:
    case mms::kReadOrigInd:
      return HandleReport(message, body);
    default:
      WriteDebugLogF(kTag, "MMS Message-type %u invalid, should be m-notification-ind",
                     static_cast<unsigned>(typeValue[0]));
      return WAPPushOutcome::NotHandled;
  }
}
