// Submitting one WAP push to the operator's push proxy gateway with the Push
// Access Protocol over HTTP ([WAPPPG] of PAVO.INI). Used by the push proxy
// queue thread; the request's parts are here apart for their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where a [WAPPPG] URL points: "http://" put in front when it has no scheme
// (an https URL is none: there is no push over SSL), the host up to the first
// "/" (else "\"), its ":port" (none or 0: 80), the path after that separator.
struct PAPTarget {
  std::string host;
  unsigned port = 80;
  std::string path;
};
std::optional<PAPTarget> ParsePAPURL(std::string_view url);

// "--mime-boundary-wap-push-%08X" of the push number.
std::string PAPBoundary(uint32_t pushNumber);
// The PAP 2.0 control document (CR LF lines). The host name and the domain
// are escaped for XML; the phone number must be one (IsPushPhoneNumber).
std::string PAPControlDocument(uint32_t pushNumber, std::string_view hostName, std::string_view phoneNumber,
                               std::string_view pushAddressDomain);
// The multipart/related body: the control document, then the content with
// its type and application id ("x-wap-application:mms.ua" as "4").
std::string PAPBody(std::string_view boundary, std::string_view controlDocument, std::string_view contentType,
                    std::string_view applicationId, std::string_view content);
// The header lines after the request line, in their order.
std::vector<std::pair<std::string, std::string>> PAPHeaderLines(const PAPTarget& target, std::string_view boundary,
                                                                std::string_view user, std::string_view password,
                                                                size_t bodyLength);

// A push address the control document may carry: an optional "+" and digits.
bool IsPushPhoneNumber(std::string_view phoneNumber);

// Sends the push (content as hexadecimal text) to the [WAPPPG] URL, with
// PushAddressDomain, User and Password read now. 1 when the push proxy
// answered 2xx; 0 otherwise (no URL, an https URL, no connection, another
// status traced as "got unknown response", no answer).
[[nodiscard]] int DeliverWAPPushViaPAP(std::string_view phoneNumber, std::string_view contentType,
                                       std::string_view applicationId, std::string_view hexContent);
