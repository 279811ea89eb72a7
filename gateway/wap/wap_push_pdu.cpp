// Push PDU construction: the content by kind (the XML markers choose the
// compiler and the binary media), the content-type parameters and the push
// security parameters.
#include "gateway/wap/wap_push_pdu.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "codec/hex.h"
#include "codec/wsp_numbers.h"
#include "codec/wsp_push.h"
#include "gateway/wap/oma_content_compilers.h"
#include "gateway/wap/provisioning_compiler.h"
#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/syncml_compiler.h"
#include "gateway/wap/wbxml_compiler.h"
#include "gateway/wap/wsp_headers.h"
#include "outside/quillet/quillet.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "CreateWAPPushBinary";
// The content type is cut to this many characters before it is split at its first ";", so any
// parameter text beyond it is never read.
constexpr size_t kContentTypeChars = 499;
// Each value, and the name of a parameter not in kParameters, is cut to this many characters
// before it is encoded.
constexpr size_t kParameterTextChars = 250;
constexpr size_t kIMSIDigits = 15;

// The root element of an XML push: the first marker found, in the table's
// order, chooses the compiler; a media given in its XML form becomes the
// binary one.
struct XMLRoot {
  // FindXMLRoot looks for a marker anywhere in the text, not only at its start, so an earlier row
  // in kXMLRoots wins even when its marker stands inside a later row's document.
  std::array<std::string_view, 4> markers;  // searched without regard to case; empty ones unused
  WBXMLCompiler compiler;
  std::string_view xmlMedia;
  std::string_view xmlMediaOther;  // a second XML form, or empty
  std::string_view binaryMedia;
};
constexpr std::array<XMLRoot, 8> kXMLRoots = {{
    {{"<si>"}, PushSICompile, WSPTypeName(kWSPTypeTextWapSi), "", WSPTypeName(kWSPTypeAppWapSic)},
    {{"<sl>", "<sl "}, PushSLCompile, WSPTypeName(kWSPTypeTextWapSl), "", WSPTypeName(kWSPTypeAppWapSlc)},
    {{"<co>", "<co "}, PushCOCompile, WSPTypeName(kWSPTypeTextWapCo), "", WSPTypeName(kWSPTypeAppWapCoc)},
    {{"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "}, OTAOMACompile,
     WSPTypeName(kWSPTypeTextWapConnectivityXml), "", WSPTypeName(kWSPTypeAppWapConnectivityWbxml)},
    {{"<o-ex:rights>", "<o-ex:rights"}, OMADRMCompile, WSPTypeName(kWSPTypeAppOmaDrmRightsXml), "",
     WSPTypeName(kWSPTypeAppOmaDrmRightsWbxml)},
    {{"<roap:roapTrigger>", "<roap:roapTrigger"}, OMAROAPCompile, media_type::kOmaRoapTriggerXml, "",
     media_type::kOmaRoapTriggerWbxml},
    {{"<emn>", "<emn"}, OMAEMNCompile, media_type::kEmnXml, media_type::kEmnXmlText, media_type::kEmnWbxml},
    {{"<SyncML>", "<SyncML "}, SyncMLCompile, media_type::kSyncmlXml, "", media_type::kSyncmlWbxml},
}};

// Well-known parameters: matched on their prefix with the "=".
enum class ParameterKind { Charset, Type, Name, Filename, Start, Untyped };
struct ParameterRow {
  std::string_view prefix;
  ParameterKind kind;
  uint8_t code;
};
// Prefixes are compared without regard to case and include the "=", so "charset =x" is not matched
// here: it goes the untyped way, with the blank kept in its name.
constexpr std::array<ParameterRow, 5> kParameters = {{
    {"charset=", ParameterKind::Charset, kWSPParamCharset},
    {"type=", ParameterKind::Type, kWSPParamType},
    {"name=", ParameterKind::Name, kWSPParamName},
    {"filename=", ParameterKind::Filename, kWSPParamFilename},
    {"start=", ParameterKind::Start, kWSPParamStart},
}};


// Any byte at or below the space counts, including control characters; the unsigned cast keeps
// bytes of 0x80 and above, such as UTF-8 sequences, out.
bool IsWhite(char c) { return static_cast<unsigned char>(c) <= ' '; }

