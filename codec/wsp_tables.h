// The assigned numbers of WSP as tables: the well-known content types, the
// well-known header fields, the well-known content-type parameters and the
// registered push application ids, each one X-macro table with the enum of its
// codes. Read by every WSP and MMS reader and writer of the tree (the codec's
// value readers and PDU writer, the push PDU, the WSP client, the centre).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// ---- Well-known content types: X(name, code, "type") ----------------------------------------
#define TARSK_WSP_CONTENT_TYPES(X) \
  X(Any, 0x00, "*/*") \
  X(TextAny, 0x01, "text/*") \
  X(TextHtml, 0x02, "text/html") \
  X(TextPlain, 0x03, "text/plain") \
  X(TextXHdml, 0x04, "text/x-hdml") \
  X(TextXTtml, 0x05, "text/x-ttml") \
  X(TextXVCalendar, 0x06, "text/x-vCalendar") \
  X(TextXVCard, 0x07, "text/x-vCard") \
  X(TextWapWml, 0x08, "text/vnd.wap.wml") \
  X(TextWapWmlscript, 0x09, "text/vnd.wap.wmlscript") \
  X(TextWapWtaEvent, 0x0A, "text/vnd.wap.wta-event") \
  X(MultipartAny, 0x0B, "multipart/*") \
  X(MultipartMixed, 0x0C, "multipart/mixed") \
  X(MultipartFormData, 0x0D, "multipart/form-data") \
  X(MultipartByteranges, 0x0E, "multipart/byteranges") \
  X(MultipartAlternative, 0x0F, "multipart/alternative") \
  X(AppAny, 0x10, "application/*") \
  X(AppJavaVm, 0x11, "application/java-vm") \
  X(AppXWwwFormUrlencoded, 0x12, "application/x-www-form-urlencoded") \
  X(AppXHdmlc, 0x13, "application/x-hdmlc") \
  X(AppWapWmlc, 0x14, "application/vnd.wap.wmlc") \
  X(AppWapWmlscriptc, 0x15, "application/vnd.wap.wmlscriptc") \
  X(AppWapWtaEventc, 0x16, "application/vnd.wap.wta-eventc") \
  X(AppWapUaprof, 0x17, "application/vnd.wap.uaprof") \
  X(AppWapWtlsCaCertificate, 0x18, "application/vnd.wap.wtls-ca-certificate") \
  X(AppWapWtlsUserCertificate, 0x19, "application/vnd.wap.wtls-user-certificate") \
  X(AppXX509CaCert, 0x1A, "application/x-x509-ca-cert") \
  X(AppXX509UserCert, 0x1B, "application/x-x509-user-cert") \
  X(ImageAny, 0x1C, "image/*") \
  X(ImageGif, 0x1D, "image/gif") \
  X(ImageJpeg, 0x1E, "image/jpeg") \
  X(ImageTiff, 0x1F, "image/tiff") \
  X(ImagePng, 0x20, "image/png") \
  X(ImageWapWbmp, 0x21, "image/vnd.wap.wbmp") \
  X(AppWapMultipartAny, 0x22, "application/vnd.wap.multipart.*") \
  X(AppWapMultipartMixed, 0x23, "application/vnd.wap.multipart.mixed") \
  X(AppWapMultipartFormData, 0x24, "application/vnd.wap.multipart.form-data") \
  X(AppWapMultipartByteranges, 0x25, "application/vnd.wap.multipart.byteranges") \
  X(AppWapMultipartAlternative, 0x26, "application/vnd.wap.multipart.alternative") \
  X(AppXml, 0x27, "application/xml") \
  X(TextXml, 0x28, "text/xml") \
  X(AppWapWbxml, 0x29, "application/vnd.wap.wbxml") \
  X(AppXX968CrossCert, 0x2A, "application/x-x968-cross-cert") \
  X(AppXX968CaCert, 0x2B, "application/x-x968-ca-cert") \
  X(AppXX968UserCert, 0x2C, "application/x-x968-user-cert") \
  X(TextWapSi, 0x2D, "text/vnd.wap.si") \
  X(AppWapSic, 0x2E, "application/vnd.wap.sic") \
  X(TextWapSl, 0x2F, "text/vnd.wap.sl") \
  X(AppWapSlc, 0x30, "application/vnd.wap.slc") \
  X(TextWapCo, 0x31, "text/vnd.wap.co") \
  X(AppWapCoc, 0x32, "application/vnd.wap.coc") \
  X(AppWapMultipartRelated, 0x33, "application/vnd.wap.multipart.related") \
  X(AppWapSia, 0x34, "application/vnd.wap.sia") \
  X(TextWapConnectivityXml, 0x35, "text/vnd.wap.connectivity-xml") \
  X(AppWapConnectivityWbxml, 0x36, "application/vnd.wap.connectivity-wbxml") \
  X(AppPkcs7Mime, 0x37, "application/pkcs7-mime") \
  X(AppWapHashedCertificate, 0x38, "application/vnd.wap.hashed-certificate") \
  X(AppWapSignedCertificate, 0x39, "application/vnd.wap.signed-certificate") \
  X(AppWapCertResponse, 0x3A, "application/vnd.wap.cert-response") \
  X(AppXhtmlXml, 0x3B, "application/xhtml+xml") \
  X(AppWmlXml, 0x3C, "application/wml+xml") \
  X(TextCss, 0x3D, "text/css") \
  X(AppWapMmsMessage, 0x3E, "application/vnd.wap.mms-message") \
  X(AppWapRolloverCertificate, 0x3F, "application/vnd.wap.rollover-certificate") \
  X(AppWapLoccWbxml, 0x40, "application/vnd.wap.locc+wbxml") \
  X(AppWapLocXml, 0x41, "application/vnd.wap.loc+xml") \
  X(AppSyncmlDmWbxml, 0x42, "application/vnd.syncml.dm+wbxml") \
  X(AppSyncmlDmXml, 0x43, "application/vnd.syncml.dm+xml") \
  X(AppSyncmlNotification, 0x44, "application/vnd.syncml.notification") \
  X(AppWapXhtmlXml, 0x45, "application/vnd.wap.xhtml+xml") \
  X(AppWvCspCir, 0x46, "application/vnd.wv.csp.cir") \
  X(AppOmaDdXml, 0x47, "application/vnd.oma.dd+xml") \
  X(AppOmaDrmMessage, 0x48, "application/vnd.oma.drm.message") \
  X(AppOmaDrmContent, 0x49, "application/vnd.oma.drm.content") \
  X(AppOmaDrmRightsXml, 0x4A, "application/vnd.oma.drm.rights+xml") \
  X(AppOmaDrmRightsWbxml, 0x4B, "application/vnd.oma.drm.rights+wbxml") \
  X(AppWvCspXml, 0x4C, "application/vnd.wv.csp+xml") \
  X(AppWvCspWbxml, 0x4D, "application/vnd.wv.csp+wbxml") \
  X(AppSyncmlDsNotification, 0x4E, "application/vnd.syncml.ds.notification")

