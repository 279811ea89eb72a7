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
#include "shared/http/http_parameters.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kValueSize = 50;

class Params {
 public:
  explicit Params(const WebRequestContext& context) : context_(context) {}
  // The value, at most size - 1 characters.
  std::string operator()(std::string_view name, size_t size = kValueSize) const {
    std::string value;
    (void)GetRequestParameter(*context_.request, name, value, size);
    return value;
  }

 private:
  const WebRequestContext& context_;
};

// A document written line by line, each line ended by CR LF.
class Document {
 public:
  void Line(std::string_view text) {
    text_ += text;
    text_ += "\r\n";
  }
  void Lines(std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) Line(l);
  }
  // <tag>value</tag>, only for a value.
  void Element(std::string_view tag, std::string_view value) {
    if (!value.empty()) Line("<" + std::string(tag) + ">" + std::string(value) + "</" + std::string(tag) + ">");
  }
  // <PARM NAME="name" VALUE="value"/> (or the lower-case form), only for a value.
  void Parm(std::string_view name, std::string_view value, bool upper = false) {
    if (value.empty()) return;
    Line(std::string(upper ? "<PARM NAME=\"" : "<parm name=\"") + std::string(name) +
         (upper ? "\" VALUE=\"" : "\" value=\"") + std::string(value) + "\"/>");
  }
  void Characteristic(std::string_view type, bool upper = false) {
    Line(std::string(upper ? "<CHARACTERISTIC TYPE=\"" : "<characteristic type=\"") + std::string(type) + "\">");
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (TextEqualsNoCase(value, a)) return true;
  }
  return false;
}

