// The push kinds: their parameters, the hand-built SI, SL and bookmark
// documents, and the advanced push through CreateWAPPushBinary.
#include "gateway/web/wap_push_requests.h"

#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/wap_push_pdu.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/wap_push_routes.h"
#include "gateway/web/web_request.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/http/form_rows.h"
#include "shared/mms/wap_push_headers.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

// Passed to CreateWAPPushBinary as the room for the compiled advanced push PDU.
constexpr size_t kPushCapacity = 32768;       // octets of an advanced push PDU
// Becomes the job's datagramOctets. It is smaller than the PDU room, so a PDU of 32,001 to 32,768
// octets is refused when any recipient takes the datagram road, but can still go by push proxy or
// short messages.
constexpr size_t kAdvancedDatagram = 32000;
// Counted in hexadecimal characters (two per octet), so a URL or bookmark document may hold at
// most 2,047 octets.
constexpr size_t kPushTextChars = 4095;       // a URL push or bookmark PDU as text
constexpr size_t kURLChars = 1023;

// X(member, "Name", maxChars, Rule).
#define ADVANCED_PUSH_ROWS(X)                                      \
  X(type, "WAPPUSHADV_CONTENT_TYPE", 499, Text)                    \
  X(content, "WAPPUSHADV_CONTENT", 32767, Text)                    \
  X(encoding, "WAPPUSHADV_CONTENT_ENCODING", 1023, Text)           \
  X(applicationId, "WAPPUSHADV_XWAPAPPID", 499, Text)              \
  X(headers, "WAPPUSHADV_HEADERS", 2047, Text)                     \
  X(pin, "OTAPIN", 149, Text)                                      \
  X(pinKind, "OTAPINTYPE", 19, Text)
FORM_ROWS(AdvancedPushRows, ADVANCED_PUSH_ROWS);

// The loading row uses the NonEmpty rule and is read below as a bool; it chooses the SL document
// over the SI one.
#define URL_PUSH_ROWS(X)                                           \
  X(url, "WAPURL", 1023, Text)                                     \
  X(loading, "WAPSL", 1023, NonEmpty)                              \
  X(initiator, "WAPPushInitiatorURI", 249, Text)                   \
  X(flag, "WAPPushFlag", 49, Text)                                 \
  X(slAction, "WAPSLACTION", 1023, Text)                           \
  X(siId, "WAPSIID", 1023, Text)                                   \
  X(siAction, "WAPSIACTION", 1023, Text)                           \
  X(siExpires, "WAPSIEXPIRES", 1023, Text)                         \
  X(siCreated, "WAPSICREATED", 1023, Text)
FORM_ROWS(UrlPushRows, URL_PUSH_ROWS);

std::string WithScheme(std::string url) {
  if (url.find("://") == std::string::npos) url = "http://" + url;
  return url.substr(0, kURLChars);
}

// A keyword and the WBXML attribute token for it, as hexadecimal text appended unchanged.
struct Token {
  std::string_view text;
  const char* hex;
};

// The keyword match ignores case. An empty or unknown value yields "", so no action attribute is
// written at all.
template <size_t N>
const char* Lookup(std::string_view value, const std::array<Token, N>& table) {
  for (const Token& t : table) {
    if (TextEqualsNoCase(value, t.text)) return t.hex;
  }
  return "";
}

constexpr std::array<Token, 3> kSLActions = {{{"execute-low", "05"}, {"execute-high", "06"}, {"cache", "07"}}};
constexpr std::array<Token, 5> kSIActions = {
    {{"signal-none", "05"}, {"signal-low", "06"}, {"signal-medium", "07"}, {"signal-high", "08"}, {"delete", "09"}}};

// A date attribute: its token, opaque data and the packed date; nothing for
// a text without digits.
std::string DateAttribute(const char* token, std::string_view text) {
  // A missing date writes no attribute. So does a text that EncodeWBXMLDateTime turns into no
  // octets.
  if (text.empty()) return {};
  const std::vector<uint8_t> octets = EncodeWBXMLDateTime(text);
  if (octets.empty()) return {};
  char count[3];
  // The length is one octet as two hexadecimal digits. For example, 7 date octets give "07", so
  // the attribute reads token, "C3", "07", then the 14 hex digits.
  std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>(octets.size() & 0xFF));
  return std::string(token) + "C3" + count + UpperHex(octets);
}

// The transaction id comes first, then "06", the WSP Push PDU type. RouteWAPPush later reads the
// first two hexadecimal digits back as the segment reference when the job has none.
std::string TransactionHex() {
  char tid[3];
  std::snprintf(tid, sizeof tid, "%02X", NextConcatReference());
  return std::string(tid) + "06";
}

// When the document is too long, this answers the request itself. Callers must return at once
// without sending.
bool WithinTextLimit(WebRequestContext& context, const std::string& hex) {
  if (hex.size() <= kPushTextChars) return true;
  SendRequestFailed(context, "Push data is too large (" + std::to_string(hex.size()) + " > " +
                                 std::to_string(kPushTextChars) + " characters)");
  return false;
}

}  // namespace