void Console(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// A WSP text string is the characters followed by a NUL, with no quote added in front.
void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The content type: the code with the high bit set, or the text and its NUL.
void AppendMedia(std::vector<uint8_t>& out, std::string_view media) {
  // A well-known media is written as its one-octet code with the high bit set, so code 0x03
  // becomes 0x83; any other media is written as text.
  const uint8_t code = GetWSPContentTypeCode(media);
  if (code != kUnassignedContentType) {
    out.push_back(static_cast<uint8_t>(0x80 | code));
  } else {
    AppendText(out, media);
  }
}

// An empty value writes nothing for any kind, so "charset=" with nothing after it leaves no trace.
void EncodeParameter(ParameterKind kind, uint8_t code, std::string_view name, std::string_view value,
                     std::vector<uint8_t>& out) {
  if (value.empty()) return;
  switch (kind) {
    case ParameterKind::Charset: {
      // A result of 0 means the name is unknown, and the parameter is dropped whole. Below 128 the
      // number is a short integer, so 106 becomes 0xEA; otherwise it is a long integer.
      const uint32_t mib = GetCharsetCode(value);
      if (mib == 0) return;
      out.push_back(code);
      if (mib < 128) {
        out.push_back(static_cast<uint8_t>(0x80 | mib));
      } else {
        EncodeLongInteger(mib, out);
      }
      Console("charset=" + std::string(value) + "\r\n");
      return;
    }
    case ParameterKind::Type:
      out.push_back(code);
      AppendMedia(out, value);
      Console("type=" + std::string(value) + "\r\n");
      return;
    // These three kinds write their code, then the value as text. Only name and start are echoed
    // to the console, not filename.
    case ParameterKind::Name:
    case ParameterKind::Filename:
    case ParameterKind::Start:
      out.push_back(code);
      AppendText(out, value);
      if (kind == ParameterKind::Name) Console("name=" + std::string(value) + "\r\n");
      if (kind == ParameterKind::Start) Console("start=" + std::string(value) + "\r\n");
      return;
    // An untyped parameter has no code, so its name and its value are both written as NUL-ended
    // text; a parameter with an empty name is dropped.
    case ParameterKind::Untyped:
      if (name.empty()) return;
      AppendText(out, name);
      AppendText(out, value);
      Console(std::string(name) + "=" + std::string(value) + "\r\n");
      return;
  }
}

// The parameter text from its first ";": each "; name=value" in turn, values
// quoted with " or ' or ending at white space, ";" or a quote.
void EncodeParameters(std::string_view text, std::vector<uint8_t>& out) {
  // Each pass starts on a ";" and handles one parameter, and the loop stops when no ";" follows
  // after blanks. For "; charset=utf-8; q='a b'", the first pass reads utf-8 up to the ";". The
  // second takes q as an untyped name with the quoted value a b.
  size_t i = 0;
  while (i < text.size() && text[i] == ';') {
    ++i;
    while (i < text.size() && IsWhite(text[i])) ++i;
    const std::string_view rest = text.substr(i);
    ParameterKind kind = ParameterKind::Untyped;
    uint8_t code = 0;
    std::string_view name;
    for (const ParameterRow& row : kParameters) {
      if (TextStartsWithNoCase(rest, row.prefix)) {
        kind = row.kind;
        code = row.code;
        i += row.prefix.size();
        break;
      }
    }
    // A name not in the table runs to the first "=" or ";". Reaching a ";" or the end first means
    // the name has no value.
    if (kind == ParameterKind::Untyped) {
      const size_t equals = text.find_first_of("=;", i);
      if (equals == std::string_view::npos || text[equals] != '=') {
        i = equals == std::string_view::npos ? text.size() : equals;  // a name without "=" is skipped
        continue;
      }
      name = text.substr(i, std::min(equals - i, kParameterTextChars));
      i = equals + 1;
    }
    while (i < text.size() && IsWhite(text[i])) ++i;
    std::string_view value;
    // A quoted value runs to the same quote character, or to the end of the text if it is never
    // closed, and may hold blanks and ";".
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i++];
      const size_t close = text.find(quote, i);
      value = text.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      const size_t start = i;
      while (i < text.size() && !IsWhite(text[i]) && text[i] != ';' && text[i] != '"' && text[i] != '\'') ++i;
      value = text.substr(start, i - start);
    }
    EncodeParameter(kind, code, name, value.substr(0, kParameterTextChars), out);
    while (i < text.size() && IsWhite(text[i])) ++i;
  }
}

// Rows are tried in table order, and each row's markers in order; nullptr when no non-empty marker
// appears.
const XMLRoot* FindXMLRoot(std::string_view xml) {
  for (const XMLRoot& root : kXMLRoots) {
    for (std::string_view marker : root.markers) {
      if (!marker.empty() && FindStringNoCase(xml, marker) != std::string_view::npos) return &root;
    }
  }
  return nullptr;
}