// Each enumerator is kWSPType and the row's name, valued at its code; the codes run 0x00 to 0x4E
// without a gap, which is what lets kWSPContentTypes be indexed by code and WSPTypeName look a
// type up directly.
enum WSPType : uint8_t {
// Pastes the name after kWSPType: X(TextPlain, 0x03, ...) becomes kWSPTypeTextPlain = 0x03.
#define TARSK_WSP_CONTENT_TYPE_ENUM(name, code, text) kWSPType##name = code,
  TARSK_WSP_CONTENT_TYPES(TARSK_WSP_CONTENT_TYPE_ENUM)
#undef TARSK_WSP_CONTENT_TYPE_ENUM
};

// Index = code.
inline constexpr std::array<std::string_view, 0x4F> kWSPContentTypes = {
#define TARSK_WSP_CONTENT_TYPE_NAME(name, code, text) text,
    TARSK_WSP_CONTENT_TYPES(TARSK_WSP_CONTENT_TYPE_NAME)
#undef TARSK_WSP_CONTENT_TYPE_NAME
};
// Codes above this are known when encoding only: decoding reads them as
// "application/unknown".
inline constexpr uint8_t kLastDecodedContentType = kWSPTypeAppWvCspCir;
// The centre names the five types after it too, but codes no name beyond it.
inline constexpr uint8_t kCentreLastNamedContentType = 0x4B;
// Equal to kLastDecodedContentType (0x46): given as lastCoded to GetWSPContentTypeCode, the names
// of codes 0x47 and above come back as kUnassignedContentType.
inline constexpr uint8_t kCentreLastCodedContentType = kWSPTypeAppWvCspCir;
// 255 lies above every code in the table (the last is 0x4E), so it cannot be taken for a
// well-known type.
inline constexpr uint8_t kUnassignedContentType = 255;
// The name GetWSPContentTypeName gives for a code above lastNamed or past the table.
inline constexpr std::string_view kUnknownContentTypeName = "application/unknown";