// Every step is inside the try: reading, compiling and routing. A memory failure anywhere drops
// the submit-info lines gathered so far and answers with an internal error.
void WAPPushAdvancedSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  try {
    const AdvancedPushRows rows = AdvancedPushRows::Read(context.form());
    const std::string& type = rows.type;
    WAPPushRequest request{type, rows.content, PushContentKind::AsIs, rows.applicationId, rows.headers, rows.pin,
                           rows.pinKind};
    // Only "HEX" or "XML" (any case) change how the content is taken. Any other encoding, or none,
    // leaves it AsIs.
    if (TextEqualsNoCase(rows.encoding, "HEX")) request.kind = PushContentKind::Hex;
    if (TextEqualsNoCase(rows.encoding, "XML")) request.kind = PushContentKind::XML;
    std::string error;
    std::vector<uint8_t> pdu;
    // The compiler's own error text is the reply, sent as a Request Failed page.
    if (!CreateWAPPushBinary(request, error, pdu, kPushCapacity)) {
      SendRequestFailed(context, error);
      return;
    }
    WAPPushJob job;
    job.pduHex = UpperHex(pdu);
    job.pushProxyOpen = parameters.localUser.empty() && !GetWAPPPGURL().empty();
    job.pushProxyContentType = type;
    // Datagram recipients are refused in RouteWAPPush when the PDU exceeds this.
    job.datagramOctets = kAdvancedDatagram;
    SendWAPPush(context, parameters, job);
  } catch (const std::bad_alloc&) {
    context.submitInfo.clear();
    SendInternalError(context, "Insufficient Memory to process request");
  }
}

void WAPURLPushSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  const UrlPushRows rows = UrlPushRows::Read(context.form());
  const std::string url = WithScheme(rows.url);
  const bool loading = rows.loading;
  const std::string& initiator = rows.initiator;
  const std::string& flag = rows.flag;
  // The request's text body becomes the SI indication's inline content.
  const std::string& text = parameters.body;

  // Both documents start with the transaction id and push type. The WSP headers and WBXML body
  // follow.
  std::string hex = TransactionHex();
  WAPPushJob job;
  if (loading) {
    AppendWAPPushHeaders(hex, "B0", initiator, flag);
    hex += "02066A0085";  // WBXML 1.2, SL 1.0, UTF-8, no string table, sl with attributes
    hex += SLHref(url);
    // An unknown SL action writes nothing.
    hex += Lookup(rows.slAction, kSLActions);
    // Closes the sl element.
    hex += "01";
    job.pushProxyContentType = WSPTypeName(kWSPTypeAppWapSlc);
  } else {
    // With a text, the content type carries charset UTF-8, as in the bookmark. Without one, only
    // the bare content type is written.
    AppendWAPPushHeaders(hex, text.empty() ? "AE" : "03AE81EA", initiator, flag);
    hex += "02056A0045C6";  // WBXML 1.2, SI 1.0, UTF-8, no string table, si, indication
    hex += SIHref(url);
    // The si-id is written as an inline string (token 03, text, 00 terminator) only when given.
    if (const std::string& id = rows.siId; !id.empty()) hex += "1103" + UpperHex(id) + "00";
    hex += Lookup(rows.siAction, kSIActions);
    hex += DateAttribute("10", rows.siExpires);
    hex += DateAttribute("0A", rows.siCreated);
    // "01" ends the indication's attributes. The text follows as an inline string, even when
    // empty, then "0101" closes the indication and si.
    hex += "0103" + UpperHex(text) + "000101";
    job.pushProxyContentType = WSPTypeName(kWSPTypeAppWapSic);
  }
  // Checked only once the whole document is built. Both documents are limited by length alone.
  if (!WithinTextLimit(context, hex)) return;
  job.pduHex = std::move(hex);
  job.pushProxyOpen = !GetWAPPPGURL().empty();  // a local user's push goes there too
  SendWAPPush(context, parameters, job);
}

void WAPBookmarkSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  // The URL gets the same scheme and 1,023-character cut as WAPURL.
  const std::string url = WithScheme(context.form().Value("WAPBookmark", 1023));
  std::string hex = TransactionHex();
  // 45 octets of headers: the content type as a value of 43 octets, with charset UTF-8.
  hex += "2D1F2B" + UpperHex(std::string_view("application/x-wap-prov.browser-bookmarks")) + "0081EA";
  hex += "01016A00";  // WBXML 1.1, unknown public identifier, UTF-8, no string table
  hex += "45C67F01";  // CHARACTERISTIC-LIST, CHARACTERISTIC TYPE=BOOKMARK
  // The request's body becomes the bookmark's name. The NAME and URL parms both use inline strings
  // closed by 00 and then 01.
  hex += "87151103" + UpperHex(parameters.body) + "0001";  // PARM NAME=NAME VALUE=
  hex += "87171103" + UpperHex(url) + "0001";              // PARM NAME=URL VALUE=
  // Closes the characteristic and then the characteristic list.
  hex += "0101";
  if (!WithinTextLimit(context, hex)) return;
  WAPPushJob job;
  job.pduHex = std::move(hex);
  job.logKind = "WAPBookmark";
  // Makes RouteWAPPush use the bookmark ports 49999 and 49154 when no destination port is set.
  job.bookmark = true;
  SendWAPPush(context, parameters, job);
}