// The check's message with the refused value, escaped for the page.
std::string Refused(std::string_view format, std::string_view value) {
  std::string message(format);
  ReplaceAllXMLEscaped(message, "%s", value);
  return message;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (TextEqualsNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// ---- Browser settings -----------------------------------------------------------------

struct BrowserSettings {
  std::string bearer, name, proxy, port, pppAuthType, pppAuthName, pppAuthSecret, pppLoginType, proxyType,
      proxyAuthName, proxyAuthSecret, proxyLoginType, csdDialString, csdCallType, csdCallSpeed, ispName,
      smscAddress, ussdServiceCode, accessPointName, url, mmsURL, bookmarkName, bookmarkURL, id;
};

// The first failing check's message; empty when all pass.
std::string CheckBrowserSettings(const BrowserSettings& s) {
  if (s.bearer.empty()) return "OTA_BEARER parameter missing";
  if (!OneOf(s.bearer, {"GSM/CSD", "GPRS", "GSM/SMS", "GSM/USSD", "IS-136/CSD"})) {
    return Refused("Invalid value for OTA_BEARER:  %s", s.bearer);
  }
  if (s.name.empty()) return "OTA_NAME parameter missing";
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
  if (!s.port.empty() && std::atoi(s.port.c_str()) == 0) return Refused("Invalid value for OTA_PORT:  %s", s.port);
  if (!s.csdCallType.empty() && !OneOf(s.csdCallType, {"ANALOGUE", "ISDN"})) {
    return Refused("Invalid value for OTA_CSD_CALLTYPE:  %s", s.csdCallType);
  }
  if (!s.csdCallSpeed.empty() &&
      !OneOf(s.csdCallSpeed, {"AUTO", "9600", "14400", "19200", "28800", "38400", "43200", "57600"})) {
    return Refused("Invalid value for OTA_CSD_CALLSPEED:  %s", s.csdCallSpeed);
  }
  return {};
}

std::string BrowserSettingsDocument(const BrowserSettings& s) {
  Document d;
  auto parm = [&](std::string_view name, std::string_view value) { d.Parm(name, value, true); };
  d.Line("<CHARACTERISTIC-LIST>");
  d.Characteristic("ADDRESS", true);
  d.Line("<PARM NAME=\"BEARER\" VALUE=\"" + s.bearer + "\"/>");
  parm("PROXY", s.proxy);
  d.Line("<PARM NAME=\"PORT\" VALUE=\"" + s.port + "\"/>");
  if (!TextEqualsNoCase(s.pppLoginType, "AUTOMATIC")) parm("PPP_LOGINTYPE", s.pppLoginType);
  parm("PROXY_TYPE", s.proxyType);
  parm("PROXY_AUTHNAME", s.proxyAuthName);
  parm("PROXY_AUTHSECRET", s.proxyAuthSecret);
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
  if (!s.url.empty()) d.Line("<CHARACTERISTIC TYPE=\"URL\" VALUE=\"" + s.url + "\"/>");
  if (!s.mmsURL.empty()) d.Line("<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"" + s.mmsURL + "\"/>");
  d.Characteristic("NAME", true);
  parm("NAME", s.name);
  d.Line("</CHARACTERISTIC>");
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
  return std::move(d.text());
}

// ---- SyncML settings ------------------------------------------------------------------

struct Login {
  std::string username, password, authScheme;
};

Login ReadLogin(const Params& param, const std::string& prefix) {
  Login l{param(prefix + "_USERNAME"), param(prefix + "_PASSWORD"), param(prefix + "_AUTHSCHEME")};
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
  if (TextEqualsNoCase(ctType, type2)) return std::string(version2);
  if (!type3.empty() && TextEqualsNoCase(ctType, type3)) return std::string(version3);
  return "1.0";
}

Database ReadDatabase(const Params& param, const std::string& which, std::string_view defaultType,
                      std::string_view defaultName) {
  const std::string prefix = "OTASYNCML_" + which;
  Database db{param(prefix + "_URI", 100), param(prefix + "_CTTYPE"), param(prefix + "_CTVER"), param(prefix + "_NAME"),
              ReadLogin(param, prefix)};
  if (db.ctType.empty()) db.ctType = defaultType;
  if (db.name.empty()) db.name = defaultName;
  return db;
}

void WriteSyncAuth(Document& d, const Login& l, std::string_view level) {
  d.Line("<Auth>");
  if (!level.empty()) d.Element("AuthLevel", level);
  d.Element("AuthScheme", l.authScheme);
  d.Element("Username", l.username);
  d.Element("Cred", EncodeBase64(l.password));
  d.Line("</Auth>");
}

// ---- OMA client provisioning ----------------------------------------------------------

bool OnlyDigitsAndDots(std::string_view text) {
  return text.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string WithBlanksAs(std::string text, char replacement) {
  for (char& c : text) {
    if (c == ' ') c = replacement;
  }
  return text;
}

}  // namespace

void OTABrowserSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  const Params param(context);
  BrowserSettings s{param("OTA_BEARER"),
                    param("OTA_NAME"),
                    param("OTA_PROXY"),
                    param("OTA_PORT"),
                    param("OTA_PPP_AUTHTYPE"),
                    param("OTA_PPP_AUTHNAME"),
                    param("OTA_PPP_AUTHSECRET"),
                    param("OTA_PPP_LOGINTYPE"),
                    param("OTA_PROXY_TYPE"),
                    param("OTA_PROXY_AUTHNAME"),
                    param("OTA_PROXY_AUTHSECRET"),
                    param("OTA_PROXY_LOGINTYPE"),
                    param("OTA_CSD_DIALSTRING"),
                    param("OTA_CSD_CALLTYPE"),
                    param("OTA_CSD_CALLSPEED"),
                    param("OTA_ISP_NAME"),
                    param("OTA_SMS_SMSC_ADDRESS"),
                    param("OTA_USSD_SERVICE_CODE"),
                    param("OTA_GPRS_ACCESSPOINTNAME"),
                    param("OTA_URL", 100),
                    param("OTA_MMSURL", 100),
                    param("OTA_BOOKMARK_NAME"),
                    param("OTA_BOOKMARK_URL", 100),
                    param("OTA_ID")};
  if (const std::string message = CheckBrowserSettings(s); !message.empty()) {
    SendInvalidParameter(context, message);
    return;
  }
  if (s.port.empty()) s.port = "9201";
  if (s.ispName.empty()) s.ispName = s.name;
  if (!s.url.empty() && !TextEqualsNoCase(s.url, s.mmsURL)) {
    if (s.bookmarkName.empty()) s.bookmarkName = s.name;
    if (s.bookmarkURL.empty()) s.bookmarkURL = s.url;
  }
  OTAGeneratedJob job;
  job.document = BrowserSettingsDocument(s);
  job.kind = OTADocument::Browser;
  PushGeneratedSettings(context, parameters, job);
}

void OTASyncMLSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  const Params param(context);
  const bool oma = TextEqualsNoCase(param("OTASYNCML_TYPE"), "OMA");
  std::string name = param("OTASYNCML_NAME");
  std::string host = param("OTASYNCML_HOSTADDR", 150);
  const std::string port = param("OTASYNCML_PORT", 20);
  Database contacts = ReadDatabase(param, "CONTACTS", "text/x-vcard", "Contacts");
  Database calendar = ReadDatabase(param, "CALENDAR", "text/x-vcalendar", "Calendar");
  Database task = ReadDatabase(param, "TASK", "text/x-vcalendar", "Task");
  Database notes = ReadDatabase(param, "NOTES", "text/plain", "Notes");
  const Login server = ReadLogin(param, "OTASYNCML_SERVER");
  const Login http = ReadLogin(param, "OTASYNCML_HTTP");
  const Login obex = ReadLogin(param, "OTASYNCML_OBEX");
  const std::string conType = param("OTASYNCML_CONREF_CONTYPE"), refId = param("OTASYNCML_CONREF_REFID"),
                    conBearer = param("OTASYNCML_CONREF_BEARER"), addrType = param("OTASYNCML_CONREF_ADDRTYPE"),
                    addr = param("OTASYNCML_CONREF_ADDR");

  if (host.empty()) {
    SendInvalidParameter(context, "OTASYNCML_HOSTADDR parameter required");
    return;
  }
  if (contacts.uri.empty() && calendar.uri.empty()) {
    SendInvalidParameter(context, "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required");
    return;
  }
  if (name.empty()) name = "SyncML Settings";
  if (!TextStartsWithNoCase(host, "http://") && !TextStartsWithNoCase(host, "https://")) {
    host = ("http://" + host).substr(0, 149);
  }
  if (contacts.ctVer.empty()) contacts.ctVer = DefaultVersion(contacts.ctType, "text/x-vcard", "2.1", "text/vcard", "3.0");
  if (calendar.ctVer.empty()) calendar.ctVer = DefaultVersion(calendar.ctType, "text/calendar", "2.0");
  if (task.ctVer.empty()) task.ctVer = DefaultVersion(task.ctType, "text/calendar", "2.0");
  if (notes.ctVer.empty()) notes.ctVer = "1.0";
  if (!task.uri.empty() && !ContainsNoCase(task.uri, "?TODO")) task.uri += "?TODO";

  Document d;
  OTAGeneratedJob job;
  job.logKind = "WAPOTASyncML";
  job.invalidFormatTitle = "Invalid Format for OTA SyncML File";
  job.secured = true;
  if (oma) {
    d.Line("<wap-provisioningdoc>");
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "w5");
    d.Parm("TO-NAPID", refId);
    d.Parm("NAME", name);
    d.Parm("ADDR", host);
    for (const Database* db : {&contacts, &calendar}) {
      if (db->uri.empty()) continue;
      d.Characteristic("RESOURCE");
      d.Parm("URI", db->uri);
      d.Parm("NAME", db->name);
      d.Parm("AACCEPT", db->ctType);
      d.Line("</characteristic>");
    }
    if (!server.username.empty()) {
      d.Characteristic("APPAUTH");
      d.Parm("AAUTHNAME", server.username);
      d.Parm("AAUTHSECRET", server.password);
      d.Line("</characteristic>");
    }
    d.Lines({"</characteristic>", "</wap-provisioningdoc>"});
    job.kind = OTADocument::OMA;
  } else {
    d.Lines({"<SyncSettings>", "<Version>1.0</Version>"});
    d.Element("HostAddr", host);
    d.Element("Port", port);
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
  const Params param(context);
  std::string name = param("OTAIMPS_NAME");
  const std::string host = param("OTAIMPS_HOSTADDR", 150);
  const std::string user = param("OTAIMPS_USERNAME");
  const std::string password = param("OTAIMPS_PASSWORD");
  const std::string connRef = param("OTAIMPS_CONNREF");
  if (host.empty()) {
    SendInvalidParameter(context, "OTAIMPS_HOSTADDR parameter required");
    return;
  }
  if (name.empty()) name = "IM Settings";
  Document d;
  d.Lines({"<WVSettings>", "<WVOTAVersion>1.0</WVOTAVersion>", "<WVCommon>"});
  d.Line("<WVSettingsName>" + name + "</WVSettingsName>");
  d.Element("WVRefName", connRef);
  d.Lines({"<WVSupportedVersion>1.0</WVSupportedVersion>", "<WVSupportedVersion>1.1</WVSupportedVersion>"});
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
  const Params param(context);
  const std::string bootstrap = param("OTAOMA_BOOTSTRAP_NAME");
  std::string napName = param("OTAOMA_NAPDEF_NAME");
  std::string napId = param("OTAOMA_NAPDEF_NAPID");
  const std::string bearer = param("OTAOMA_NAPDEF_BEARER");
  const std::string napAddress = param("OTAOMA_NAPDEF_NAP-ADDRESS");
  std::string napAddrType = param("OTAOMA_NAPDEF_NAP-ADDRTYPE");
  const std::string callType = param("OTAOMA_NAPDEF_CALLTYPE"), linkSpeed = param("OTAOMA_NAPDEF_LINKSPEED");
  std::string authType = param("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHTYPE");
  const std::string authName = param("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME"),
                    authSecret = param("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET");
  std::string pxName = param("OTAOMA_PXLOGICAL_NAME");
  std::string proxyId = param("OTAOMA_PXLOGICAL_PROXY-ID");
  const std::string startPage = param("OTAOMA_PXLOGICAL_STARTPAGE", 100);
  std::string physicalProxyId = param("OTAOMA_PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID");
  std::string pxAddr = param("OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR");
  std::string pxAddrType = param("OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDRTYPE");
  std::string portNbr = param("OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR");
  std::string service = param("OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_SERVICE");
  std::string pxAuthType = param("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTHTYPE");
  const std::string pxAuthId = param("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID"),
                    pxAuthPw = param("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW");
  const std::string mmsURL = param("OTAOMA_MMSCURL", 100);
  const std::string impsHost = param("OTAOMA_IMPS_HOSTADDR", 250), impsUser = param("OTAOMA_IMPS_USERNAME"),
                    impsPassword = param("OTAOMA_IMPS_PASSWORD");
  const std::string syncHost = param("OTAOMA_SYNCML_HOSTADDR", 250), syncName = param("OTAOMA_SYNCML_AAUTHNAME"),
                    syncSecret = param("OTAOMA_SYNCML_AAUTHSECRET");
  struct Resource {
    std::string uri, name, accept;
  };
  Resource resources[] = {
      {param("OTAOMA_SYNCML_CONTACTS_URI", 100), param("OTAOMA_SYNCML_CONTACTS_NAME"),
       param("OTAOMA_SYNCML_CONTACTS_AACCEPT", 100)},
      {param("OTAOMA_SYNCML_CALENDAR_URI", 100), param("OTAOMA_SYNCML_CALENDAR_NAME"),
       param("OTAOMA_SYNCML_CALENDAR_AACCEPT", 100)},
      {param("OTAOMA_SYNCML_NOTES_URI", 100), param("OTAOMA_SYNCML_NOTES_NAME"),
       param("OTAOMA_SYNCML_NOTES_AACCEPT", 100)},
  };
  const char* const acceptDefaults[] = {"text/x-vcard", "text/x-vcalendar", "text/plain"};
  const std::string emailAppIdText = param("OTAOMA_EMAIL_APPID", 20);
  const unsigned emailAppId = static_cast<unsigned>(std::strtoul(emailAppIdText.c_str(), nullptr, 10));
  const std::string emailName = param("OTAOMA_EMAIL_AAUTHNAME"), emailSecret = param("OTAOMA_EMAIL_AAUTHSECRET");
  const std::string from = param("OTAOMA_EMAIL_FROM", 100), displayName = param("OTAOMA_EMAIL_DISPLAY_NAME", 100);
  const std::string inAddr = param("OTAOMA_EMAIL_INADDR", 100);
  const std::string inPort = param("OTAOMA_EMAIL_INADDR_PORTNBR", 20);
  std::string outAddr = param("OTAOMA_EMAIL_OUTADDR", 100);
  const std::string outPort = param("OTAOMA_EMAIL_OUTADDR_PORTNBR", 20);
  const bool startTLS = IsYes(param("OTAOMA_EMAIL_STARTTLS", 20)) != 0;
  const bool smtpAuth = IsYes(param("OTAOMA_EMAIL_SMTPAUTH", 20)) != 0;
  std::string inEncrypt = param("OTAOMA_EMAIL_INADDR_ENCRYPT"), outEncrypt = param("OTAOMA_EMAIL_OUTADDR_ENCRYPT");
  const std::string inAuth = param("OTAOMA_EMAIL_INADDR_AUTH");
  std::string outAuth = param("OTAOMA_EMAIL_OUTADDR_AUTH");

  // Defaults, in this order: later ones build on earlier ones.
  if (startTLS && inEncrypt.empty()) inEncrypt = "STARTTLS";
  if (startTLS && outEncrypt.empty()) outEncrypt = "STARTTLS";
  if (smtpAuth && outAuth.empty()) outAuth = "LOGIN";
  if (napName.empty()) napName = !bootstrap.empty() ? bootstrap : pxName;
  if (pxName.empty()) pxName = napName;
  if (napId.empty() && !napName.empty()) napId = WithBlanksAs(napName, '_') + "_NAPID";
  if (napAddress.empty()) napId = "INTERNET";
  if (pxAddrType.empty() && !pxAddr.empty()) pxAddrType = OnlyDigitsAndDots(pxAddr) ? "IPV4" : "ALPHA";
  if (napAddrType.empty() && TextEqualsNoCase(bearer, "GSM-GPRS")) napAddrType = "APN";
  if (napAddrType.empty() && TextEqualsNoCase(bearer, "GSM-CSD")) napAddrType = "E164";
  const bool blankProxy = TextEqualsNoCase(pxAddr, "(blank)");
  if (blankProxy) {
    pxAddrType = "ALPHA";
    if (OneOf(portNbr, {"9200", "9201", "9202", "9203"})) {
      portNbr.clear();
      service.clear();
    }
  }
  if (service.empty()) {
    if (portNbr == "9200") service = "CL-WSP";
    if (portNbr == "9201") service = "CO-WSP";
    if (portNbr == "9202") service = "CL-SEC-WSP";
    if (portNbr == "9203") service = "CO-SEC-WSP";
  }
  const std::string toNapId = napId;
  if (proxyId.empty() && !napName.empty()) proxyId = napName + "_Proxy";
  if (physicalProxyId.empty() && !napName.empty()) physicalProxyId = napName + "_PhProxy";
  if (authType.empty()) authType = "PAP";
  if (pxAuthType.empty()) pxAuthType = "HTTP-BASIC";
  if (outAddr.empty()) outAddr = inAddr;
  for (size_t i = 0; i < std::size(resources); ++i) {
    if (resources[i].accept.empty()) resources[i].accept = acceptDefaults[i];
  }

  Document d;
  d.Line("<wap-provisioningdoc>");
  if (!bootstrap.empty()) {
    d.Characteristic("BOOTSTRAP");
    d.Parm("NAME", bootstrap);
    if (!napAddress.empty() && !pxAddr.empty()) d.Parm("PROXY-ID", proxyId);
    d.Line("</characteristic>");
  }
  if (!napAddress.empty()) {
    d.Characteristic("NAPDEF");
    d.Parm("NAME", napName);
    d.Parm("NAPID", napId);
    d.Parm("BEARER", bearer);
    d.Parm("NAP-ADDRESS", napAddress);
    d.Parm("NAP-ADDRTYPE", napAddrType);
    d.Parm("CALLTYPE", callType);
    d.Parm("LINKSPEED", linkSpeed);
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
      d.Line("<parm name=\"PXADDR\" value=\"" + (blankProxy ? std::string() : pxAddr) + "\"/>");
      d.Parm("PXADDRTYPE", pxAddrType);
      d.Parm("TO-NAPID", toNapId);
      if (!portNbr.empty() || !service.empty()) {
        d.Characteristic("PORT");
        d.Parm("PORTNBR", portNbr);
        d.Parm("SERVICE", service);
        d.Line("</characteristic>");
      }
      d.Lines({"</characteristic>", "</characteristic>"});
    }
  } else {
    proxyId.clear();
    pxAddr.clear();
  }
  auto link = [&] {
    if (!pxAddr.empty() && !proxyId.empty()) {
      d.Parm("TO-PROXY", proxyId);
    } else {
      d.Parm("TO-NAPID", napId);
    }
  };
  if (!startPage.empty()) {
    d.Characteristic("APPLICATION");
    d.Parm("APPID", "w2");
    d.Parm("NAME", bootstrap);
    link();
    d.Characteristic("RESOURCE");
    d.Parm("NAME", bootstrap);
    d.Parm("URI", startPage);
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
  if (emailAppId != 0 && !emailName.empty() && !from.empty() && !inAddr.empty()) {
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
    d.Parm("PORTNBR", std::to_string(out != 0 ? out : 25u));
    if (TextEqualsNoCase(outEncrypt, "STARTTLS")) {
      d.Parm("SERVICE", "STARTTLS");
    } else if (IsYes(outEncrypt)) {
      d.Parm("SERVICE", "465");
    }
    d.Lines({"</characteristic>", "</characteristic>"});
    if (!outAuth.empty()) login(outAuth);
    d.Line("</characteristic>");

    head(std::to_string(emailAppId));
    d.Characteristic("APPADDR");
    d.Parm("ADDR", inAddr);
    d.Characteristic("PORT");
    const unsigned in = static_cast<unsigned>(std::strtoul(inPort.c_str(), nullptr, 10));
    d.Parm("PORTNBR", std::to_string(in != 0 ? in : emailAppId));
    if (TextEqualsNoCase(inEncrypt, "STARTTLS")) {
      d.Parm("SERVICE", "STARTTLS");
    } else if (IsYes(inEncrypt) && emailAppIdText == "110") {
      d.Parm("SERVICE", "995");
    } else if (IsYes(inEncrypt) && emailAppIdText == "143") {
      d.Parm("SERVICE", "993");
    }
    d.Lines({"</characteristic>", "</characteristic>"});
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