// The name of a well-known content type by its enum, for writers that name a type.
constexpr std::string_view WSPTypeName(WSPType type) { return kWSPContentTypes[type]; }

// Content types the tree names that have no well-known code: they travel as text.
#define TARSK_TEXT_CONTENT_TYPES(X)                                                          \
  X(Smil, "application/smil")                                                                \
  X(OctetStream, "application/octet-stream")                                                 \
  X(MmsProtected, "application/vnd.sem.mms.protected")                                       \
  X(OmaRoapTriggerXml, "application/vnd.oma.drm.roap-trigger+xml")                           \
  X(OmaRoapTriggerWbxml, "application/vnd.oma.drm.roap-trigger+wbxml")                       \
  X(EmnXml, "application/vnd.wap.emn+xml")                                                   \
  X(EmnXmlText, "text/vnd.wap.emn+xml")                                                      \
  X(EmnWbxml, "application/vnd.wap.emn+wbxml")                                               \
  X(SyncmlXml, "application/vnd.syncml+xml")                                                 \
  X(SyncmlWbxml, "application/vnd.syncml+wbxml")

namespace media_type {
// Each row becomes media_type::k and its name, e.g. media_type::kSmil holding "application/smil";
// none of these texts is in kWSPContentTypes, so no code lookup finds them.
#define TARSK_TEXT_CONTENT_TYPE(name, text) inline constexpr std::string_view k##name = text;
TARSK_TEXT_CONTENT_TYPES(TARSK_TEXT_CONTENT_TYPE)
#undef TARSK_TEXT_CONTENT_TYPE
}  // namespace media_type

