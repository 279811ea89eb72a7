// The settings generators (see ota_settings_generators.h): their parameters,
// checks and defaults, and the documents line by line. Values go into the
// documents as received: the same client may post any document whole, so
// escaping here would protect nothing and change what applications rely on.
#include "gateway/web/ota_settings_generators.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "codec/base64.h"
#include "gateway/web/ota_settings_push.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "shared/http/form_rows.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Most text rows allow this many characters; rows holding URLs, hosts or ports use their own
// limits (99, 149, 249, 19).
constexpr size_t kValue = 49;  // the length of most settings

// A document written line by line, each line ended by CR LF.
class Document {
 public:
  // Every line ends with CR LF, the last one included, so a finished document ends with a line
  // break.
  void Line(std::string_view text) {
    text_ += text;
    text_ += "\r\n";
  }
  // Each entry goes through Line in order, so each gets its own CR LF.
  void Lines(std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) Line(l);
  }
  // <tag>value</tag>, only for a value.
  void Element(std::string_view tag, std::string_view value) {
    // An empty value writes nothing at all, not even an empty element, so unset optional settings
    // vanish from the document.
    if (!value.empty()) Line("<" + std::string(tag) + ">" + std::string(value) + "</" + std::string(tag) + ">");
  }
  // <PARM NAME="name" VALUE="value"/> (or the lower-case form), only for a value.
  void Parm(std::string_view name, std::string_view value, bool upper = false) {
    // upper picks the spelling: the browser document uses upper-case PARM NAME VALUE, the other
    // documents the lower-case form. An empty value writes no line.
    if (value.empty()) return;
    Line(std::string(upper ? "<PARM NAME=\"" : "<parm name=\"") + std::string(name) +
         (upper ? "\" VALUE=\"" : "\" value=\"") + std::string(value) + "\"/>");
  }
  // Only opens the element; callers write the matching closing tag themselves, in the same case.
  void Characteristic(std::string_view type, bool upper = false) {
    Line(std::string(upper ? "<CHARACTERISTIC TYPE=\"" : "<characteristic type=\"") + std::string(type) + "\">");
  }
  // A mutable reference, so callers can move the finished text out instead of copying it.
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Case-insensitive membership: "gprs" matches "GPRS". An empty value matches only an empty entry,
// and no caller here lists one.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (TextEqualsNoCase(value, a)) return true;
  }
  return false;
}

