// The push proxy (see push_proxy.h): the push-message read, its content
// turned into a push PDU, sent to each recipient through the push roads, and
// the push-response or badmessage-response.
#include "gateway/web/push_proxy.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "codec/hex.h"
#include "codec/wsp_numbers.h"
#include "codec/wsp_push.h"
#include "gateway/wap/oma_content_compilers.h"
#include "gateway/wap/provisioning_compiler.h"
#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/syncml_compiler.h"
#include "gateway/wap/wbxml_compiler.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/wap_push_routes.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_form.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/queue_names.h"
#include "shared/text/hex_dump.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"
#include "shared/text/xml_scan.h"

namespace {

// Tag of this file's debug log lines. kConnectionTag marks the two lines about there being no
// recipients and about a refused account.
constexpr const char* kTag = "ParsePushRequest";
constexpr const char* kConnectionTag = "ThreadProcessConnection ";
// These are length limits of copied values. A longer value is cut to its limit, not refused. The
// boundary limit does not count the "--" that BoundaryOf puts in front.
constexpr size_t kMostBoundary = 150;
constexpr size_t kMostPushId = 499;
constexpr size_t kMostAddress = 1023;
constexpr size_t kMostContentType = 499;
constexpr size_t kMostParameter = 99;
constexpr size_t kMostInitiator = 249;
constexpr size_t kMostRoute = 99;

// A header or parameter value: a leading quote skipped, ended by a control
// character or blank, ";" or a quote.
std::string HeaderValue(std::string_view text, size_t most) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Only one opening quote is skipped, so the value stops at the closing quote. For example, `
  // "text/vnd.wap.si"; charset=utf-8` gives text/vnd.wap.si.
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size()) {
    const char c = text[end];
    // Blanks, control characters, ";" and either quote end the value. Bytes above 127 count as
    // unsigned, so they stay in the value.
    if (static_cast<unsigned char>(c) <= 32 || c == ';' || c == '"' || c == '\'') break;
    ++end;
  }
  return std::string(text.substr(0, std::min(end, most)));
}

// The key is found case-insensitively anywhere in the line, and the first match wins. For example,
// rest ` text/plain; charset="utf-8"` with key "charset=" gives utf-8. When the key is absent, the
// result is empty.
std::string ParameterOf(std::string_view line, std::string_view key) {
  const size_t at = FindStringNoCase(line, key);
  return at == std::string_view::npos ? std::string() : HeaderValue(line.substr(at + key.size()), kMostParameter);
}

// "--" and the boundary parameter; empty when there is none.
std::string BoundaryOf(std::string_view contentType) {
  const size_t at = FindStringNoCase(contentType, "boundary=");
  if (at == std::string_view::npos) return {};
  // 9 is the length of "boundary=".
  std::string_view value = contentType.substr(at + 9);
  size_t end = 0;
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    value.remove_prefix(1);
    // A quoted boundary runs to its closing quote, or to the end of the header when there is none.
    // It may hold ";" and blanks.
    end = std::min(value.find(quote), value.size());
  } else {
    while (end < value.size() && static_cast<unsigned char>(value[end]) > 32 && value[end] != ';') ++end;
  }
  // "boundary=" with nothing after it counts as no boundary.
  if (end == 0) return {};
  return "--" + std::string(value.substr(0, std::min(end, kMostBoundary)));
}

// Skips one optional CR and then one optional LF. When neither is there, it returns at unchanged,
// so a boundary followed directly by text is accepted.
size_t SkipLineEnd(std::string_view body, size_t at) {
  if (at < body.size() && body[at] == '\r') ++at;
  if (at < body.size() && body[at] == '\n') ++at;
  return at;
}

// An address-value as a recipient: "wappush=" dropped, cut at "@" and "/TYPE=".
std::string RecipientOf(std::string_view value) {
  // 8 is the length of "wappush=". For example, "WAPPUSH=12345/TYPE=PLMN@ppg" becomes 12345,
  // because "@" is cut first and "/TYPE=" after it.
  if (TextStartsWithNoCase(value, "wappush=")) value.remove_prefix(8);
  value = value.substr(0, value.find('@'));
  value = value.substr(0, FindStringNoCase(value, "/TYPE="));
  return std::string(value);
}