// ---- Well-known header fields: X(name, code, "Field") (code without 0x80; encoding 1.1-1.4) -
#define TARSK_WSP_HEADER_FIELDS(X) \
  X(Accept, 0x00, "Accept") \
  X(AcceptCharset, 0x01, "Accept-Charset") \
  X(AcceptEncoding, 0x02, "Accept-Encoding") \
  X(AcceptLanguage, 0x03, "Accept-Language") \
  X(AcceptRanges, 0x04, "Accept-Ranges") \
  X(Age, 0x05, "Age") \
  X(Allow, 0x06, "Allow") \
  X(Authorization, 0x07, "Authorization") \
  X(CacheControl, 0x08, "Cache-Control") \
  X(Connection, 0x09, "Connection") \
  X(ContentBase, 0x0A, "Content-Base") \
  X(ContentEncoding, 0x0B, "Content-Encoding") \
  X(ContentLanguage, 0x0C, "Content-Language") \
  X(ContentLength, 0x0D, "Content-Length") \
  X(ContentLocation, 0x0E, "Content-Location") \
  X(ContentMd5, 0x0F, "Content-MD5") \
  X(ContentRange, 0x10, "Content-Range") \
  X(ContentType, 0x11, "Content-Type") \
  X(Date, 0x12, "Date") \
  X(Etag, 0x13, "Etag") \
  X(Expires, 0x14, "Expires") \
  X(From, 0x15, "From") \
  X(Host, 0x16, "Host") \
  X(IfModifiedSince, 0x17, "If-Modified-Since") \
  X(IfMatch, 0x18, "If-Match") \
  X(IfNoneMatch, 0x19, "If-None-Match") \
  X(IfRange, 0x1A, "If-Range") \
  X(IfUnmodifiedSince, 0x1B, "If-Unmodified-Since") \
  X(Location, 0x1C, "Location") \
  X(LastModified, 0x1D, "Last-Modified") \
  X(MaxForwards, 0x1E, "Max-Forwards") \
  X(Pragma, 0x1F, "Pragma") \
  X(ProxyAuthenticate, 0x20, "Proxy-Authenticate") \
  X(ProxyAuthorization, 0x21, "Proxy-Authorization") \
  X(Public, 0x22, "Public") \
  X(Range, 0x23, "Range") \
  X(Referer, 0x24, "Referer") \
  X(RetryAfter, 0x25, "Retry-After") \
  X(Server, 0x26, "Server") \
  X(TransferEncoding, 0x27, "Transfer-Encoding") \
  X(Upgrade, 0x28, "Upgrade") \
  X(UserAgent, 0x29, "User-Agent") \
  X(Vary, 0x2A, "Vary") \
  X(Via, 0x2B, "Via") \
  X(Warning, 0x2C, "Warning") \
  X(WwwAuthenticate, 0x2D, "WWW-Authenticate") \
  X(ContentDisposition, 0x2E, "Content-Disposition") \
  X(XWapApplicationId, 0x2F, "X-Wap-Application-Id") \
  X(XWapContentUri, 0x30, "X-Wap-Content-URI") \
  X(XWapInitiatorUri, 0x31, "X-Wap-Initiator-URI") \
  X(AcceptApplication, 0x32, "Accept-Application") \
  X(BearerIndication, 0x33, "Bearer-Indication") \
  X(PushFlag, 0x34, "Push-Flag") \
  X(Profile, 0x35, "Profile") \
  X(ProfileDiff, 0x36, "Profile-Diff") \
  X(ProfileWarning, 0x37, "Profile-Warning") \
  X(Expect, 0x38, "Expect") \
  X(Te, 0x39, "TE") \
  X(Trailer, 0x3A, "Trailer") \
  X(AcceptCharsetV13, 0x3B, "Accept-Charset") \
  X(AcceptEncodingV13, 0x3C, "Accept-Encoding") \
  X(CacheControlV13, 0x3D, "Cache-Control") \
  X(ContentRangeV13, 0x3E, "Content-Range") \
  X(XWapTod, 0x3F, "X-Wap-Tod") \
  X(ContentId, 0x40, "Content-ID") \
  X(SetCookie, 0x41, "Set-Cookie") \
  X(Cookie, 0x42, "Cookie") \
  X(EncodingVersion, 0x43, "Encoding-Version") \
  X(ProfileWarningV14, 0x44, "Profile-Warning") \
  X(ContentDispositionV14, 0x45, "Content-Disposition") \
  X(XWapSecurity, 0x46, "X-WAP-Security") \
  X(CacheControlV14, 0x47, "Cache-Control")

// Codes run 0x00 to 0x47 without a gap, matching the 0x48 entries of kWSPFieldNames. Fields of
// later encoding versions reuse earlier names (Accept-Charset at 0x01 and 0x3B, Cache-Control at
// 0x08, 0x3D and 0x47), so a search of the names by text meets the lowest code first. Unlike the
// parameter octets, these values lack the 0x80 bit, which WSPFieldOctet adds.
enum WSPHeaderField : uint8_t {
#define TARSK_WSP_FIELD_ENUM(name, code, text) kWSPField##name = code,
  TARSK_WSP_HEADER_FIELDS(TARSK_WSP_FIELD_ENUM)
#undef TARSK_WSP_FIELD_ENUM
};
// The octet that stands for a field in a header block.
constexpr uint8_t WSPFieldOctet(WSPHeaderField field) { return static_cast<uint8_t>(0x80 | field); }