std::string CompileXML(std::string_view xml, std::string& media, std::vector<uint8_t>& body) {
  const XMLRoot* root = FindXMLRoot(xml);
  if (root == nullptr) return "XML Content Not Recognised";
  // The output area is four times the input plus 1,024 octets, so 100 characters give 1,424. The
  // compiler's result then shrinks it to what was written.
  body.assign(4 * xml.size() + 1024, 0);
  size_t length = 0;
  body.resize(root->compiler(xml, body, length, true, true, {}, nullptr));  // 0 octets: the push goes empty
  // The media is replaced only when the request named this root's XML form; any other media, empty
  // included, is kept as given.
  if (TextEqualsNoCase(media, root->xmlMedia) ||
      (!root->xmlMediaOther.empty() && TextEqualsNoCase(media, root->xmlMediaOther))) {
    media = root->binaryMedia;
  }
  return {};
}

}  // namespace

std::string EncodePushSecurity(std::string_view pin, std::string_view pinKind, std::span<const uint8_t> body,
                               std::vector<uint8_t>& out) {
  // The names table is indexed by the security code without its high bit. Any pinKind other than
  // these two, compared without regard to case, means a user PIN.
  const bool network = TextEqualsNoCase(pinKind, kWSPPushSecurityNames[kWSPSecNetwPin & 0x7F]) ||
                       TextEqualsNoCase(pinKind, kWSPPushSecurityNames[kWSPSecUserNetwPin & 0x7F]);
  const size_t colon = pin.find(':');
  std::vector<uint8_t> key;
  uint8_t sec = kWSPSecUserPin;
  if (!network) {
    // For a user PIN, the whole text, including any ":", is the key.
    key.assign(pin.begin(), pin.end());
  } else {
    // The code sent depends on whether the PIN holds a ":", not on which of the two names was
    // given, so NETWPIN with "123:45" sends the user-and-network code.
    sec = colon != std::string_view::npos ? kWSPSecUserNetwPin : kWSPSecNetwPin;
    // The IMSI is the text before the ":", or all of it when there is none. A refusal returns
    // before anything is appended to out.
    if (!EncodeIMSIKey(pin.substr(0, colon), key)) return "Invalid IMSI: 1 to 15 decimal digits expected";
    WriteDebugLogF(kTag, "Encoded IMSI is %s", UpperHex(key).c_str());
    if (colon != std::string_view::npos) {
      const std::string_view userPin = pin.substr(colon + 1);
      key.insert(key.end(), userPin.begin(), userPin.end());
      WriteDebugLogF(kTag, "Encoded IMSI is %s", UpperHex(key).c_str());
    }
  }
  char mac[kQuilletHMACChars + 1] = {};
  // A result of 0 from GenerateHMAC is taken as failure, and out is left as it was.
  if (GenerateHMAC(key.data(), static_cast<int>(key.size()), body.data(), static_cast<int>(body.size()), mac) == 0) {
    return "Push security MAC could not be computed";
  }
  out.insert(out.end(), {kWSPParamSec, sec, kWSPParamMac});
  AppendText(out, std::string_view(mac, kQuilletHMACChars));
  return {};
}

