// The push access request to the push proxy gateway. See pap_push.h.
#include "centre/core/pap_push.h"

#include <cstdio>
#include <optional>

#include "centre/core/centre_http_client.h"
#include "centre/core/random_number.h"
#include "centre/core/setting_texts.h"
#include "codec/base64.h"
#include "codec/hex.h"
#include "codec/mms_values.h"
#include "outside/dorvane/dorvane.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/http_headers.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "DeliverWAPPushViaPAP";
constexpr size_t kURLChars = 1016;
constexpr int kConnectSeconds = 30;

// Only spaces and tabs at the end are removed.
std::string TrimmedTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

std::optional<PAPTarget> ParsePAPURL(std::string_view given) {
  std::string url(given);
  if (url.find("://") == std::string::npos) url = "http://" + url.substr(0, kURLChars);
  url = TrimmedTrailingBlanks(std::move(url));
  if (!TextStartsWithNoCase(url, "http://")) return std::nullopt;
  const std::string_view rest = std::string_view(url).substr(7);
  size_t separator = rest.find('/');
  // A backslash separates only when the rest has no "/" at all.
  if (separator == std::string_view::npos) separator = rest.find('\\');
  PAPTarget target;
  std::string_view host = rest.substr(0, separator);
  if (separator != std::string_view::npos) target.path = std::string(rest.substr(separator + 1));
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    // Digits are read until a non-digit or until the value passes 65535. "h:8080x" gives 8080;
    // "h:99999", "h:0" and "h:" keep port 80.
    unsigned port = 0;
    for (const char c : host.substr(colon + 1)) {
      if (c < '0' || c > '9' || port > 65535) break;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port != 0 && port <= 65535) target.port = port;
    host = host.substr(0, colon);
  }
  target.host = std::string(host);
  if (target.host.empty()) return std::nullopt;
  return target;
}

std::string PAPBoundary(uint32_t pushNumber) {
  char text[48];
  // Uppercase hex of the push number, eight digits.
  std::snprintf(text, sizeof text, "--mime-boundary-wap-push-%08X", pushNumber);
  return text;
}

std::string PAPControlDocument(uint32_t pushNumber, std::string_view hostName, std::string_view phoneNumber,
                               std::string_view pushAddressDomain) {
  char id[16];
  // The push id uses lowercase hex of the same number as the boundary, which uses uppercase. The
  // buffer holds eight digits and the terminator.
  std::snprintf(id, sizeof id, "%08x", pushNumber);
  std::string doc =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n"
      "          \"http://www.wapforum.org/DTD/pap_2.0.dtd\"\r\n"
      "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n"
      "<pap>\r\n";
  doc += "   <push-message push-id=\"" + std::string(id) + "@" + XMLEscaped(hostName) + "\">\r\n";
  // The phone number goes in unescaped, which is why callers must pass a number accepted by
  // IsPushPhoneNumber.
  doc += "      <address address-value=\"WAPPUSH=" + std::string(phoneNumber) + "/TYPE=PLMN";
  if (!pushAddressDomain.empty()) doc += "@" + XMLEscaped(pushAddressDomain);
  doc += "\"></address>\r\n";
  doc += "   </push-message>\r\n</pap>\r\n";
  return doc;
}

// Each part's Content-Length counts the octets of the given view, so binary content is measured
// exactly.
std::string PAPBody(std::string_view boundary, std::string_view controlDocument, std::string_view contentType,
                    std::string_view applicationId, std::string_view content) {
  const std::string delimiter = "--" + std::string(boundary) + "\r\n";
  std::string body = delimiter;
  body += "Content-Type: application/xml\r\n";
  body += "Content-Length: " + std::to_string(controlDocument.size()) + "\r\n\r\n";
  body += controlDocument;
  body += delimiter;
  body += "Content-Type: " + OneLine(contentType) + "\r\n";
  if (!applicationId.empty()) {
    // The MMS user agent id is matched case-insensitively and sent as the number 4; any other id
    // is sent as given, on one line.
    if (TextEqualsNoCase(applicationId, "x-wap-application:mms.ua")) body += "X-Wap-Application-id: 4\r\n";
    else body += "X-Wap-Application-id: " + OneLine(applicationId) + "\r\n";
  }
  body += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n";
  body += content;
  // The closing delimiter is preceded by CR LF, which ends the content part.
  body += "\r\n--" + std::string(boundary) + "--\r\n";
  return body;
}