// Index = code.
inline constexpr std::array<std::string_view, 0x48> kWSPFieldNames = {
#define TARSK_WSP_FIELD_NAME(name, code, text) text,
    TARSK_WSP_HEADER_FIELDS(TARSK_WSP_FIELD_NAME)
#undef TARSK_WSP_FIELD_NAME
};

// ---- Well-known content-type parameters: X(name, octet, "name", form) -----------------------
// Forms: how the value is read and written as text.
enum class WSPParameterForm {
  Q,            // a uintvar, written "0." and its digits
  Text,         // a text
  // The form of type (0x83), padding, max-age, SEC and size.
  Integer,      // an Integer-value in decimal
  Charset,      // an Integer-value MIBenum, written by its name
  Level,        // a short integer major.minor (minor 15 left out), or a text
  // Only type (0x89) has this form.
  ContentType,  // a well-known content type (short or Long-integer), or a text
  // The form of creation-date, modification-date and read-date.
  Date,         // a Long-integer date
  // Only secure (0x90) has this form.
  Flag,         // no text: the name alone
  // Only Differences (0x87) has this form, and its name is empty.
  Skip,         // nothing written
};
// Each row is X(name, octet, text, form) with the octet carrying 0x80. 0x84 has no row, so
// FindWSPParameter gives nullptr for it. The V14 rows (0x97-0x9D) repeat the names of earlier Text
// rows, and "type" names both 0x83 (an Integer) and 0x89 (a content type), so a name alone does
// not fix the octet.
#define TARSK_WSP_PARAMETERS(X)                          \
  X(Q, 0x80, "Q", Q)                                     \
  X(Charset, 0x81, "charset", Charset)                   \
  X(Level, 0x82, "version", Level)                       \
  X(TypeNumber, 0x83, "type", Integer)                   \
  X(Name, 0x85, "name", Text)                            \
  X(Filename, 0x86, "filename", Text)                    \
  X(Differences, 0x87, "", Skip)                         \
  X(Padding, 0x88, "padding", Integer)                   \
  X(Type, 0x89, "type", ContentType)                     \
  X(Start, 0x8A, "start", Text)                          \
  X(StartInfo, 0x8B, "start-info", Text)                 \
  X(Comment, 0x8C, "comment", Text)                      \
  X(Domain, 0x8D, "domain", Text)                        \
  X(MaxAge, 0x8E, "max-age", Integer)                    \
  X(Path, 0x8F, "path", Text)                            \
  X(Secure, 0x90, "secure", Flag)                        \
  X(Sec, 0x91, "SEC", Integer)                           \
  X(Mac, 0x92, "MAC", Text)                              \
  X(CreationDate, 0x93, "creation-date", Date)           \
  X(ModificationDate, 0x94, "modification-date", Date)   \
  X(ReadDate, 0x95, "read-date", Date)                   \
  X(Size, 0x96, "size", Integer)                         \
  X(NameV14, 0x97, "name", Text)                         \
  X(FilenameV14, 0x98, "filename", Text)                 \
  X(StartV14, 0x99, "start", Text)                       \
  X(StartInfoV14, 0x9A, "start-info", Text)              \
  X(CommentV14, 0x9B, "comment", Text)                   \
  X(DomainV14, 0x9C, "domain", Text)                     \
  X(PathV14, 0x9D, "path", Text)

