// WSP value encodings (uintvar, Short-/Long-integer, value lengths) and the
// assigned numbers of WSP and MMS: character sets, well-known content types
// and MMS header field codes. Used by the inbound MMS path, the WAP push and
// settings encoders and the web interface. Every decoder is given the end of
// its buffer and never reads at or beyond it: the bytes come from the network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// ---- Character sets by MIBenum -----------------------------------------------------------
struct WSPCharset {
  uint32_t mibEnum;
  std::string_view name;
};
inline constexpr std::array<WSPCharset, 15> kWSPCharsets = {{
    {3, "us-ascii"}, {4, "iso-8859-1"}, {5, "iso-8859-2"}, {6, "iso-8859-3"}, {7, "iso-8859-4"},
    {8, "iso-8859-5"}, {9, "iso-8859-6"}, {10, "iso-8859-7"}, {11, "iso-8859-8"}, {12, "iso-8859-9"},
    {17, "shift_JIS"}, {106, "utf-8"}, {1000, "iso-10646-ucs-2"}, {2025, "gb2312"}, {2026, "big5"},
}};
inline constexpr std::string_view kUnknownCharsetName = "unknown";

// ---- Well-known content types (index = code) ---------------------------------------------
inline constexpr std::array<std::string_view, 0x4F> kWSPContentTypes = {
    "*/*", "text/*", "text/html", "text/plain", "text/x-hdml", "text/x-ttml", "text/x-vCalendar",
    "text/x-vCard", "text/vnd.wap.wml", "text/vnd.wap.wmlscript", "text/vnd.wap.wta-event", "multipart/*",
    "multipart/mixed", "multipart/form-data", "multipart/byteranges", "multipart/alternative",
    "application/*", "application/java-vm", "application/x-www-form-urlencoded", "application/x-hdmlc",
    "application/vnd.wap.wmlc", "application/vnd.wap.wmlscriptc", "application/vnd.wap.wta-eventc",
    "application/vnd.wap.uaprof", "application/vnd.wap.wtls-ca-certificate",
    "application/vnd.wap.wtls-user-certificate", "application/x-x509-ca-cert", "application/x-x509-user-cert",
    "image/*", "image/gif", "image/jpeg", "image/tiff", "image/png", "image/vnd.wap.wbmp",
    "application/vnd.wap.multipart.*", "application/vnd.wap.multipart.mixed",
    "application/vnd.wap.multipart.form-data", "application/vnd.wap.multipart.byteranges",
    "application/vnd.wap.multipart.alternative", "application/xml", "text/xml", "application/vnd.wap.wbxml",
    "application/x-x968-cross-cert", "application/x-x968-ca-cert", "application/x-x968-user-cert",
    "text/vnd.wap.si", "application/vnd.wap.sic", "text/vnd.wap.sl", "application/vnd.wap.slc",
    "text/vnd.wap.co", "application/vnd.wap.coc", "application/vnd.wap.multipart.related",
    "application/vnd.wap.sia", "text/vnd.wap.connectivity-xml", "application/vnd.wap.connectivity-wbxml",
    "application/pkcs7-mime", "application/vnd.wap.hashed-certificate", "application/vnd.wap.signed-certificate",
    "application/vnd.wap.cert-response", "application/xhtml+xml", "application/wml+xml", "text/css",
    "application/vnd.wap.mms-message", "application/vnd.wap.rollover-certificate",
    "application/vnd.wap.locc+wbxml", "application/vnd.wap.loc+xml", "application/vnd.syncml.dm+wbxml",
    "application/vnd.syncml.dm+xml", "application/vnd.syncml.notification", "application/vnd.wap.xhtml+xml",
    "application/vnd.wv.csp.cir",
    // Known when encoding only: decoding reads these codes as "application/unknown".
    "application/vnd.oma.dd+xml", "application/vnd.oma.drm.message", "application/vnd.oma.drm.content",
    "application/vnd.oma.drm.rights+xml", "application/vnd.oma.drm.rights+wbxml", "application/vnd.wv.csp+xml",
    "application/vnd.wv.csp+wbxml", "application/vnd.syncml.ds.notification",
};
inline constexpr uint8_t kLastDecodedContentType = 0x46;
inline constexpr uint8_t kUnassignedContentType = 255;
inline constexpr std::string_view kUnknownContentTypeName = "application/unknown";

// ---- Well-known header field names (index = code; encoding versions 1.1 to 1.4) -----------
inline constexpr std::array<std::string_view, 0x48> kWSPFieldNames = {
    "Accept",
    "Accept-Charset",
    "Accept-Encoding",
    "Accept-Language",
    "Accept-Ranges",
    "Age",
    "Allow",
    "Authorization",
    "Cache-Control",
    "Connection",
    "Content-Base",
    "Content-Encoding",
    "Content-Language",
    "Content-Length",
    "Content-Location",
    "Content-MD5",
    "Content-Range",
    "Content-Type",
    "Date",
    "Etag",
    "Expires",
    "From",
    "Host",
    "If-Modified-Since",
    "If-Match",
    "If-None-Match",
    "If-Range",
    "If-Unmodified-Since",
    "Location",
    "Last-Modified",
    "Max-Forwards",
    "Pragma",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Public",
    "Range",
    "Referer",
    "Retry-After",
    "Server",
    "Transfer-Encoding",
    "Upgrade",
    "User-Agent",
    "Vary",
    "Via",
    "Warning",
    "WWW-Authenticate",
    "Content-Disposition",
    "X-Wap-Application-Id",
    "X-Wap-Content-URI",
    "X-Wap-Initiator-URI",
    "Accept-Application",
    "Bearer-Indication",
    "Push-Flag",
    "Profile",
    "Profile-Diff",
    "Profile-Warning",
    "Expect",
    "TE",
    "Trailer",
    "Accept-Charset",
    "Accept-Encoding",
    "Cache-Control",
    "Content-Range",
    "X-Wap-Tod",
    "Content-ID",
    "Set-Cookie",
    "Cookie",
    "Encoding-Version",
    "Profile-Warning",
    "Content-Disposition",
    "X-WAP-Security",
    "Cache-Control",
};