// The check's message with the refused value (the page escapes it).
std::string Refused(std::string_view format, std::string_view value) {
  // Every "%s" in the format is replaced by the value. "Invalid value for OTA_PORT:  %s" with
  // "abc" gives "Invalid value for OTA_PORT:  abc".
  std::string message(format);
  ReplaceAll(message, "%s", value);
  return message;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  // Tries each start position. Writing the bound as i + part.size() <= text.size() keeps the
  // window inside text and gives false, without unsigned wrap, when part is longer than text. An
  // empty part matches at once.
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (TextEqualsNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// ---- Browser settings -----------------------------------------------------------------

// X(member, "Name", maxChars, Rule).
#define BROWSER_SETTINGS_ROWS(X)                                    \
  X(bearer, "OTA_BEARER", kValue, Text)                             \
  X(name, "OTA_NAME", kValue, Text)                                 \
  X(proxy, "OTA_PROXY", kValue, Text)                               \
  X(port, "OTA_PORT", kValue, Text)                                 \
  X(pppAuthType, "OTA_PPP_AUTHTYPE", kValue, Text)                  \
  X(pppAuthName, "OTA_PPP_AUTHNAME", kValue, Text)                  \
  X(pppAuthSecret, "OTA_PPP_AUTHSECRET", kValue, Text)              \
  X(pppLoginType, "OTA_PPP_LOGINTYPE", kValue, Text)                \
  X(proxyType, "OTA_PROXY_TYPE", kValue, Text)                      \
  X(proxyAuthName, "OTA_PROXY_AUTHNAME", kValue, Text)              \
  X(proxyAuthSecret, "OTA_PROXY_AUTHSECRET", kValue, Text)          \
  X(proxyLoginType, "OTA_PROXY_LOGINTYPE", kValue, Text)            \
  X(csdDialString, "OTA_CSD_DIALSTRING", kValue, Text)              \
  X(csdCallType, "OTA_CSD_CALLTYPE", kValue, Text)                  \
  X(csdCallSpeed, "OTA_CSD_CALLSPEED", kValue, Text)                \
  X(ispName, "OTA_ISP_NAME", kValue, Text)                          \
  X(smscAddress, "OTA_SMS_SMSC_ADDRESS", kValue, Text)              \
  X(ussdServiceCode, "OTA_USSD_SERVICE_CODE", kValue, Text)         \
  X(accessPointName, "OTA_GPRS_ACCESSPOINTNAME", kValue, Text)      \
  X(url, "OTA_URL", 99, Text)                                       \
  X(mmsURL, "OTA_MMSURL", 99, Text)                                 \
  X(bookmarkName, "OTA_BOOKMARK_NAME", kValue, Text)                \
  X(bookmarkURL, "OTA_BOOKMARK_URL", 99, Text)                      \
  X(id, "OTA_ID", kValue, Text)
// The struct BrowserSettings::Read fills from the form in OTABrowserSettingsSubmission, one member
// per row above.
FORM_ROWS(BrowserSettings, BROWSER_SETTINGS_ROWS);

// The first failing check's message; empty when all pass.
std::string CheckBrowserSettings(const BrowserSettings& s) {
  // Checks run in a fixed order and stop at the first failure, so a request missing both
  // OTA_BEARER and OTA_NAME is told only about OTA_BEARER.
  if (s.bearer.empty()) return "OTA_BEARER parameter missing";
  if (!OneOf(s.bearer, {"GSM/CSD", "GPRS", "GSM/SMS", "GSM/USSD", "IS-136/CSD"})) {
    return Refused("Invalid value for OTA_BEARER:  %s", s.bearer);
  }
  if (s.name.empty()) return "OTA_NAME parameter missing";
  // The proxy must be a dotted IP address only for the GSM/CSD and GPRS bearers. For the SMS, USSD
  // and IS-136 bearers any proxy text passes.
  if (OneOf(s.bearer, {"GSM/CSD", "GPRS"}) && !s.proxy.empty() && !IsDottedIPAddress(s.proxy)) {
    return Refused("OTA_PROXY (%s) is not a valid IP address", s.proxy);
  }
  if (!s.pppAuthType.empty() && !OneOf(s.pppAuthType, {"PAP", "CHAP", "MS-CHAP"})) {
    return Refused("Invalid value for OTA_PPP_AUTHTYPE:  %s", s.pppAuthType);
  }
  if (!s.pppLoginType.empty() && !OneOf(s.pppLoginType, {"AUTOMATIC", "MANUAL"})) {
    return Refused("Invalid value for OTA_PPP_LOGINTYPE:  %s", s.pppLoginType);
  }
  if (!s.proxyLoginType.empty() && !OneOf(s.proxyLoginType, {"AUTOMATIC", "MANUAL"})) {
    return Refused("Invalid value for OTA_PROXY_LOGINTYPE:  %s", s.proxyLoginType);
  }
  // atoi returns 0 both for "0" and for text that does not start with digits, so both are refused.
  // "80abc" gives 80 and passes.
  if (!s.port.empty() && std::atoi(s.port.c_str()) == 0) return Refused("Invalid value for OTA_PORT:  %s", s.port);
  if (!s.csdCallType.empty() && !OneOf(s.csdCallType, {"ANALOGUE", "ISDN"})) {
    return Refused("Invalid value for OTA_CSD_CALLTYPE:  %s", s.csdCallType);
  }
  if (!s.csdCallSpeed.empty() &&
      !OneOf(s.csdCallSpeed, {"AUTO", "9600", "14400", "19200", "28800", "38400", "43200", "57600"})) {
    return Refused("Invalid value for OTA_CSD_CALLSPEED:  %s", s.csdCallSpeed);
  }
  // Empty means every check passed.
  return {};
}

std::string BrowserSettingsDocument(const BrowserSettings& s) {
  // BEARER and PORT are written even when empty; the other parameters go through parm and vanish
  // when empty. The caller has set a default port before this runs.
  Document d;
  auto parm = [&](std::string_view name, std::string_view value) { d.Parm(name, value, true); };
  d.Line("<CHARACTERISTIC-LIST>");
  d.Characteristic("ADDRESS", true);
  d.Line("<PARM NAME=\"BEARER\" VALUE=\"" + s.bearer + "\"/>");
  parm("PROXY", s.proxy);
  d.Line("<PARM NAME=\"PORT\" VALUE=\"" + s.port + "\"/>");
  // An AUTOMATIC login type is left out, as is an empty one; any other value is written.
  if (!TextEqualsNoCase(s.pppLoginType, "AUTOMATIC")) parm("PPP_LOGINTYPE", s.pppLoginType);
  parm("PROXY_TYPE", s.proxyType);
  parm("PROXY_AUTHNAME", s.proxyAuthName);
  parm("PROXY_AUTHSECRET", s.proxyAuthSecret);
  // PROXY_LOGINTYPE stays in even when AUTOMATIC if a proxy name or secret is given; parm still
  // drops it when the type itself is empty.
  if (!TextEqualsNoCase(s.proxyLoginType, "AUTOMATIC") || !s.proxyAuthName.empty() || !s.proxyAuthSecret.empty()) {
    parm("PROXY_LOGINTYPE", s.proxyLoginType);
  }
  parm("CSD_DIALSTRING", s.csdDialString);
  parm("CSD_CALLTYPE", s.csdCallType);
  parm("CSD_CALLSPEED", s.csdCallSpeed);
  parm("SMS_SMSC_ADDRESS", s.smscAddress);
  parm("USSD_SERVICE_CODE", s.ussdServiceCode);
  parm("GPRS_ACCESSPOINTNAME", s.accessPointName);
  parm("PPP_AUTHTYPE", s.pppAuthType);
  parm("PPP_AUTHNAME", s.pppAuthName);
  parm("PPP_AUTHSECRET", s.pppAuthSecret);
  parm("ISP_NAME", s.ispName);
  d.Line("</CHARACTERISTIC>");
  // URL and MMSURL are one-line characteristics with their value as an attribute, not PARM
  // children.
  if (!s.url.empty()) d.Line("<CHARACTERISTIC TYPE=\"URL\" VALUE=\"" + s.url + "\"/>");
  if (!s.mmsURL.empty()) d.Line("<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"" + s.mmsURL + "\"/>");
  d.Characteristic("NAME", true);
  parm("NAME", s.name);
  d.Line("</CHARACTERISTIC>");
  // A bookmark needs both a name and a URL, and is skipped when its URL equals the MMS URL, case
  // ignored.
  if (!s.bookmarkName.empty() && !s.bookmarkURL.empty() && !TextEqualsNoCase(s.bookmarkURL, s.mmsURL)) {
    d.Characteristic("BOOKMARK", true);
    parm("NAME", s.bookmarkName);
    parm("URL", s.bookmarkURL);
    d.Line("</CHARACTERISTIC>");
  }
  if (!s.id.empty()) {
    d.Characteristic("ID", true);
    parm("NAME", s.id);
    d.Line("</CHARACTERISTIC>");
  }
  d.Line("</CHARACTERISTIC-LIST>");
  // Moves the text out of d, which is not used afterwards.
  return std::move(d.text());
}

// ---- SyncML settings ------------------------------------------------------------------

struct Login {
  std::string username, password, authScheme;
};

// The authentication schemes as the settings document numbers them.
Login ReadLogin(std::string username, std::string password, std::string authScheme) {
  Login l{std::move(username), std::move(password), std::move(authScheme)};
  // BASIC and DIGEST, in any case, become "1" and "2". Any other scheme, empty included, is kept
  // as given.
  if (TextEqualsNoCase(l.authScheme, "BASIC")) l.authScheme = "1";
  if (TextEqualsNoCase(l.authScheme, "DIGEST")) l.authScheme = "2";
  return l;
}

struct Database {
  std::string uri, ctType, ctVer, name;
  Login login;
};

// The version a content type implies when none is given.
std::string DefaultVersion(std::string_view ctType, std::string_view type2, std::string_view version2,
                           std::string_view type3 = {}, std::string_view version3 = {}) {
  // "text/vcard" with type3 "text/vcard" gives "3.0". The calendar default "text/x-vcalendar" does
  // not equal "text/calendar", so it gives "1.0".
  if (TextEqualsNoCase(ctType, type2)) return std::string(version2);
  if (!type3.empty() && TextEqualsNoCase(ctType, type3)) return std::string(version3);
  return "1.0";
}

// X(member, "Name", maxChars, Rule): a login's three rows, and a database's
// rows with its login, under their parameters' prefix.
#define SYNCML_LOGIN_ROWS(X, m, P)                           \
  X(m##Username, P "_USERNAME", kValue, Text)                \
  X(m##Password, P "_PASSWORD", kValue, Text)                \
  X(m##AuthScheme, P "_AUTHSCHEME", kValue, Text)
// Adjacent string literals join, so prefix OTASYNCML_TASK yields rows such as taskUri from
// "OTASYNCML_TASK_URI", then the three task login rows.
#define SYNCML_DATABASE_ROWS(X, m, P)                        \
  X(m##Uri, P "_URI", 99, Text)                              \
  X(m##CtType, P "_CTTYPE", kValue, Text)                    \
  X(m##CtVer, P "_CTVER", kValue, Text)                      \
  X(m##Name, P "_NAME", kValue, Text)                        \
  SYNCML_LOGIN_ROWS(X, m, P)
#define SYNCML_ROWS(X)                                               \
  X(type, "OTASYNCML_TYPE", kValue, Text)                            \
  X(name, "OTASYNCML_NAME", kValue, Text)                            \
  X(host, "OTASYNCML_HOSTADDR", 149, Text)                           \
  X(port, "OTASYNCML_PORT", 19, Text)                                \
  SYNCML_DATABASE_ROWS(X, contacts, "OTASYNCML_CONTACTS")            \
  SYNCML_DATABASE_ROWS(X, calendar, "OTASYNCML_CALENDAR")            \
  SYNCML_DATABASE_ROWS(X, task, "OTASYNCML_TASK")                    \
  SYNCML_DATABASE_ROWS(X, notes, "OTASYNCML_NOTES")                  \
  SYNCML_LOGIN_ROWS(X, server, "OTASYNCML_SERVER")                   \
  SYNCML_LOGIN_ROWS(X, http, "OTASYNCML_HTTP")                       \
  SYNCML_LOGIN_ROWS(X, obex, "OTASYNCML_OBEX")                       \
  X(conType, "OTASYNCML_CONREF_CONTYPE", kValue, Text)               \
  X(refId, "OTASYNCML_CONREF_REFID", kValue, Text)                   \
  X(conBearer, "OTASYNCML_CONREF_BEARER", kValue, Text)              \
  X(addrType, "OTASYNCML_CONREF_ADDRTYPE", kValue, Text)             \
  X(addr, "OTASYNCML_CONREF_ADDR", kValue, Text)
FORM_ROWS(SyncMLRows, SYNCML_ROWS);

Database ReadDatabase(std::string uri, std::string ctType, std::string ctVer, std::string name, Login login,
                      std::string_view defaultType, std::string_view defaultName) {
  Database db{std::move(uri), std::move(ctType), std::move(ctVer), std::move(name), std::move(login)};
  // Only the content type and name get defaults. An empty URI stays empty and later makes the
  // writers skip the database.
  if (db.ctType.empty()) db.ctType = defaultType;
  if (db.name.empty()) db.name = defaultName;
  return db;
}

// Pastes the member prefix onto the row names: SYNCML_DATABASE(rows, contacts, ...) reads
// rows.contactsUri through rows.contactsAuthScheme.
#define SYNCML_DATABASE(r, m, defaultType, defaultName)                                                   \
  ReadDatabase(r.m##Uri, r.m##CtType, r.m##CtVer, r.m##Name,                                            \
               ReadLogin(r.m##Username, r.m##Password, r.m##AuthScheme), defaultType, defaultName)
#define SYNCML_LOGIN(r, m) ReadLogin(r.m##Username, r.m##Password, r.m##AuthScheme)

void WriteSyncAuth(Document& d, const Login& l, std::string_view level) {
  d.Line("<Auth>");
  // An empty level writes no AuthLevel. Database logins pass none; the server, HTTP and OBEX
  // logins pass 1, 2 and 3.
  if (!level.empty()) d.Element("AuthLevel", level);
  d.Element("AuthScheme", l.authScheme);
  d.Element("Username", l.username);
  // Base64 of an empty password is empty, so Element then writes no Cred.
  d.Element("Cred", EncodeBase64(l.password));
  d.Line("</Auth>");
}

// ---- OMA client provisioning ----------------------------------------------------------

bool OnlyDigitsAndDots(std::string_view text) {
  return text.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Taken by value, so the caller's string is unchanged; only spaces are replaced. "My Net" with '_'
// gives "My_Net".
std::string WithBlanksAs(std::string text, char replacement) {
  for (char& c : text) {
    if (c == ' ') c = replacement;
  }
  return text;
}

// X(member, "Name", maxChars, Rule).
#define IMPS_ROWS(X)                                     \
  X(name, "OTAIMPS_NAME", kValue, Text)                  \
  X(host, "OTAIMPS_HOSTADDR", 149, Text)                 \
  X(user, "OTAIMPS_USERNAME", kValue, Text)              \
  X(password, "OTAIMPS_PASSWORD", kValue, Text)          \
  X(connRef, "OTAIMPS_CONNREF", kValue, Text)
FORM_ROWS(ImpsRows, IMPS_ROWS);

// Three rows per sync resource: prefix OTAOMA_SYNCML_NOTES yields notesUri, notesName and
// notesAccept.
#define OMA_RESOURCE_ROWS(X, m, P)                      \
  X(m##Uri, P "_URI", 99, Text)                         \
  X(m##Name, P "_NAME", kValue, Text)                   \
  X(m##Accept, P "_AACCEPT", 99, Text)
#define OMA_ROWS(X)                                                                     \
  X(bootstrap, "OTAOMA_BOOTSTRAP_NAME", kValue, Text)                                   \
  X(napName, "OTAOMA_NAPDEF_NAME", kValue, Text)                                        \
  X(napId, "OTAOMA_NAPDEF_NAPID", kValue, Text)                                         \
  X(bearer, "OTAOMA_NAPDEF_BEARER", kValue, Text)                                       \
  X(napAddress, "OTAOMA_NAPDEF_NAP-ADDRESS", kValue, Text)                              \
  X(napAddrType, "OTAOMA_NAPDEF_NAP-ADDRTYPE", kValue, Text)                            \
  X(callType, "OTAOMA_NAPDEF_CALLTYPE", kValue, Text)                                   \
  X(linkSpeed, "OTAOMA_NAPDEF_LINKSPEED", kValue, Text)                                 \
  X(authType, "OTAOMA_NAPDEF_NAPAUTHINFO_AUTHTYPE", kValue, Text)                       \
  X(authName, "OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME", kValue, Text)                       \
  X(authSecret, "OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET", kValue, Text)                   \
  X(pxName, "OTAOMA_PXLOGICAL_NAME", kValue, Text)                                      \
  X(proxyId, "OTAOMA_PXLOGICAL_PROXY-ID", kValue, Text)                                 \
  X(startPage, "OTAOMA_PXLOGICAL_STARTPAGE", 99, Text)                                  \
  X(physicalProxyId, "OTAOMA_PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID", kValue, Text)     \
  X(pxAddr, "OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR", kValue, Text)                         \
  X(pxAddrType, "OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDRTYPE", kValue, Text)                 \
  X(portNbr, "OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", kValue, Text)                  \
  X(service, "OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_SERVICE", kValue, Text)                  \
  X(pxAuthType, "OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTHTYPE", kValue, Text)                 \
  X(pxAuthId, "OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID", kValue, Text)                    \
  X(pxAuthPw, "OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW", kValue, Text)                    \
  X(mmsURL, "OTAOMA_MMSCURL", 99, Text)                                                 \
  X(impsHost, "OTAOMA_IMPS_HOSTADDR", 249, Text)                                        \
  X(impsUser, "OTAOMA_IMPS_USERNAME", kValue, Text)                                     \
  X(impsPassword, "OTAOMA_IMPS_PASSWORD", kValue, Text)                                 \
  X(syncHost, "OTAOMA_SYNCML_HOSTADDR", 249, Text)                                      \
  X(syncName, "OTAOMA_SYNCML_AAUTHNAME", kValue, Text)                                  \
  X(syncSecret, "OTAOMA_SYNCML_AAUTHSECRET", kValue, Text)                              \
  OMA_RESOURCE_ROWS(X, contacts, "OTAOMA_SYNCML_CONTACTS")                              \
  OMA_RESOURCE_ROWS(X, calendar, "OTAOMA_SYNCML_CALENDAR")                              \
  OMA_RESOURCE_ROWS(X, notes, "OTAOMA_SYNCML_NOTES")                                    \
  X(emailAppId, "OTAOMA_EMAIL_APPID", 19, Text)                                         \
  X(emailName, "OTAOMA_EMAIL_AAUTHNAME", kValue, Text)                                  \
  X(emailSecret, "OTAOMA_EMAIL_AAUTHSECRET", kValue, Text)                              \
  X(from, "OTAOMA_EMAIL_FROM", 99, Text)                                                \
  X(displayName, "OTAOMA_EMAIL_DISPLAY_NAME", 99, Text)                                 \
  X(inAddr, "OTAOMA_EMAIL_INADDR", 99, Text)                                            \
  X(inPort, "OTAOMA_EMAIL_INADDR_PORTNBR", 19, Text)                                    \
  X(outAddr, "OTAOMA_EMAIL_OUTADDR", 99, Text)                                          \
  X(outPort, "OTAOMA_EMAIL_OUTADDR_PORTNBR", 19, Text)                                  \
  X(startTLS, "OTAOMA_EMAIL_STARTTLS", 19, YesNo)                                       \
  X(smtpAuth, "OTAOMA_EMAIL_SMTPAUTH", 19, YesNo)                                       \
  X(inEncrypt, "OTAOMA_EMAIL_INADDR_ENCRYPT", kValue, Text)                             \
  X(outEncrypt, "OTAOMA_EMAIL_OUTADDR_ENCRYPT", kValue, Text)                           \
  X(inAuth, "OTAOMA_EMAIL_INADDR_AUTH", kValue, Text)                                   \
  X(outAuth, "OTAOMA_EMAIL_OUTADDR_AUTH", kValue, Text)
FORM_ROWS(OmaRows, OMA_ROWS);

}  // namespace

void OTABrowserSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  // Read, check, fill defaults, then build and push. A failed check answers with its message and
  // pushes nothing.
  BrowserSettings s = BrowserSettings::Read(context.form());
  if (const std::string message = CheckBrowserSettings(s); !message.empty()) {
    SendInvalidParameter(context, message);
    return;
  }
  // Defaults come only after the checks, so CheckBrowserSettings sees the port as sent; an empty
  // port becomes 9201 here.
  if (s.port.empty()) s.port = "9201";
  if (s.ispName.empty()) s.ispName = s.name;
  // A URL that differs from the MMS URL also becomes a bookmark, named after the settings unless a
  // name is given. BrowserSettingsDocument then writes it because both name and URL are set.
  if (!s.url.empty() && !TextEqualsNoCase(s.url, s.mmsURL)) {
    if (s.bookmarkName.empty()) s.bookmarkName = s.name;
    if (s.bookmarkURL.empty()) s.bookmarkURL = s.url;
  }
  // Only document and kind are set; the other job fields keep what OTAGeneratedJob gives them.
  OTAGeneratedJob job;
  job.document = BrowserSettingsDocument(s);
  job.kind = OTADocument::Browser;
  PushGeneratedSettings(context, parameters, job);
}

void OTASyncMLSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  const SyncMLRows rows = SyncMLRows::Read(context.form());
  // Any type other than OMA (case ignored), an empty one included, produces the SyncSettings
  // document.
  const bool oma = TextEqualsNoCase(rows.type, "OMA");
  std::string name = rows.name;
  std::string host = rows.host;
  const std::string& port = rows.port;
  Database contacts = SYNCML_DATABASE(rows, contacts, "text/x-vcard", "Contacts");
  Database calendar = SYNCML_DATABASE(rows, calendar, "text/x-vcalendar", "Calendar");
  Database task = SYNCML_DATABASE(rows, task, "text/x-vcalendar", "Task");
  Database notes = SYNCML_DATABASE(rows, notes, "text/plain", "Notes");
  const Login server = SYNCML_LOGIN(rows, server);
  const Login http = SYNCML_LOGIN(rows, http);
  const Login obex = SYNCML_LOGIN(rows, obex);
  const std::string &conType = rows.conType, &refId = rows.refId, &conBearer = rows.conBearer,
                    &addrType = rows.addrType, &addr = rows.addr;

  if (host.empty()) {
    SendInvalidParameter(context, "OTASYNCML_HOSTADDR parameter required");
    return;
  }
  // At least one of the contacts or calendar URIs is required; task and notes alone are not
  // enough.
  if (contacts.uri.empty() && calendar.uri.empty()) {
    SendInvalidParameter(context, "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required");
    return;
  }
  if (name.empty()) name = "SyncML Settings";
  if (!TextStartsWithNoCase(host, "http://") && !TextStartsWithNoCase(host, "https://")) {
    host = ("http://" + host).substr(0, 149);
  }
  // Contacts get 2.1 for text/x-vcard and 3.0 for text/vcard; calendar and task get 2.0 for
  // text/calendar; other types and notes get 1.0.
  if (contacts.ctVer.empty()) contacts.ctVer = DefaultVersion(contacts.ctType, "text/x-vcard", "2.1", "text/vcard", "3.0");
  if (calendar.ctVer.empty()) calendar.ctVer = DefaultVersion(calendar.ctType, "text/calendar", "2.0");
  if (task.ctVer.empty()) task.ctVer = DefaultVersion(task.ctType, "text/calendar", "2.0");
  if (notes.ctVer.empty()) notes.ctVer = "1.0";
  if (!task.uri.empty() && !ContainsNoCase(task.uri, "?TODO")) task.uri += "?TODO";

  Document d;
  OTAGeneratedJob job;
  job.logKind = "WAPOTASyncML";
  job.invalidFormatTitle = "Invalid Format for OTA SyncML File";
  // Unlike the browser job, this one sets its log kind, format-error title and secured flag.
  job.secured = true;
  // The OMA form uses only contacts and calendar, the server login, and the reference ID as
  // TO-NAPID. The port, task, notes, HTTP and OBEX rows and the other connection rows are not
  // written there.
  if (oma) {
    d.Line("<wap-provisioningdoc>");
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "w5");
    d.Parm("TO-NAPID", refId);
    d.Parm("NAME", name);
    d.Parm("ADDR", host);
    // Databases without a URI are skipped, so at most two RESOURCE blocks appear.
    for (const Database* db : {&contacts, &calendar}) {
      if (db->uri.empty()) continue;
      d.Characteristic("RESOURCE");
      d.Parm("URI", db->uri);
      d.Parm("NAME", db->name);
      d.Parm("AACCEPT", db->ctType);
      d.Line("</characteristic>");
    }
    // The APPAUTH block depends only on the user name; an empty password is then left out by Parm.
    if (!server.username.empty()) {
      d.Characteristic("APPAUTH");
      d.Parm("AAUTHNAME", server.username);
      d.Parm("AAUTHSECRET", server.password);
      d.Line("</characteristic>");
    }
    // Closes the APPLICATION characteristic opened above, then the document.
    d.Lines({"</characteristic>", "</wap-provisioningdoc>"});
    job.kind = OTADocument::OMA;
  } else {
    d.Lines({"<SyncSettings>", "<Version>1.0</Version>"});
    d.Element("HostAddr", host);
    d.Element("Port", port);
    // Each database with a URI becomes a RemoteDB, with its own Auth only when it has a user name.
    for (const Database* db : {&contacts, &calendar, &task, &notes}) {
      if (db->uri.empty()) continue;
      d.Line("<RemoteDB>");
      d.Element("CTType", db->ctType);
      d.Element("CTVer", db->ctVer);
      d.Element("URI", db->uri);
      d.Element("Name", db->name);
      if (!db->login.username.empty()) WriteSyncAuth(d, db->login, {});
      d.Line("</RemoteDB>");
    }
    d.Element("Name", name);
    if (!server.username.empty()) WriteSyncAuth(d, server, "1");
    if (!http.username.empty()) WriteSyncAuth(d, http, "2");
    if (!obex.username.empty()) WriteSyncAuth(d, obex, "3");
    // ConRef appears when any one of its five rows is set; Element leaves out the empty ones.
    if (!conType.empty() || !refId.empty() || !conBearer.empty() || !addrType.empty() || !addr.empty()) {
      d.Line("<ConRef>");
      d.Element("ConType", conType);
      d.Element("RefID", refId);
      d.Element("Bearer", conBearer);
      d.Element("AddrType", addrType);
      d.Element("Addr", addr);
      d.Line("</ConRef>");
    }
    d.Line("</SyncSettings>");
    job.kind = OTADocument::SyncSettings;
  }
  job.document = std::move(d.text());
  PushGeneratedSettings(context, parameters, job);
}

void OTAIMPSSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  const ImpsRows rows = ImpsRows::Read(context.form());
  std::string name = rows.name;
  const std::string &host = rows.host, &user = rows.user, &password = rows.password, &connRef = rows.connRef;
  // Only the host is required; the name defaults to "IM Settings".
  if (host.empty()) {
    SendInvalidParameter(context, "OTAIMPS_HOSTADDR parameter required");
    return;
  }
  if (name.empty()) name = "IM Settings";
  Document d;
  d.Lines({"<WVSettings>", "<WVOTAVersion>1.0</WVOTAVersion>", "<WVCommon>"});
  // Written directly, not through Element, because after the default above the name is never
  // empty.
  d.Line("<WVSettingsName>" + name + "</WVSettingsName>");
  d.Element("WVRefName", connRef);
  d.Lines({"<WVSupportedVersion>1.0</WVSupportedVersion>", "<WVSupportedVersion>1.1</WVSupportedVersion>"});
  // User ID and password are written only with a user; a password alone is dropped.
  if (!user.empty()) {
    d.Element("WVUserID", user);
    d.Element("WVPassword", password);
  }
  d.Lines({"<WVPreferredProtocol/>", "</WVCommon>", "<WVHTTP>"});
  d.Element("WVSAPURI", host);
  d.Lines({"<WVSAPFourWaySupported>T</WVSAPFourWaySupported>", "</WVHTTP>", "</WVSettings>"});
  OTAGeneratedJob job;
  job.document = std::move(d.text());
  job.kind = OTADocument::WV;
  job.logKind = "WAPOTAIMPS";
  job.invalidFormatTitle = "Invalid Format for OTA IMPS File";
  job.secured = true;
  PushGeneratedSettings(context, parameters, job);
}

void OTAOMASettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  OmaRows r = OmaRows::Read(context.form());
  const std::string &bootstrap = r.bootstrap, &bearer = r.bearer, &napAddress = r.napAddress,
                    &callType = r.callType, &linkSpeed = r.linkSpeed, &authName = r.authName,
                    &authSecret = r.authSecret, &startPage = r.startPage, &pxAuthId = r.pxAuthId,
                    &pxAuthPw = r.pxAuthPw, &mmsURL = r.mmsURL, &impsHost = r.impsHost, &impsUser = r.impsUser,
                    &impsPassword = r.impsPassword, &syncHost = r.syncHost, &syncName = r.syncName,
                    &syncSecret = r.syncSecret, &emailName = r.emailName, &emailSecret = r.emailSecret,
                    &from = r.from, &displayName = r.displayName, &inAddr = r.inAddr, &inPort = r.inPort,
                    &outPort = r.outPort, &inAuth = r.inAuth;
  // Non-const because the defaults below write into them; the references above are only read.
  std::string &napName = r.napName, &napId = r.napId, &napAddrType = r.napAddrType, &authType = r.authType,
              &pxName = r.pxName, &proxyId = r.proxyId, &physicalProxyId = r.physicalProxyId, &pxAddr = r.pxAddr,
              &pxAddrType = r.pxAddrType, &portNbr = r.portNbr, &service = r.service, &pxAuthType = r.pxAuthType,
              &outAddr = r.outAddr, &inEncrypt = r.inEncrypt, &outEncrypt = r.outEncrypt, &outAuth = r.outAuth;
  struct Resource {
    std::string uri, name, accept;
  };
  // Copies, so filling in accept defaults does not change r.
  Resource resources[] = {
      {r.contactsUri, r.contactsName, r.contactsAccept},
      {r.calendarUri, r.calendarName, r.calendarAccept},
      {r.notesUri, r.notesName, r.notesAccept},
  };
  const char* const acceptDefaults[] = {"text/x-vcard", "text/x-vcalendar", "text/plain"};
  const std::string& emailAppIdText = r.emailAppId;
  // strtoul gives 0 for empty or non-numeric text, which keeps the e-mail applications out below;
  // "110" gives 110.
  const unsigned emailAppId = static_cast<unsigned>(std::strtoul(emailAppIdText.c_str(), nullptr, 10));
  const bool startTLS = r.startTLS;
  const bool smtpAuth = r.smtpAuth;

  // Defaults, in this order: later ones build on earlier ones.
  if (startTLS && inEncrypt.empty()) inEncrypt = "STARTTLS";
  if (startTLS && outEncrypt.empty()) outEncrypt = "STARTTLS";
  if (smtpAuth && outAuth.empty()) outAuth = "LOGIN";
  // The NAP name falls back to the bootstrap name, then to the proxy name. The proxy name then
  // falls back to that result, so giving either one names both.
  if (napName.empty()) napName = !bootstrap.empty() ? bootstrap : pxName;
  if (pxName.empty()) pxName = napName;
  // A derived NAP ID has spaces replaced: "My Net" gives "My_Net_NAPID".
  if (napId.empty() && !napName.empty()) napId = WithBlanksAs(napName, '_') + "_NAPID";
  if (napAddress.empty()) napId = "INTERNET";
  if (pxAddrType.empty() && !pxAddr.empty()) pxAddrType = OnlyDigitsAndDots(pxAddr) ? "IPV4" : "ALPHA";
  if (napAddrType.empty() && TextEqualsNoCase(bearer, "GSM-GPRS")) napAddrType = "APN";
  if (napAddrType.empty() && TextEqualsNoCase(bearer, "GSM-CSD")) napAddrType = "E164";
  // "(blank)", any case, forces the address type to ALPHA, is written as an empty PXADDR, and
  // clears ports 9200 to 9203 together with their service.
  const bool blankProxy = TextEqualsNoCase(pxAddr, "(blank)");
  if (blankProxy) {
    pxAddrType = "ALPHA";
    if (OneOf(portNbr, {"9200", "9201", "9202", "9203"})) {
      portNbr.clear();
      service.clear();
    }
  }
  // A service is derived only from these four port numbers; any other port gets none.
  if (service.empty()) {
    if (portNbr == "9200") service = "CL-WSP";
    if (portNbr == "9201") service = "CO-WSP";
    if (portNbr == "9202") service = "CL-SEC-WSP";
    if (portNbr == "9203") service = "CO-SEC-WSP";
  }
  // The physical proxy's TO-NAPID is written from this copy.
  const std::string toNapId = napId;
  // Proxy IDs derive from the NAP name: "Net" gives "Net_Proxy" and "Net_PhProxy". Without a name
  // they stay empty.
  if (proxyId.empty() && !napName.empty()) proxyId = napName + "_Proxy";
  if (physicalProxyId.empty() && !napName.empty()) physicalProxyId = napName + "_PhProxy";
  if (authType.empty()) authType = "PAP";
  if (pxAuthType.empty()) pxAuthType = "HTTP-BASIC";
  // The outgoing mail server defaults to the incoming one.
  if (outAddr.empty()) outAddr = inAddr;
  // Resources are in contacts, calendar, notes order, matching acceptDefaults index by index.
  for (size_t i = 0; i < std::size(resources); ++i) {
    if (resources[i].accept.empty()) resources[i].accept = acceptDefaults[i];
  }

  Document d;
  d.Line("<wap-provisioningdoc>");
  // BOOTSTRAP names a proxy only when both the NAP and the proxy are written below.
  if (!bootstrap.empty()) {
    d.Characteristic("BOOTSTRAP");
    d.Parm("NAME", bootstrap);
    if (!napAddress.empty() && !pxAddr.empty()) d.Parm("PROXY-ID", proxyId);
    d.Line("</characteristic>");
  }
  // NAPDEF and the proxy appear only with a NAP address. Without one, proxyId and pxAddr are
  // cleared, so every application below links to the NAP ID instead.
  if (!napAddress.empty()) {
    d.Characteristic("NAPDEF");
    d.Parm("NAME", napName);
    d.Parm("NAPID", napId);
    d.Parm("BEARER", bearer);
    d.Parm("NAP-ADDRESS", napAddress);
    d.Parm("NAP-ADDRTYPE", napAddrType);
    d.Parm("CALLTYPE", callType);
    d.Parm("LINKSPEED", linkSpeed);
    // With no proxy, or the "(blank)" one, the NAP gets the valueless INTERNET parm.
    if (pxAddr.empty() || blankProxy) d.Line("<parm name=\"INTERNET\"/>");
    if (!authName.empty() || !authSecret.empty()) {
      d.Characteristic("NAPAUTHINFO");
      d.Parm("AUTHTYPE", authType);
      d.Parm("AUTHNAME", authName);
      d.Parm("AUTHSECRET", authSecret);
      d.Line("</characteristic>");
    }
    d.Line("</characteristic>");
    if (!pxAddr.empty()) {
      d.Characteristic("PXLOGICAL");
      d.Parm("NAME", pxName);
      d.Parm("PROXY-ID", proxyId);
      d.Parm("STARTPAGE", startPage);
      if (!pxAuthId.empty() || !pxAuthPw.empty()) {
        d.Characteristic("PXAUTHINFO");
        d.Parm("PXAUTH-TYPE", pxAuthType);
        d.Parm("PXAUTH-ID", pxAuthId);
        d.Parm("PXAUTH-PW", pxAuthPw);
        d.Line("</characteristic>");
      }
      d.Characteristic("PXPHYSICAL");
      d.Parm("PHYSICAL-PROXY-ID", physicalProxyId);
      // Written even when empty, so a "(blank)" proxy keeps PXADDR with an empty value.
      d.Line("<parm name=\"PXADDR\" value=\"" + (blankProxy ? std::string() : pxAddr) + "\"/>");
      d.Parm("PXADDRTYPE", pxAddrType);
      d.Parm("TO-NAPID", toNapId);
      if (!portNbr.empty() || !service.empty()) {
        d.Characteristic("PORT");
        d.Parm("PORTNBR", portNbr);
        d.Parm("SERVICE", service);
        d.Line("</characteristic>");
      }
      // Closes PXPHYSICAL, then PXLOGICAL.
      d.Lines({"</characteristic>", "</characteristic>"});
    }
  } else {
    proxyId.clear();
    pxAddr.clear();
  }
  // Applications point at the proxy when one was written, otherwise at the NAP ID.
  auto link = [&] {
    if (!pxAddr.empty() && !proxyId.empty()) {
      d.Parm("TO-PROXY", proxyId);
    } else {
      d.Parm("TO-NAPID", napId);
    }
  };
  // Each application appears only when its address is set: w2 for the start page, w4 for the MMS
  // URL, wA for IMPS, w5 for sync.
  if (!startPage.empty()) {
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "w2");
    d.Parm("NAME", bootstrap);
    link();
    d.Characteristic("RESOURCE");
    d.Parm("NAME", bootstrap);
    d.Parm("URI", startPage);
    // The two closing tags end RESOURCE, then APPLICATION.
    d.Lines({"<parm name=\"STARTPAGE\"/>", "</characteristic>", "</characteristic>"});
  }
  if (!mmsURL.empty()) {
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "w4");
    d.Parm("NAME", bootstrap);
    link();
    d.Parm("ADDR", mmsURL);
    d.Line("</characteristic>");
  }
  if (!impsHost.empty()) {
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "wA");
    link();
    d.Parm("NAME", bootstrap);
    d.Parm("ADDR", impsHost);
    if (!impsUser.empty()) {
      d.Characteristic("APPAUTH");
      d.Parm("AAUTHLEVEL", "APPSRV");
      d.Parm("AAUTHNAME", impsUser);
      d.Parm("AAUTHSECRET", impsPassword);
      d.Line("</characteristic>");
    }
    d.Line("</characteristic>");
  }
  if (!syncHost.empty()) {
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "w5");
    link();
    d.Parm("NAME", bootstrap);
    d.Parm("ADDR", syncHost);
    // This r shadows the OmaRows r; only resources with a URI are written.
    for (const Resource& r : resources) {
      if (r.uri.empty()) continue;
      d.Characteristic("RESOURCE");
      d.Parm("URI", r.uri);
      d.Parm("NAME", r.name);
      d.Parm("AACCEPT", r.accept);
      d.Line("</characteristic>");
    }
    if (!syncName.empty()) {
      d.Characteristic("APPAUTH");
      d.Parm("AAUTHNAME", syncName);
      d.Parm("AAUTHSECRET", syncSecret);
      d.Line("</characteristic>");
    }
    d.Line("</characteristic>");
  }
  // E-mail needs a non-zero application ID, a login name, a sender and an incoming server. Two
  // applications then follow: the outgoing one with APPID 25 and the incoming one with the given
  // ID.
  if (emailAppId != 0 && !emailName.empty() && !from.empty() && !inAddr.empty()) {
    // The provider is the bootstrap name, else the sender address.
    const std::string provider = !bootstrap.empty() ? bootstrap : from;
    auto head = [&](const std::string& appId) {
      d.Characteristic("APPLICATION");
      d.Parm("APPID", appId);
      d.Parm("PROVIDER-ID", provider);
      d.Parm("NAME", from);
      d.Parm("TO-NAPID", napId);
    };
    auto login = [&](std::string_view authKind) {
      d.Characteristic("APPAUTH");
      d.Parm("AAUTHTYPE", authKind);
      d.Parm("AAUTHNAME", emailName);
      d.Parm("AAUTHSECRET", emailSecret);
      d.Line("</characteristic>");
    };
    head("25");
    d.Parm("DISPLAY-NAME", displayName);
    d.Parm("FROM", from);
    d.Characteristic("APPADDR");
    d.Parm("ADDR", outAddr);
    d.Characteristic("PORT");
    const unsigned out = static_cast<unsigned>(std::strtoul(outPort.c_str(), nullptr, 10));
    // An unset or zero outgoing port becomes 25.
    d.Parm("PORTNBR", std::to_string(out != 0 ? out : 25u));
    // STARTTLS is tested first; only a yes-like value selects service 465.
    if (TextEqualsNoCase(outEncrypt, "STARTTLS")) {
      d.Parm("SERVICE", "STARTTLS");
    } else if (IsYes(outEncrypt)) {
      d.Parm("SERVICE", "465");
    }
    d.Lines({"</characteristic>", "</characteristic>"});
    // The outgoing login appears only with an auth type, which smtpAuth defaulted to LOGIN above.
    if (!outAuth.empty()) login(outAuth);
    d.Line("</characteristic>");

    head(std::to_string(emailAppId));
    d.Characteristic("APPADDR");
    d.Parm("ADDR", inAddr);
    d.Characteristic("PORT");
    const unsigned in = static_cast<unsigned>(std::strtoul(inPort.c_str(), nullptr, 10));
    // An unset incoming port takes the application ID as its number: ID 110 gives port 110.
    d.Parm("PORTNBR", std::to_string(in != 0 ? in : emailAppId));
    if (TextEqualsNoCase(inEncrypt, "STARTTLS")) {
      d.Parm("SERVICE", "STARTTLS");
    } else if (IsYes(inEncrypt) && emailAppIdText == "110") {
      d.Parm("SERVICE", "995");
    } else if (IsYes(inEncrypt) && emailAppIdText == "143") {
      d.Parm("SERVICE", "993");
    }
    d.Lines({"</characteristic>", "</characteristic>"});
    // The incoming login is always written; an empty inAuth only leaves out AAUTHTYPE.
    login(inAuth);
    d.Line("</characteristic>");
  }
  d.Line("</wap-provisioningdoc>");

  OTAGeneratedJob job;
  job.document = std::move(d.text());
  job.kind = OTADocument::OMA;
  job.logKind = "OTAOMA";
  job.invalidFormatTitle = "Invalid Format for OTA OMA File";
  job.secured = true;
  PushGeneratedSettings(context, parameters, job);
}