// The values are the octets themselves, 0x80 included: kWSPParamCharset is 0x81.
enum WSPParameter : uint8_t {
#define TARSK_WSP_PARAMETER_ENUM(name, octet, text, form) kWSPParam##name = octet,
  TARSK_WSP_PARAMETERS(TARSK_WSP_PARAMETER_ENUM)
#undef TARSK_WSP_PARAMETER_ENUM
};
// One row of kWSPParameters: the octet as it stands in a header, the name written for it, and how
// its value is read and written.
struct WSPParameterRow {
  uint8_t octet;
  // Empty for Differences, whose form writes nothing.
  std::string_view name;
  WSPParameterForm form;
};
// Rows keep table order, so octets rise from 0x80 to 0x9D with one gap at 0x84; the array is not
// indexed by octet, which is why it is reached through FindWSPParameter.
inline constexpr WSPParameterRow kWSPParameters[] = {
#define TARSK_WSP_PARAMETER_ROW(name, octet, text, form) {octet, text, WSPParameterForm::form},
    TARSK_WSP_PARAMETERS(TARSK_WSP_PARAMETER_ROW)
#undef TARSK_WSP_PARAMETER_ROW
};
// A linear scan of kWSPParameters; the pointer returned points into that static array, and nullptr
// marks an octet without a row, such as 0x84 or anything above 0x9D. Being constexpr, it can also
// run at compile time.
constexpr const WSPParameterRow* FindWSPParameter(uint8_t octet) {
  for (const WSPParameterRow& p : kWSPParameters)
    if (p.octet == octet) return &p;
  return nullptr;
}

// Push security levels of the SEC parameter, in the order of their octets from 0x80.
#define TARSK_WSP_PUSH_SECURITY(X) X(NetwPin, 0x80, "NETWPIN") X(UserPin, 0x81, "USERPIN") \
  X(UserNetwPin, 0x82, "USERNETWPIN") X(UserPinMac, 0x83, "USERPINMAC")
// The values are the octets 0x80-0x83 as they stand in the SEC parameter.
enum WSPPushSecurity : uint8_t {
#define TARSK_WSP_SECURITY_ENUM(name, octet, text) kWSPSec##name = octet,
  TARSK_WSP_PUSH_SECURITY(TARSK_WSP_SECURITY_ENUM)
#undef TARSK_WSP_SECURITY_ENUM
};
// Index = octet - 0x80: kWSPSecUserPin (0x81) gives index 1, "USERPIN".
inline constexpr std::string_view kWSPPushSecurityNames[] = {
#define TARSK_WSP_SECURITY_NAME(name, octet, text) text,
    TARSK_WSP_PUSH_SECURITY(TARSK_WSP_SECURITY_NAME)
#undef TARSK_WSP_SECURITY_NAME
};

// ---- Cache-Control directives the header lines take: X(name, octet, "Directive", takes a number)
#define TARSK_WSP_CACHE_DIRECTIVES(X)            \
  X(NoCache, 0x80, "No-Cache", false)            \
  X(NoStore, 0x81, "No-Store", false)            \
  X(MaxAge, 0x82, "Max-Age", true)               \
  X(MaxStale, 0x83, "Max-Stale", true)           \
  X(MinFresh, 0x84, "Min-Fresh", true)           \
  X(OnlyIfCached, 0x85, "Only-if-cached", false) \
  X(Public, 0x86, "Public", false)               \
  X(Private, 0x87, "Private", false)             \
  X(NoTransform, 0x88, "No-transform", false)    \
  X(MustRevalidate, 0x89, "Must-revalidate", false) \
  X(SMaxage, 0x8B, "S-maxage", true)