// ---- MMS header fields (code octet = 0x80 | assigned number) -------------------------------
enum MMSHeaderField : uint8_t {
  kMMSBcc = 0x81, kMMSCc = 0x82, kMMSContentLocation = 0x83, kMMSContentType = 0x84, kMMSDate = 0x85,
  kMMSDeliveryReport = 0x86, kMMSDeliveryTime = 0x87, kMMSExpiry = 0x88, kMMSFrom = 0x89,
  kMMSMessageClass = 0x8A, kMMSMessageId = 0x8B, kMMSMessageType = 0x8C, kMMSVersion = 0x8D,
  kMMSMessageSize = 0x8E, kMMSPriority = 0x8F, kMMSReadReport = 0x90, kMMSReportAllowed = 0x91,
  kMMSResponseStatus = 0x92, kMMSResponseText = 0x93, kMMSSenderVisibility = 0x94, kMMSStatus = 0x95,
  kMMSSubject = 0x96, kMMSTo = 0x97, kMMSTransactionId = 0x98, kMMSRetrieveStatus = 0x99,
  kMMSRetrieveText = 0x9A, kMMSReadStatus = 0x9B, kMMSReplyCharging = 0x9C,
  kMMSReplyChargingDeadline = 0x9D, kMMSReplyChargingId = 0x9E, kMMSReplyChargingSize = 0x9F,
  kMMSPreviouslySentBy = 0xA0, kMMSPreviouslySentDate = 0xA1,
};

// ---- Integer and length codecs --------------------------------------------------------------
// Long-integer: a count octet, then that many octets most significant first.
// Only the low 32 bits of a longer value remain; a value cut by the end of the
// buffer is read as far as it goes and the cursor stops at the end.
uint32_t DecodeLongInteger(const uint8_t*& cursor, const uint8_t* end);
// Short-integer (octet with 0x80 set, one octet) or Long-integer.
uint32_t DecodeIntegerValue(const uint8_t*& cursor, const uint8_t* end);
// 7 bits an octet, most significant first, 0x80 on all but the last; low 32 bits kept.
uint32_t DecodeUintvar(const uint8_t*& cursor, const uint8_t* end);
// Value-length: 0-30 itself, 31 followed by a uintvar.
uint32_t DecodeValueLength(const uint8_t*& cursor, const uint8_t* end);
// The same for lengths that must be right: the whole value of a uintvar of up
// to five octets (below 2^35), so that a length above 32 bits is never taken
// for a small one. Nothing (cursor at end) when the uintvar is cut by the end
// or longer than five octets.
std::optional<uint64_t> DecodeUintvarWide(const uint8_t*& cursor, const uint8_t* end);
std::optional<uint64_t> DecodeValueLengthWide(const uint8_t*& cursor, const uint8_t* end);

// The encoders write at buffer[position] and advance the position; when the
// encoding does not fit in the buffer they write nothing and return false.
// Long-integer: fewest octets, 0 is 01 00. Uintvar: 0 is 00. Integer-value:
// 0-126 short, else long. Value-length: 0-30 short, else 1F and a uintvar.
[[nodiscard]] bool EncodeLongInteger(uint32_t value, std::span<uint8_t> buffer, size_t& position);
[[nodiscard]] bool EncodeUintvar(uint32_t value, std::span<uint8_t> buffer, size_t& position);
[[nodiscard]] bool EncodeIntegerValue(uint32_t value, std::span<uint8_t> buffer, size_t& position);
[[nodiscard]] bool EncodeValueLength(uint32_t value, std::span<uint8_t> buffer, size_t& position);
// The same, appended to a growing PDU.
void EncodeLongInteger(uint32_t value, std::vector<uint8_t>& out);
void EncodeUintvar(uint32_t value, std::vector<uint8_t>& out);
void EncodeIntegerValue(uint32_t value, std::vector<uint8_t>& out);
void EncodeValueLength(uint32_t value, std::vector<uint8_t>& out);

// ---- Values and header fields ---------------------------------------------------------------
// The position after one value (one octet of 0x80+, a text through its NUL, a
// Value-length block), or end when the value would reach beyond it.
const uint8_t* SkipWSPValue(const uint8_t* cursor, const uint8_t* end);
// The first occurrence of a header field (code and value) in an MMS header
// block, searched up to and including the Content-Type field; empty when absent.
std::span<const uint8_t> FindMMSHeaderField(std::span<const uint8_t> block, uint8_t fieldCode);
// Copies that field into out when it fits: true with its length in outLength.
[[nodiscard]] bool GetMMSHeaderField(std::span<const uint8_t> block, uint8_t fieldCode, std::span<uint8_t> out,
                                     size_t& outLength);

// ---- Assigned numbers -----------------------------------------------------------------------
// Names are static texts ending in a NUL.
std::string_view GetCharsetName(uint32_t mibEnum);     // "unknown" when not known
uint32_t GetCharsetCode(std::string_view name);          // case-insensitive; 0 when not known
std::string_view GetWSPContentTypeName(uint32_t code);   // low 7 bits; "application/unknown" above 0x46
uint8_t GetWSPContentTypeCode(std::string_view contentType);
std::string_view GetWSPFieldName(uint32_t code);          // "" when not assigned  // case-insensitive, 0x00-0x4E; 255 when not assigned