// Digits are packed as semi-octets. "12345" (odd) gives 0x19, 0x32, 0x54, and "1234" (even) gives
// 0x11, 0x32, 0xF4.
bool EncodeIMSIKey(std::string_view imsi, std::vector<uint8_t>& key) {
  key.clear();
  // The key is cleared first, so a refused IMSI leaves it empty.
  if (imsi.empty() || imsi.size() > kIMSIDigits) return false;
  if (!std::all_of(imsi.begin(), imsi.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto digit = [&](size_t i) { return static_cast<uint8_t>(imsi[i] - '0'); };
  key.push_back(static_cast<uint8_t>(digit(0) << 4 | (imsi.size() % 2 != 0 ? 0x9 : 0x1)));
  for (size_t i = 1; i < imsi.size(); i += 2) {
    const uint8_t high = i + 1 < imsi.size() ? digit(i + 1) : 0xF;
    key.push_back(static_cast<uint8_t>(high << 4 | digit(i)));
  }
  return true;
}

bool CreateWAPPushBinary(const WAPPushRequest& request, std::string& errorText, std::vector<uint8_t>& pdu,
                         size_t capacity) {
  pdu.clear();
  errorText.clear();
  if (capacity == 0) capacity = kDefaultPushCapacity;
  // The media before the first ";" loses trailing blanks but keeps leading ones. The parameter
  // text keeps its ";" for EncodeParameters.
  const std::string_view type = request.contentType.substr(0, kContentTypeChars);
  const size_t semicolon = type.find(';');
  std::string media(type.substr(0, semicolon));
  TrimTrailingBlanks(media);
  const std::string_view parameterText =
      semicolon == std::string_view::npos ? std::string_view() : type.substr(semicolon);

  std::vector<uint8_t> body;
  switch (request.kind) {
    // Characters that are not hexadecimal digits are left out, so "0A 1b-2C" gives the digits
    // 0A1b2C, which are three octets.
    case PushContentKind::Hex: {
      std::string digits;
      for (char c : request.content) {
        if (IsHexDigit(c)) digits += c;
      }
      body = OctetsFromHex(digits);
      break;
    }
    // Compiling may change media to the binary form, and an unrecognised root fails the whole
    // push.
    case PushContentKind::XML:
      errorText = CompileXML(request.content, media, body);
      if (!errorText.empty()) return false;
      break;
    case PushContentKind::AsIs: body.assign(request.content.begin(), request.content.end()); break;
  }

  std::vector<uint8_t> headers;
  if (!request.headerLines.empty()) EncodeWSPHeaders(request.headerLines, headers, 3);
  if (!request.applicationId.empty()) {
    EncodeWSPHeaders("X-WAP-Application-ID: " + std::string(request.applicationId), headers, 3);
  }

  std::vector<uint8_t> parameters;
  EncodeParameters(parameterText, parameters);
  // Security parameters follow the others, and the MAC covers the final body, after hexadecimal
  // decoding or XML compilation.
  if (!request.pin.empty()) {
    errorText = EncodePushSecurity(request.pin, request.pinKind, body, parameters);
    if (!errorText.empty()) return false;
  }
  if (parameters.size() > kPushParameterOctets) {
    errorText = "Content-type parameters are too large (" + std::to_string(parameters.size()) + " > " +
                std::to_string(kPushParameterOctets) + ")";
    return false;
  }

  std::vector<uint8_t> contentType;
  // With parameters, the content type takes the general form: a value length counting the media
  // and every parameter octet, then both. Without parameters, it is the media alone.
  if (!parameters.empty()) {
    std::vector<uint8_t> value;
    AppendMedia(value, media);
    value.insert(value.end(), parameters.begin(), parameters.end());
    EncodeValueLength(static_cast<uint32_t>(value.size()), contentType);
    contentType.insert(contentType.end(), value.begin(), value.end());
  } else {
    AppendMedia(contentType, media);
  }

  // The PDU's headers length covers the content type and headers together; typeSize keeps the
  // content type's share for the error below.
  std::vector<uint8_t> block = std::move(contentType);
  const size_t typeSize = block.size();
  block.insert(block.end(), headers.begin(), headers.end());
  pdu = WSPPushPDU(NextConcatReference(), block, body);
  if (pdu.size() > capacity) {
    // What was built up to the headers stays, as the error names its size.
    pdu.resize(WSPPushHeadSize(block.size()) + typeSize);
    char text[128];
    // The first number is the size left in pdu: the octets WSPPushHeadSize gives for the block,
    // plus the content type.
    std::snprintf(text, sizeof text, "Push data is too large (%u + %u + %u > %u)", static_cast<unsigned>(pdu.size()),
                  static_cast<unsigned>(headers.size()), static_cast<unsigned>(body.size()),
                  static_cast<unsigned>(capacity));
    errorText = text;
    return false;
  }
  return true;
}

// The transaction id and PDU type take the first two octets, and the headers length starts at the
// third. For 0x01 0x06 0x05 the body starts at offset 8, provided the PDU holds at least 8 octets.
bool FindWAPPushBody(std::span<const uint8_t> pdu, size_t& bodyOffset) {
  if (pdu.size() < 3) return false;
  const uint8_t* cursor = pdu.data() + 2;
  const uint8_t* end = pdu.data() + pdu.size();
  const std::optional<uint64_t> headersLength = DecodeUintvarWide(cursor, end);
  if (!headersLength) return false;
  const size_t offset = static_cast<size_t>(cursor - pdu.data());
  // The length is compared with what remains rather than added to the offset, so a 64-bit length
  // near its maximum cannot wrap. bodyOffset is written only on success.
  if (*headersLength > pdu.size() - offset) return false;
  bodyOffset = offset + static_cast<size_t>(*headersLength);
  return true;
}