// One row of kWSPCacheDirectives: the octet, the directive's text, and whether a number follows
// it.
struct WSPCacheDirective {
  // The octet with 0x80 included, as in the table.
  uint8_t octet;
  std::string_view name;
  // true for Max-Age, Max-Stale, Min-Fresh and S-maxage only.
  bool number;
};
// Rows run from 0x80 to 0x8B with no row for 0x8A, so a directive is found by searching the rows,
// not by octet - 0x80.
inline constexpr WSPCacheDirective kWSPCacheDirectives[] = {
#define TARSK_WSP_CACHE_ROW(name, octet, text, number) {octet, text, number},
    TARSK_WSP_CACHE_DIRECTIVES(TARSK_WSP_CACHE_ROW)
#undef TARSK_WSP_CACHE_ROW
};
// Accept-Ranges "bytes", Pragma "No-Cache" and the Content-Range "*" of an unknown length.
inline constexpr uint8_t kWSPAcceptRangesBytes = 0x81;
// 0x80 also stands as kWSPBasicChallenge and kWSPNoValue; the field being read decides which
// meaning it takes.
inline constexpr uint8_t kWSPUnknownLength = 0x80;
inline constexpr uint8_t kWSPBasicChallenge = 0x80;  // the authentication scheme "Basic"

// ---- Registered push application ids: X(name, number, "application") -----------------------
#define TARSK_WSP_PUSH_APPLICATIONS(X)                     \
  X(PushSia, 1, "x-wap-application:push.sia")              \
  X(WmlUa, 2, "x-wap-application:wml.ua")                  \
  X(WtaUa, 3, "x-wap-application:wta.ua")                  \
  X(MmsUa, 4, "x-wap-application:mms.ua")                  \
  X(PushSyncml, 5, "x-wap-application:push.syncml")        \
  X(LocUa, 6, "x-wap-application:loc.ua")                  \
  X(SyncmlDm, 7, "x-wap-application:syncml.dm")            \
  X(DrmUa, 8, "x-wap-application:drm.ua")                  \
  X(EmnUa, 9, "x-wap-application:emn.ua")                  \
  X(WvUa, 10, "x-wap-application:wv.ua")

// Numbers start at 1: WSPPushApplicationNumber gives 0 for a name that is not registered, so no
// application has that number.
enum WSPPushApplication : uint8_t {
#define TARSK_WSP_APPLICATION_ENUM(name, number, text) kWSPApp##name = number,
  TARSK_WSP_PUSH_APPLICATIONS(TARSK_WSP_APPLICATION_ENUM)
#undef TARSK_WSP_APPLICATION_ENUM
};
// Index = number - 1.
inline constexpr std::string_view kWSPPushApplications[] = {
#define TARSK_WSP_APPLICATION_NAME(name, number, text) text,
    TARSK_WSP_PUSH_APPLICATIONS(TARSK_WSP_APPLICATION_NAME)
#undef TARSK_WSP_APPLICATION_NAME
};
// Subtracts one to reach the index, so app must be one of the enumerators (1-10): kWSPAppMmsUa (4)
// gives "x-wap-application:mms.ua".
constexpr std::string_view WSPPushApplicationName(WSPPushApplication app) { return kWSPPushApplications[app - 1]; }
// The number of a registered application name (without regard to case), 0 when not registered.
unsigned WSPPushApplicationNumber(std::string_view name);

// ---- Well-known value octets -----------------------------------------------------------------
inline constexpr uint8_t kWSPPushPDU = 0x06;       // connectionless push PDU type
// The same octet the Value-length readers take as the uintvar quote; 0-30 are lengths by
// themselves.
inline constexpr uint8_t kWSPLengthQuote = 0x1F;  // Value-length: a uintvar follows
// A value whose first octet is 0x80 or above reads as a one-octet Short-integer (SkipWSPValue
// steps over it alone), so such a text needs this quote; being below 0x80, the quote makes
// SkipWSPValue scan the text through its NUL.
inline constexpr uint8_t kWSPTextQuote = 0x7F;    // before a text whose first octet is 0x80 or above
// At 0x22 the quote lies in the text range, so SkipWSPValue reads a quoted string through its NUL.
inline constexpr uint8_t kWSPQuotedString = 0x22; // Quoted-string (Content-ID)
// The same octet as kWSPUnknownLength and kWSPBasicChallenge.
inline constexpr uint8_t kWSPNoValue = 0x80;      // a well-known "no value", "bytes", "No-Cache" token