// Attributes are numbered from 1 until XMLGetAttribute returns 0. The first one whose name matches
// case-insensitively gives the value, which is read up to its NUL and cut to most characters. When
// no attribute matches, the result is empty.
std::string AttributeOf(const char* tag, std::string_view wanted, size_t most) {
  std::string name(kXMLTagNameSize, '\0');
  std::string value(kXMLAttributeSize, '\0');
  for (int n = 1; XMLGetAttribute(tag, n, name.data(), name.size(), value.data(), value.size()) != 0; ++n) {
    if (TextEqualsNoCase(name.c_str(), wanted)) {
      const std::string_view found = value.c_str();
      return std::string(found.substr(0, most));
    }
  }
  return {};
}

void ScanControlDocument(std::string_view control, PushMessage& message) {
  const std::string document(control);  // the scanner reads up to a NUL
  char name[kXMLTagNameSize];
  // Only the first push-message tag gives the push-id. An empty push-id keeps the default in
  // message.pushId.
  bool pushMessageSeen = false;
  bool overflowTraced = false;
  for (const char* tag = document.c_str(); (tag = XMLNextTag(tag, name, sizeof name)) != nullptr;) {
    // Address tags count wherever they appear in the control part, not only inside push-message.
    if (!pushMessageSeen && TextEqualsNoCase(name, "push-message")) {
      pushMessageSeen = true;
      if (std::string id = AttributeOf(tag, "push-id", kMostPushId); !id.empty()) message.pushId = std::move(id);
    } else if (TextEqualsNoCase(name, "address")) {
      std::string recipient = RecipientOf(AttributeOf(tag, "address-value", kMostAddress));
      // An address with no address-value, or one that becomes empty, is skipped without an error.
      // The check at 328 refuses the request only when no address is left.
      if (recipient.empty()) continue;
      if (message.recipients.size() < kPushProxyMostRecipients) {
        message.recipients.push_back(std::move(recipient));
      } else if (!overflowTraced) {
        // The overflow is logged once per message, not once per address that is dropped.
        overflowTraced = true;
        WriteDebugLogF(kTag, "More than %zu recipients: the rest are left out", kPushProxyMostRecipients);
      }
    }
  }
}

std::string MappedApplicationId(std::string_view value) {
  // A known application name becomes its number as decimal text.
  if (const unsigned number = WSPPushApplicationNumber(value); number != 0) return std::to_string(number);
  if (TextStartsWithNoCase(value, "0x")) {
    const std::string digits(value.substr(2));
    // The digits after "0x" go through HexToInt. A zero result gives empty text, so no application
    // id is sent. Any other value is kept as text.
    const uint32_t number = HexToInt(digits.c_str());
    return number == 0 ? std::string() : std::to_string(number);
  }
  return std::string(value);
}

bool StartsWithDigit(std::string_view text) { return !text.empty() && text.front() >= '0' && text.front() <= '9'; }