std::vector<std::pair<std::string, std::string>> PAPHeaderLines(const PAPTarget& target, std::string_view boundary,
                                                                std::string_view user, std::string_view password,
                                                                size_t bodyLength) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"User-Agent", kHttpUserAgent}, {"Accept", "*/*"}, {"Connection", "Close"}};
  // Basic credentials are sent only when a user is set; the password may be empty.
  if (!user.empty())
    lines.emplace_back("Authorization", "Basic " + EncodeBase64(std::string(user) + ":" + std::string(password)));
  std::string host = target.host;
  // The Host line shows the port only when it is not 80.
  if (target.port != 80) host += ":" + std::to_string(target.port);
  lines.emplace_back("Host", std::move(host));
  lines.emplace_back("Content-Type",
                     "multipart/related; boundary=\"" + std::string(boundary) + "\"; type=\"application/xml\"");
  lines.emplace_back("Content-Length", std::to_string(bodyLength));
  return lines;
}

bool IsPushPhoneNumber(std::string_view number) {
  // One leading "+" is allowed. "+" alone is rejected, "+4477" is accepted, and "44 77" is
  // rejected.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  for (const char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

int DeliverWAPPushViaPAP(std::string_view phoneNumber, std::string_view contentType, std::string_view applicationId,
                         std::string_view hexContent) {
  // A push traces about ten lines: they leave together, and before each wait.
  TraceLineBatch traceBatch;
  // One look at each settings file for the push's keys, ended before the wait for the push proxy.
  std::optional<IniReadBatch> settings(std::in_place);
  // One random number ties the boundary to the push id of the control document.
  const uint32_t pushNumber = NextRandomNumber();
  const std::string& url = GetWAPPPGURL();
  // An empty [WAPPPG] URL fails before anything is parsed or sent.
  if (url.empty()) return 0;
  const std::string domain = wapppg::PushAddressDomain();
  const std::string user = wapppg::User();
  const std::string password = wapppg::Password();
  const std::string boundary = PAPBoundary(pushNumber);
  WriteDebugLogF(kTag, "%s", UrlForTrace(url).c_str());
  const std::optional<PAPTarget> target = ParsePAPURL(url);
  // An https or empty-host URL gives 0 here, without a request.
  if (!target) return 0;

  const std::string control = PAPControlDocument(pushNumber, GetHostName(), phoneNumber, domain);
  // The content arrives as hexadecimal text and goes into the body as raw octets.
  const std::vector<uint8_t> octets = OctetsFromHex(hexContent);
  const std::string body = PAPBody(boundary, control, contentType, applicationId,
                                   std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));

  HttpRequest request = centre::Request("", kPushProxyAnswerSeconds);
  request.method = "POST";
  request.version = "HTTP/1.0";
  // Unlike the Host line, the request URL always carries the port, even 80.
  request.url = "http://" + target->host + ":" + std::to_string(target->port) + "/" + target->path;
  request.headAsGiven = true;
  request.headers = PAPHeaderLines(*target, boundary, user, password, body.size());
  request.body = body;
  request.connectSeconds = kConnectSeconds;
  request.acceptErrorStatus = true;
  request.followRedirects = false;
  request.traceTag = kTag;
  // Ends the settings batch before SendHttpRequest waits on the push proxy.
  settings.reset();
  HttpResponse answer;
  if (!SendHttpRequest(request, answer)) return 0;
  // Only a 2xx status counts as delivered; any other status is traced with the answer's header on
  // one line.
  if (answer.status >= 200 && answer.status <= 299) return 1;
  WriteDebugLogF(kTag, "got unknown response %s", OneLine(answer.Header()).c_str());
  return 0;
}
