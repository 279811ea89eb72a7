// The loop-back post to the multimedia centre (see pavo_local_submit.h).
#include "gateway/wap/pavo_local_submit.h"

#include <cstdint>
#include <span>

#include "codec/wsp_numbers.h"
#include "gateway/wap/mms_retrieval.h"
#include "platform/safe_open.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/setting_table.h"
#include "shared/text/template.h"

namespace {

// The time, 30 minutes, that the answer may stay silent while the centre processes the message,
// far beyond the 30-second connect limit.
constexpr int kCentreAnswerSeconds = 1800;

}  // namespace

PavoSubmitAnswer PavoLocalSubmit(const PavoQuery& query, std::string_view body, const char* tag) {
  PavoSubmitAnswer result;
  // The dynamic web port is used first, then the gateway web port, then 8080. For example, a
  // dynamic value of 0 and a gateway value of 70000 both fall outside 1 to 65535, which gives
  // 8080.
  long long port = ParseSettingNumber(pavo::WebPortDynamic());
  if (port <= 0 || port > 65535) {
    port = ParseSettingNumber(pavo::WebPortForGateway());
    if (port <= 0 || port > 65535) port = 8080;
  }
  const std::string host = pavo::IPAddressForGateway();
  std::string target = "/localSystem=" + LoopbackSecret();
  // Query values are URL-encoded but names are not. The first pair follows "?" and later pairs
  // follow "&".
  for (size_t i = 0; i < query.size(); ++i)
    target += (i == 0 ? "?" : "&") + query[i].first + "=" + URLEncoded(query[i].second);
  HttpRequest request;
  request.method = "POST";
  request.version = "HTTP/1.0";
  request.url = "http://" + host + ":" + std::to_string(port) + target;
  request.headAsGiven = true;
  request.headers = {{"Content-type", std::string(WSPTypeName(kWSPTypeAppWapMmsMessage))},
                     {"Content-length", std::to_string(body.size())}};
  request.body.assign(body);
  request.connectSeconds = 30;
  request.silenceSeconds = kCentreAnswerSeconds;
  // Error statuses are still returned as answers, so a non-200 status can be logged below.
  request.acceptErrorStatus = true;
  request.followRedirects = false;
  request.traceTag = tag;
  HttpResponse answer;
  // Connect and request failures are logged as connection trouble, and any other failure as an
  // invalid response. Either way the answer is returned as constructed.
  if (!SendHttpRequest(request, answer)) {
    if (answer.failure == HttpFailure::kConnect || answer.failure == HttpFailure::kRequest) {
      WriteDebugLogF(tag, "Unable to connect to %s:%u", host.c_str(), static_cast<unsigned>(port));
    } else {
      WriteDebugLog(tag, "Invalid response from PAVO");
    }
    return result;
  }
  result.status = static_cast<unsigned>(answer.status);
  // Status 0 is treated like 200 and accepted.
  if (result.status != 0 && result.status != 200) {
    WriteDebugLogF(tag, "Error code %u from PAVO", result.status);
    return result;
  }
  result.accepted = true;
  result.body.assign(answer.Body());
  // An empty body still counts as accepted and is only logged.
  if (result.body.empty()) WriteDebugLog(tag, "Incomplete response from PAVO");
  return result;
}

PavoSubmitAnswer PavoLocalSubmitFile(const PavoQuery& query, const std::string& path, const char* tag) {
  std::string body;
  // An unreadable file sends no request and returns a default answer.
  if (!ReadRegularFile(path, body)) {
    WriteDebugLogF(tag, "Unable to open file %s", path.c_str());
    return {};
  }
  return PavoLocalSubmit(query, body, tag);
}

// Reads the message-id field from the answer PDU and keeps only the part before the first '@'. For
// example, abc@host gives abc, an id without '@' is kept whole, and a missing field gives an empty
// string.
std::string SendConfMessageId(std::string_view answerBody) {
  const std::span<const uint8_t> pdu(reinterpret_cast<const uint8_t*>(answerBody.data()), answerBody.size());
  std::string id;
  if (!MMSFieldText(pdu, kMMSMessageId, id)) return {};
  return id.substr(0, id.find('@'));
}