uint32_t Decimal(std::string_view value) {
  const std::string text(value);
  // strtoul stops at the first non-digit and gives 0 when there are no digits. The result is cut
  // to 32 bits.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The content entity's header block; the offset of the content after it.
size_t ReadContentHeaders(std::string_view entity, PushMessage& message, bool& lengthGiven, uint32_t& length) {
  size_t at = 0;
  while (at < entity.size()) {
    // Lines end at LF. When the last line has no LF, at stops at entity.size(), so the loop ends.
    const size_t end = std::min(entity.find('\n', at), entity.size());
    std::string_view line = entity.substr(at, end - at);
    at = std::min(end + 1, entity.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first empty line ends the headers. The content starts just after it.
    if (line.empty()) return at;
    const size_t colon = line.find(':');
    // Lines without a colon are skipped. Names are compared untrimmed, so a blank before the colon
    // keeps a header from matching.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view rest = line.substr(colon + 1);
    if (TextEqualsNoCase(name, "Content-type")) {
      // A later Content-type line replaces every value taken from an earlier one. A parameter
      // missing from the later line becomes empty.
      message.contentType = HeaderValue(rest, kMostContentType);
      message.charset = ParameterOf(rest, "charset=");
      message.sec = ParameterOf(rest, "SEC=");
      message.mac = ParameterOf(rest, "MAC=");
    } else if (TextEqualsNoCase(name, "Content-length")) {
      lengthGiven = true;
      // The count is cut to 20 characters before strtoul reads it.
      length = Decimal(HeaderValue(rest, 20));
    } else if (TextEqualsNoCase(name, "X-Wap-Application-ID")) {
      message.applicationId = MappedApplicationId(HeaderValue(rest, kMostParameter));
    } else if (TextEqualsNoCase(name, "X-Wap-Initiator-URI")) {
      message.initiatorURI = HeaderValue(rest, kMostInitiator);
    } else if (TextEqualsNoCase(name, "Push-flag")) {
      // The flag keeps only the low 8 bits. For example, 257 becomes 1.
      message.pushFlag = static_cast<uint8_t>(Decimal(HeaderValue(rest, 20)));
    }
  }
  // Without an empty line the content is empty, and ReadPushMessage refuses it as invalid push
  // content.
  return entity.size();  // no empty line: no content
}

// How the content type travels: its code, or as text when text is not empty.
struct TypeValue {
  // TypeValueOf always sets the code; 0xFF is only the default before that.
  uint8_t code = 0xFF;
  std::string text;
};

TypeValue TypeValueOf(const std::string& type) {
  struct Override {
    std::string_view type;
    uint8_t code;
    std::string_view text;
  };
  // A type that CompilerFor turns into WBXML is announced by the type of the compiled form. EMN
  // and SyncML have no code here, so their WBXML type name goes as text.
  static constexpr Override kOverrides[] = {
      {WSPTypeName(kWSPTypeTextWapSi), kWSPTypeAppWapSic, ""},
      {WSPTypeName(kWSPTypeTextWapSl), kWSPTypeAppWapSlc, ""},
      {WSPTypeName(kWSPTypeTextWapCo), kWSPTypeAppWapCoc, ""},
      {WSPTypeName(kWSPTypeTextWapConnectivityXml), kWSPTypeAppWapConnectivityWbxml, ""},
      {WSPTypeName(kWSPTypeAppOmaDrmRightsXml), kWSPTypeAppOmaDrmRightsWbxml, ""},
      {WSPTypeName(kWSPTypeAppOmaDrmRightsWbxml), kWSPTypeAppOmaDrmRightsWbxml, ""},
      {media_type::kEmnXml, 0, media_type::kEmnWbxml},
      {media_type::kEmnXmlText, 0, media_type::kEmnWbxml},
      {media_type::kSyncmlXml, 0, media_type::kSyncmlWbxml},
  };
  for (const Override& o : kOverrides) {
    // An empty text means the override's code is used; otherwise the text is sent and the code is
    // 0.
    if (TextEqualsNoCase(type, o.type)) return o.text.empty() ? TypeValue{o.code, ""} : TypeValue{0, std::string(o.text)};
  }
  const uint8_t code = GetWSPContentTypeCode(type);
  // These two go by name: phones match them as text.
  if (code == kWSPTypeAppWapMmsMessage || code == kWSPTypeAppWvCspCir || code == kUnassignedContentType) return {0, type};
  return {code, ""};
}

// Gives the compiler for the content type and sets document to match. When it returns nullptr,
// document is left unchanged and the content is sent as it came.
WBXMLCompiler CompilerFor(const std::string& type, WBXMLDocument& document) {
  struct Row {
    std::string_view type;
    WBXMLCompiler compiler;
    WBXMLDocument document;
  };
  static constexpr Row kRows[] = {
      {WSPTypeName(kWSPTypeTextWapSi), &PushSICompile, WBXMLDocument::PushSI},
      {WSPTypeName(kWSPTypeTextWapSl), &PushSLCompile, WBXMLDocument::PushSL},
      {WSPTypeName(kWSPTypeTextWapCo), &PushCOCompile, WBXMLDocument::PushCO},
      {WSPTypeName(kWSPTypeTextWapConnectivityXml), &OTAOMACompile, WBXMLDocument::OTAOMA},
      {WSPTypeName(kWSPTypeAppOmaDrmRightsXml), &OMADRMCompile, WBXMLDocument::OMADRM},
      {media_type::kSyncmlXml, &SyncMLCompile, WBXMLDocument::SyncML},
      {media_type::kEmnXml, &OMAEMNCompile, WBXMLDocument::OMAEMN},
      {media_type::kEmnXmlText, &OMAEMNCompile, WBXMLDocument::OMAEMN},
  };
  for (const Row& r : kRows) {
    if (TextEqualsNoCase(type, r.type)) {
      document = r.document;
      return r.compiler;
    }
  }
  return nullptr;
}

// Text goes in WSP form, with a terminating NUL.
void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The content type value with its parameters.
std::vector<uint8_t> ContentTypeValue(const PushMessage& m, const TypeValue& type, uint32_t charsetCode) {
  std::vector<uint8_t> media;
  if (type.text.empty()) {
    // With no parameters, the value is this one octet: the code with its top bit set.
    media.push_back(static_cast<uint8_t>(type.code | 0x80));
  } else {
    AppendText(media, type.text);
  }
  std::vector<uint8_t> parameters;
  if (charsetCode != 0) {
    parameters.push_back(kWSPParamCharset);
    EncodeIntegerValue(charsetCode, parameters);
  }
  // The SEC code is kWSPSecNetwPin plus the index of the matching name, so the order of
  // kWSPPushSecurityNames must follow the SEC codes. A SEC value that matches no name adds
  // nothing.
  for (size_t i = 0; i < std::size(kWSPPushSecurityNames); ++i) {
    if (TextEqualsNoCase(m.sec, kWSPPushSecurityNames[i])) {
      parameters.push_back(kWSPParamSec);
      parameters.push_back(static_cast<uint8_t>(kWSPSecNetwPin + i));
    }
  }
  if (!m.mac.empty()) {
    parameters.push_back(kWSPParamMac);
    AppendText(parameters, m.mac);
  }
  // With parameters, the value-length counts the media and the parameters. For example, a
  // one-octet media and 3 octets of parameters give a length of 4, followed by those 4 octets.
  if (parameters.empty()) return media;
  std::vector<uint8_t> value;
  EncodeValueLength(static_cast<uint32_t>(media.size() + parameters.size()), value);
  value.insert(value.end(), media.begin(), media.end());
  value.insert(value.end(), parameters.begin(), parameters.end());
  return value;
}

void SendPapAnswer(WebRequestContext& context, HttpStatus status, const std::string& body) {
  // Connection: close and an exact Content-length go with every PAP answer. Both status lines and
  // both bodies are logged.
  HttpAnswer& answer = context.Answer(status)
                           .Header("Content-type", "application/xml")
                           .Header("Connection", "close")
                           .Header("Content-length", std::to_string(body.size()));
  answer.body = body;
  WriteDebugLog(kTag, HttpAnswerHead(answer, "HTTP/1.0", true).c_str());
  WriteDebugLog(kTag, body.c_str());
}

void SendBadMessage(WebRequestContext& context, std::string_view text) {
  WriteDebugLogF(kTag, "Push refused: %.*s", static_cast<int>(text.size()), text.data());
  // A refusal is still answered with HTTP 200; the refusal shows only in badmessage-response code
  // 2000 and its escaped desc.
  SendPapAnswer(context, HttpStatus::kOk,
                "<pap>\r\n<badmessage-response code=\"2000\" desc=\"" + XMLEscaped(text) + "\"/>\r\n</pap>\r\n");
}

void SendPushResponse(WebRequestContext& context, std::string_view pushId) {
  // Acceptance is HTTP 202 with response-result code 1001. The push-id is escaped because it comes
  // from the request.
  SendPapAnswer(context, HttpStatus::kAccepted,
                "<?xml version=\"1.0\"?>\r\n"
                "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
                "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n"
                "<pap>\r\n"
                "<push-response push-id=\"" +
                    XMLEscaped(pushId) +
                    "\">\r\n"
                    "<response-result code=\"1001\"/>\r\n"
                    "</push-response>\r\n"
                    "</pap>\r\n");
}

}  // namespace

std::string ReadPushMessage(const HttpServerRequest& request, PushMessage& message) {
  // The checks run in this order, and the first one that fails gives the returned text.
  if (!TextEqualsNoCase(request.Method(), "POST") || !request.HasHeader("Content-Type")) {
    return "Unsupported or invalid Push Access Protocol (PAP) request - missing content type";
  }
  const std::string_view type = request.Header("Content-Type");
  if (!TextStartsWithNoCase(type, "multipart/")) {
    return "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart";
  }
  const std::string boundary = BoundaryOf(type);
  if (boundary.empty()) return "Multipart MIME boundary invalid or missing";

  const std::string_view body = request.Body();
  // The first boundary may sit anywhere in the body; anything before it is skipped.
  const size_t first = FindStringNoCase(body, boundary);
  if (first == std::string_view::npos) return "Invalid MIME boundary";
  const size_t controlStart = SkipLineEnd(body, first + boundary.size());
  const size_t second = FindStringNoCase(body.substr(controlStart), boundary);
  if (second == std::string_view::npos) return "Closing MIME boundary not found";
  const std::string_view control = body.substr(controlStart, second);
  // The content part starts after the second boundary line.
  const size_t entityStart = SkipLineEnd(body, controlStart + second + boundary.size());
  if (entityStart >= body.size()) return "Push MIME content part not found";
  const size_t third = body.find(boundary, entityStart);
  if (third == std::string_view::npos) return "Closing MIME boundary for push content part not found";
  const std::string_view entity = body.substr(entityStart, third - entityStart);

  // The control part is read before the content headers, so a request without recipients is
  // refused before its content is looked at.
  ScanControlDocument(control, message);
  if (message.recipients.empty()) {
    WriteDebugLog(kConnectionTag, "No valid push recipients");
    return "No valid push recipients";
  }

  bool lengthGiven = false;
  uint32_t length = 0;
  const size_t contentStart = ReadContentHeaders(entity, message, lengthGiven, length);
  std::string_view content = entity.substr(contentStart);
  if (lengthGiven) {
    // With Content-length, the count alone cuts off the trailing line end. For example, content
    // "abc\r\n" with length 3 gives abc.
    content = content.substr(0, length);  // never past the closing boundary
  } else {
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  }
  if (content.empty() || message.contentType.empty()) return "Invalid push content";
  // content points into the request's body, so the message must not outlive the request.
  message.content = content;
  return {};
}

std::string BuildPushProxyPDU(const PushMessage& m, uint8_t transactionId, std::string& pduHex) {
  std::vector<uint8_t> body;
  WBXMLDocument document{};
  if (WBXMLCompiler compiler = CompilerFor(m.contentType, document)) {
    // No charset, or a charset with the same code as utf-8, compiles as UTF-8.
    const bool utf8 = m.charset.empty() || GetCharsetCode(m.charset) == GetCharsetCode("utf-8");
    // The output room is twice the content plus 16 octets. For example, 100 characters give 216
    // octets.
    const size_t capacity = m.content.size() * 2 + 16;
    body.resize(capacity);
    size_t length = 0;
    const size_t written = compiler(m.content, body, length, utf8, true, "", nullptr);
    body.resize(written);
    const WBXMLCompilerInfo& info = WBXMLCompilerFor(document);
    // A compiler result of 0 is refused only when the content holds the document's root text or
    // its alternate root text.
    const bool rooted = m.content.find(info.root) != std::string_view::npos ||
                        (!info.alternateRoot.empty() && m.content.find(info.alternateRoot) != std::string_view::npos);
    if (written == 0 && rooted) {
      return "Push content could not be compiled into " + std::to_string(capacity) + " octets";
    }
  } else {
    body.assign(m.content.begin(), m.content.end());
  }

  const TypeValue type = TypeValueOf(m.contentType);
  const uint32_t charsetCode = m.charset.empty() ? 0 : GetCharsetCode(m.charset);
  const uint32_t applicationNumber =
      StartsWithDigit(m.applicationId) ? Decimal(m.applicationId) : 0;
  const bool applicationText = !m.applicationId.empty() && !StartsWithDigit(m.applicationId);
  std::vector<uint8_t> headers;
  if (!type.text.empty() || charsetCode != 0 || !m.mac.empty() || !m.sec.empty() || !m.initiatorURI.empty() ||
      applicationNumber != 0 || applicationText || m.pushFlag != 0) {
    headers = ContentTypeValue(m, type, charsetCode);
    if (applicationNumber != 0) {
      headers.push_back(WSPFieldOctet(kWSPFieldXWapApplicationId));
      EncodeIntegerValue(applicationNumber, headers);
    } else if (applicationText) {
      headers.push_back(WSPFieldOctet(kWSPFieldXWapApplicationId));
      AppendText(headers, m.applicationId);
    }
    if (!m.initiatorURI.empty()) {
      headers.push_back(WSPFieldOctet(kWSPFieldXWapInitiatorUri));
      AppendText(headers, m.initiatorURI);
    }
    if (m.pushFlag != 0) {
      headers.push_back(WSPFieldOctet(kWSPFieldPushFlag));
      // The push flag goes as a short integer, with its top bit set.
      headers.push_back(static_cast<uint8_t>(m.pushFlag | 0x80));
    }
  } else {
    headers.push_back(static_cast<uint8_t>(type.code | 0x80));
  }
  const std::vector<uint8_t> pdu = WSPPushPDU(transactionId, headers, body);
  // Hexadecimal takes two characters per octet, so the PDU may hold at most 32767 octets. For
  // example, a PDU of 40000 octets would need 80000 characters and is refused.
  if (2 * pdu.size() > kPushProxyMostPDUChars) {
    return "Push content too large: the push would take " + std::to_string(2 * pdu.size()) +
           " hexadecimal characters, at most " + std::to_string(kPushProxyMostPDUChars);
  }
  pduHex = UpperHex(pdu);
  return {};
}

void ProcessPushProxyRequest(WebRequestContext& context) {
  const HttpServerRequest& request = *context.request;
  SubmitParameters p;
  // The request line's alone: the body is the push message.
  p.route = HttpForm::OfText(request.RequestLine()).Value("SMSCRoute", kMostRoute);
  // An unknown route is only logged, and the push still goes with it.
  if (!p.route.empty() && !IsConfiguredRoute(p.route)) WriteDebugLogF(kTag, "Unknown smscRoute=%s", p.route.c_str());
  // Head and body: a large body is not in Raw() but on disk.
  const size_t length = request.Head().size() + request.Body().size();
  if (length > kMostTracedRequestBytes)
    WriteDebugLogF(kTag, "Request of %zu bytes, its first %zu traced", length, kMostTracedRequestBytes);
  // The head is traced first, and the body fills the rest of the limit. Since traced is never
  // longer than the limit, the subtraction at 415 cannot wrap.
  std::string traced(request.Head().substr(0, kMostTracedRequestBytes));
  traced.append(request.Body().substr(0, kMostTracedRequestBytes - traced.size()));
  DebugHexDump(kTag, traced.data(), traced.size());

  PushMessage message;
  if (std::string error = ReadPushMessage(request, message); !error.empty()) return SendBadMessage(context, error);
  std::string pduHex;
  // The PDU's transaction id is taken from NextConcatReference.
  if (std::string error = BuildPushProxyPDU(message, NextConcatReference(), pduHex); !error.empty()) {
    return SendBadMessage(context, error);
  }
  WriteDebugLogF(kTag, "PDU %s", pduHex.c_str());

  // The recipients move into p, so message.recipients is empty from here on. message.pushId is
  // still used for the answer.
  p.recipients = std::move(message.recipients);
  WAPPushJob job;
  job.pduHex = std::move(pduHex);
  job.logKind = "WAPPPG";
  job.datagramOctets = 64000;
  job.pushInitiator = true;
  const WAPPushOutcome outcome = RouteWAPPush(context, p, job);
  for (const std::string& r : p.recipients) WriteDebugLogF(kTag, "push Recip %s", r.c_str());
  switch (outcome.result) {
    case WAPPushOutcome::Result::kSent:
      // Sent with no messages and no datagrams means no recipient got the push.
      if (outcome.messages + outcome.datagrams == 0) {
        return SendBadMessage(context, "The push could not be sent to any recipient");
      }
      return SendPushResponse(context, message.pushId);
    case WAPPushOutcome::Result::kTooLarge: return SendBadMessage(context, outcome.refusalText);
    case WAPPushOutcome::Result::kRefused: {
      // The text of a pre-authorisation refusal is used when there is one. Otherwise the refusal
      // is reported as the account being over quota.
      const std::string text = outcome.preAuthRefused && !outcome.refusalText.empty()
                                   ? outcome.refusalText
                                   : "User account over quota:  " + context.account;
      WriteDebugLog(kConnectionTag, text.c_str());
      return SendBadMessage(context, text);
    }
    case WAPPushOutcome::Result::kNotDurable:
      // The push could not be stored, but if some datagrams went out it still counts as accepted.
      if (outcome.datagrams != 0) return SendPushResponse(context, message.pushId);
      return SendBadMessage(context, "The push could not be stored; nothing was sent");
  }
}
