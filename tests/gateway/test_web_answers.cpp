// Every kind of answer the web port gives, as it goes on the wire (status
// line, head, body and any file), for a fixed table of requests: the frame's
// refusals and redirects, the web menu, each submission kind accepted and
// refused, the lists, the push proxy, provisioning and the administration
// pages. The bytes were recorded before the pages moved onto the answer
// type, the template engine and the parameter rows; a difference is a change
// on the wire. TARSK_RECORD_ANSWERS=1 writes the files anew (then review
// the difference).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "codec/base64.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "gateway/web/mms_notification_request.h"
#include "gateway/web/mms_submission.h"
#include "gateway/web/web_access.h"
#include "gateway/web/web_connection.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/send_pacing.h"
#include "shared/encoding/password_scramble.h"
#include "shared/http/http_server.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The credentials are base64-encoded as "user:password", and the header line ends with CRLF so it
// can be joined with others.
std::string Basic(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + EncodeBase64(user + ":" + password) + "\r\n";
}

// Content-Length is the form's byte count. Extra headers go between Host and Content-Type and must
// each end with CRLF.
std::string Post(const std::string& target, const std::string& form, const std::string& headers = "") {
  return "POST " + target + " HTTP/1.0\r\nHost: gw\r\n" + headers +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
         "\r\n\r\n" + form;
}

// With no extra headers the request ends at the blank line, with no body.
std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.0\r\nHost: gw\r\n" + headers + "\r\n";
}

// Cases with and without this header compare the answers the web port gives browsers and other
// clients.
constexpr const char* kBrowser = "User-Agent: Mozilla/5.0\r\n";
constexpr const char* kAdmin = "Authorization: Basic cm9vdDpwdw==\r\n";  // root:pw

// Each part brings its own headers, a blank line and its content. The closing "--XyZ--" is part of
// the counted body, so Content-Length covers it.
std::string Multipart(const std::string& target, const std::vector<std::string>& parts) {
  std::string body;
  for (const std::string& part : parts) body += "--XyZ\r\n" + part + "\r\n";
  body += "--XyZ--\r\n";
  return "POST " + target + " HTTP/1.0\r\nHost: gw\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A push proxy submission as multipart/related: an XML control entity naming the push id and one
// PLMN address, then an SI content entity. The boundary and the type parameter in the head must
// match the body.
std::string PapRequest(const std::string& pushId) {
  const std::string control =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" \"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n"
      "<pap>\r\n<push-message push-id=\"" +
      pushId +
      "\">\r\n<address address-value=\"WAPPUSH=+4470001/TYPE=PLMN@ppg.example\"/>\r\n"
      "<quality-of-service delivery-method=\"unconfirmed\"/>\r\n</push-message>\r\n</pap>";
  const std::string si =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"http://www.wapforum.org/DTD/si.dtd\">\r\n"
      "<si><indication href=\"http://www.example.com/news\" si-id=\"n1\">Fresh news</indication></si>";
  // The body is built first so Content-Length below can be its exact size.
  const std::string body = "--b0Und\r\nContent-Type: application/xml\r\n\r\n" + control +
                           "\r\n--b0Und\r\nContent-Type: text/vnd.wap.si\r\n\r\n" + si + "\r\n--b0Und--\r\n";
  return "POST /PAP HTTP/1.0\r\nHost: gw\r\n"
         "Content-Type: multipart/related; boundary=b0Und; type=\"application/xml\"\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each strncpy copies at most size-1 into a zero-initialised record, so the last byte stays NUL
// even for long names. If the user file will not open, ASSERT_TRUE leaves the function before
// anything is added.
void AddAccount(const char* name, const char* password, uint8_t menu = 0, const char* fullName = "") {
  SMSUserFileHandle file = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE));
  GatewayUserRecord r{};
  std::strncpy(r.userName, name, sizeof r.userName - 1);
  std::strncpy(r.password, password, sizeof r.password - 1);
  std::strncpy(r.fullName, fullName, sizeof r.fullName - 1);
  r.webMenuOptions = menu;
  EXPECT_TRUE(SMSAddUser(file, &r));
  SMSCloseUserFile(file);
}

// Every multimedia user gets the password "pw"; only the number and full name vary.
void AddMultimediaUser(const char* number, const char* fullName) {
  MMSUserRecord r{};
  std::strncpy(r.userName, number, sizeof r.userName - 1);
  std::strncpy(r.fullName, fullName, sizeof r.fullName - 1);
  std::strncpy(r.password, "pw", sizeof r.password - 1);
  EXPECT_TRUE(PavoAddUser(&r));
}

// The settings every case starts from: an administrator root/pw, the menu on.
void Administrator(QueueDataFolder& data) {
  data.Ini("TARSK", "AdminUser", "root");
  // The password is stored scrambled with kPasswordScrambleKey; the kAdmin header sends it in
  // plain text as root:pw.
  data.Ini("TARSK", "AdminPassword", ScramblePassword(kPasswordScrambleKey, "pw").c_str());
  // A second password, "mod", is used by the account-edit case through the header root:mod.
  data.Ini("TARSK", "AdminPasswordModify", "mod");
}

// A row of the answer table. Its name is also the file name of the recorded answer.
struct Case {
  const char* name;
  // Called inside Run with fresh data and program folders; it may change settings, add files or
  // remove templates before returning the raw request.
  std::function<std::string(QueueDataFolder& data, const std::string& program)> prepare;  // the request
  // Cases that test address refusal put another peer here; all others come from loopback.
  const char* peer = "127.0.0.1";
  bool tls = false;
};

// What the frame writes for the request, its file's bytes included.
std::string WireAnswer(const std::string& raw, const std::string& peer, bool tls) {
  // The parse result is ignored, so malformed requests still reach routing, and the recorded
  // answers show what the frame then does.
  HttpServerRequest request;
  (void)request.Parse(raw, peer);
  const HttpRoute* route = FindHttpRoute(WebRoutes(tls), request);
  // A request with no route is recorded as this text, so a route that disappears shows up as a
  // difference.
  if (!route) return "no route";
  HttpAnswer answer;
  route->handler(request, answer);
  // The head is written for HTTP/1.0 with the false flag, the same for every case, so only the
  // answer's own fields vary.
  std::string wire = HttpAnswerHead(answer, "HTTP/1.0", false) + answer.body;
  if (answer.file) {
    // A file of unknown length (UINT64_MAX) is read up to 1 MiB. A failed pread leaves no file
    // bytes rather than a negative size.
    std::string bytes(answer.fileLength == UINT64_MAX ? 1 << 20 : answer.fileLength, '\0');
    const ssize_t n = ::pread(answer.file.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    wire += bytes;
  }
  return wire;
}

// Run restores only the four SSL fields and the IP restriction lists among the globals changed
// here; other changes go with each case's folders.
std::vector<Case> Cases() {
  using D = QueueDataFolder;
  using P = const std::string&;
  return {
      // ---- The frame --------------------------------------------------------------------
      {"ssl-redirect-admin",
       [](D&, P) {
         // The request carries two Host headers, and the answer shows which one the redirect uses.
         g_GatewaySettings.sslUsable = true;
         g_GatewaySettings.webPortSSL = 4433;
         return Get("/ADMIN/STATUS", "Host: gw.example:8800\r\n");
       }},
      {"ssl-redirect-root",
       [](D&, P) {
         g_GatewaySettings.sslUsable = true;
         g_GatewaySettings.webPortSSL = 443;
         g_GatewaySettings.sslRedirect = true;
         return Get("/?PhoneNumber=1");
       }},
      {"ssl-required",
       [](D&, P) {
         g_GatewaySettings.sslUsable = true;
         g_GatewaySettings.webPortSSL = 4433;
         g_GatewaySettings.sslRedirect = true;
         // A bare HTTP/1.0 request with no Host header.
         return std::string("GET /x HTTP/1.0\r\n\r\n");
       }},
      {"address-refused",
       [](D&, P) {
         // A wildcard block matching the case's peer 10.1.2.3.
         g_IPRestrictionLists.blocked = {"10.*.*.*"};
         return Get("/?PhoneNumber=1");
       },
       "10.1.2.3"},
      {"login-refused",
       [](D& d, P) {
         d.Ini("TARSK", "WebAuth", "Yes");
         return Get("/?PhoneNumber=1");
       }},
      // ---- Web menu --------------------------------------------------------------------
      {"menu-off", [](D& d, P) {
         d.Ini("TARSK", "WebMenu", "No");
         return Get("/");
       }},
      {"menu-off-browser", [](D& d, P) {
         d.Ini("TARSK", "WebMenu", "No");
         return Get("/", kBrowser);
       }},
      {"menu-default", [](D&, P) { return Get("/"); }},
      {"menu-text-page", [](D&, P) { return Get("/text.htm"); }},
      {"menu-account-credits",
       [](D& d, P) {
         d.Ini("TARSK", "WebAuth", "Yes");
         // The account's web menu byte decides which parts of the menu page the answer shows.
         AddAccount("alice", "pw", 0xB1);
         CreateUserCredit("alice");
         RefundUserCredit("alice", 25);
         return Get("/", Basic("alice", "pw"));
       }},
      {"menu-account-image",
       [](D& d, P) {
         d.Ini("TARSK", "WebAuth", "Yes");
         AddAccount("alice", "pw", 0xB2);
         // The explicit length of 48 is needed because the literal holds \0 after "GIF89a", and
         // the const char* constructor would stop there. The file also carries a block marker
         // pair, so the answer shows whether a file served from the account folder is copied
         // unchanged.
         WriteFileText(GetUsersDirectory("alice") + "html/pic.gif",
                       std::string("GIF89a\0\1<!@@StartBlockMMS@@>m<!@@EndBlockMMS@@>\2", 48));
         return Get("/pic.gif", Basic("alice", "pw"));
       }},
      {"menu-missing",
       [](D&, P program) {
         // Only this case's copy of the program folder loses the page; the shipped folder is
         // untouched.
         fs::remove(program + "html/default.htm");
         return Get("/nothing.htm");
       }},
      // ---- Submissions ---------------------------------------------------------------------
      {"text-queued", [](D&, P) { return Get("/?PhoneNumber=4470001,4470002&Text=Hello&Sender=4711"); }},
      {"text-queued-posted",
       [](D&, P) { return Post("/", "PhoneNumber=4470001&Text=Hello+there&ContinueURL=example.com%2Fback"); }},
      {"text-queued-builtin-reply",
       [](D&, P program) {
         // Without the template, the port must write its own submission reply; the ContinueURL
         // carries escaped ? and =.
         fs::remove(program + "html/SUBMITOK.HTM");
         return Get("/?PhoneNumber=4470001&Text=Hello&ContinueURL=http://example.com/a%3Fb%3Dc");
       }},
      {"text-bad-number", [](D&, P) { return Get("/?PhoneNumber=&Text=Hello"); }},
      {"text-bad-number-browser", [](D&, P) { return Get("/?PhoneNumber=&Text=Hello", kBrowser); }},
      {"text-unknown-route", [](D&, P) { return Get("/?PhoneNumber=1&Text=x&SMSCRoute=no%3Cwhere%3E"); }},
      {"text-bad-udh", [](D&, P) { return Get("/?PhoneNumber=1&Data=00&UDH=zz"); }},
      {"text-no-credit",
       [](D& d, P) {
         // Bob gets a credit record with no credits added, so the send is refused for lack of
         // credit.
         d.Ini("TARSK", "WebAuth", "Yes");
         AddAccount("bob", "pw");
         CreateUserCredit("bob");
         return Get("/?PhoneNumber=4470001&Text=Hello", Basic("bob", "pw"));
       }},
      {"multipart-text",
       [](D&, P) {
         // The text holds &, ?, % and +, which a multipart body carries unescaped.
         return Multipart("/", {"Content-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n4470001",
                                "Content-Disposition: form-data; name=\"Text\"\r\n\r\nA & B? 50% + more"});
       }},
      {"ring-tone", [](D&, P) {
         return Get("/?PhoneNumber=4470001&RingToneDataText=Tune%3Ad%3D4%2Co%3D5%2Cb%3D100%3A8c6%2C8p%2C4.e&"
                    "RingToneOut=Nokia");
       }},
      {"ring-tone-refused", [](D&, P) { return Get("/?PhoneNumber=4470001&RingToneDataText=nonsense&RingToneOut=Nokia"); }},
      {"ring-tone-not-built", [](D&, P) {
         return Get("/?PhoneNumber=4470001&RingToneDataText=Tune%3Ad%3D4%2Co%3D5%2Cb%3D100%3A8c6&RingToneOut=Other");
       }},
      {"picture", [](D&, P) {
         return Get("/?PhoneNumber=4470001&PictureMessageDataText=474946383961&PictureMessageOut=EMS");
       }},
      {"ems-text", [](D&, P) { return Get("/?PhoneNumber=4470001&EMSText=%3Cb%3EHello%3C%2Fb%3E"); }},
      {"voice-mail", [](D&, P) { return Get("/?PhoneNumber=4470001&VoiceMail=On&VoiceMailMessageCount=3"); }},
      {"wap-push-advanced", [](D&, P) {
         return Get("/?PhoneNumber=4470001&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=hello");
       }},
      {"wap-url", [](D&, P) { return Get("/?PhoneNumber=4470001&WAPURL=example.com/news&Text=News"); }},
      {"wap-bookmark", [](D&, P) { return Get("/?PhoneNumber=4470001&WAPBookmark=example.com&Text=Mark"); }},
      {"mms-centre-inactive",
       [](D&, P) {
         // The override is set back to -1 in Run after the answer.
         SetPavoServiceActiveForTests(0);
         return Get("/?PhoneNumber=4470001&MMSText=hi");
       }},
      {"mms-notification-unfetched",
       [](D&, P) {
         // The fetch time is 2 seconds, set back to 0 in Run, and nothing listens on loopback port
         // 1, so the notification is never fetched.
         SetMMSNotificationFetchSecondsForTests(2);
         return Get("/?PhoneNumber=4470001&MMSURL=http://127.0.0.1:1/m.mms");
       }},
      {"ota-view", [](D&, P) {
         return Get("/?PhoneNumber=4470001&OTA_SUBMIT_VIEWXML=1&OTAIMPS_NAME=Chat&OTAIMPS_HOSTADDR=http://im/");
       }},
      {"ota-browser", [](D&, P) {
         return Get("/?PhoneNumber=4470001&OTA_BEARER=GPRS&OTA_NAME=Web&OTA_PROXY=10.1.2.3&"
                    "OTA_GPRS_ACCESSPOINTNAME=internet&OTA_URL=http://home/");
       }},
      {"ota-syncml-refused", [](D&, P) { return Get("/?PhoneNumber=4470001&OTASYNCML_NAME=n"); }},
      {"ota-oma", [](D&, P) {
         return Get("/?PhoneNumber=4470001&OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAME=My%20Net&"
                    "OTAOMA_NAPDEF_BEARER=GSM-GPRS&OTAOMA_NAPDEF_NAP-ADDRESS=internet");
       }},
      {"ota-file-missing", [](D&, P) { return Get("/?PhoneNumber=4470001&OTA=missing"); }},
      {"ota-posted-no-root", [](D&, P) { return Post("/", "PhoneNumber=4470001&OTAXMLSettings=%3Cnothing%2F%3E"); }},
      // ---- Lists and address book ----------------------------------------------------------------
      {"lists-index",
       [](D&, P) {
         (void)WireAnswer(Post("/DLists", "DListAction=Import&DListName=Friends&DListImportData=4470001+-+Ann"),
                          "127.0.0.1", false);
         // The import above ran in the same folders and its answer was discarded, so this index
         // lists the Friends list.
         return Post("/DLists", "");
       }},
      {"lists-index-empty", [](D&, P) { return Post("/DLists", ""); }},
      {"address-book-empty", [](D&, P) { return Post("/AddrBook", ""); }},
      {"lists-members",
       [](D&, P) {
         // The list name holds & and the member name holds < and a line break, so the answer shows
         // how the page escapes them.
         return Post("/DLists", "DListAction=Import&DListName=Fr%26ends&DListImportData=4470001+-+A%3Cnn%0A4470002");
       }},
      {"lists-bad-name", [](D&, P) { return Post("/DLists", "DListAction=Add&DListName=..%2Fx"); }},
      {"lists-missing-template",
       [](D&, P program) {
         // The list index template is removed, so the answer shows what the port writes without
         // it.
         fs::remove(program + "html/DList Index.htm");
         return Post("/DLists", "");
       }},
      {"address-book",
       [](D&, P) {
         return Post("/AddrBook", "AddrBookAction=Import&AddrBookImportData=%2B4470001+-+Anna%0D%0A%2B4470002");
       }},
      {"address-book-export",
       [](D&, P) {
         (void)WireAnswer(Post("/AddrBook", "AddrBookAction=Import&AddrBookImportData=4470001+-+Anna"), "127.0.0.1",
                          false);
         // Exports the entry imported just above in the same folders.
         return Post("/AddrBook", "AddrBookAction=Export");
       }},
      // ---- Push proxy --------------------------------------------------------------------------
      {"pap-refused", [](D&, P) { return Get("/PAP"); }},
      {"pap-accepted", [](D&, P) { return PapRequest("push-1"); }},
      // ---- Provisioning -------------------------------------------------------------------------
      {"provision-add",
       [](D& d, P) {
         Administrator(d);
         return Get("/PROVISION?Type=SMS&AdminAction=Add&Name=alice&Password=pw&CreditsToAdd=100", kAdmin);
       }},
      {"provision-error",
       [](D& d, P) {
         Administrator(d);
         return Get("/PROVISION?Type=Fax", kAdmin);
       }},
      {"provision-login-refused",
       [](D& d, P) {
         Administrator(d);
         return Get("/PROVISION?Type=SMS&AdminAction=CreditCheck&Name=a");
       }},
      {"provision-cross-site",
       [](D& d, P) {
         Administrator(d);
         // A foreign Origin on an otherwise valid provisioning request.
         return Get("/PROVISION?Type=SMS&AdminAction=Add&Name=a", std::string(kAdmin) + "Origin: http://evil\r\n");
       }},
      // ---- Administration ------------------------------------------------------------------------
      {"admin-address-refused",
       [](D& d, P) {
         Administrator(d);
         d.Ini("TARSK", "AdminIPAddressList", "10.0.0.*");
         return Get("/ADMIN", kAdmin);
       }},
      {"admin-login-refused",
       [](D& d, P) {
         Administrator(d);
         return Get("/ADMIN");
       }},
      {"admin-index",
       [](D& d, P) {
         Administrator(d);
         return Get("/ADMIN", kAdmin);
       }},
      {"admin-index-missing",
       [](D& d, P program) {
         Administrator(d);
         fs::remove(program + "WEBADMIN/INDEX.HTM");
         return Get("/ADMIN", kAdmin);
       }},
      {"admin-static-file",
       [](D& d, P) {
         Administrator(d);
         return Get("/ADMIN/logo.gif", kAdmin);
       }},
      {"admin-static-missing",
       [](D& d, P) {
         Administrator(d);
         return Get("/ADMIN/none.gif", kAdmin);
       }},
      {"admin-change-password-option",
       [](D& d, P) {
         Administrator(d);
         return Post("/ADMIN", "AdminOption=ChgPass&AdminSelectOption=Select", kAdmin);
       }},
      {"admin-accounts",
       [](D& d, P) {
         Administrator(d);
         AddAccount("alice", "pw", 0, "Alice <A> & \"co\"");
         AddAccount("bob", "pw");
         return Post("/ADMIN", "AdminOption=SMSUsers&AdminSelectOption=Select", kAdmin);
       }},
      {"admin-account-edit",
       [](D& d, P) {
         Administrator(d);
         d.Ini("TARSK", "DefaultMsgLimitPerDay", "10");
         d.Ini("TARSK", "DefaultMsgLimitPerMonth", "100");
         // The limits go into both the settings file and the in-memory start settings, so the edit
         // page sees 10 and 100 whichever it reads.
         TarskStartSettingsForTests().defaultMsgLimitPerDay = 10;
         TarskStartSettingsForTests().defaultMsgLimitPerMonth = 100;
         AddAccount("alice", "pw", 0xB2, "Alice");
         return Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=alice+-+Alice&EditSMSUser=Edit",
                     "Authorization: Basic cm9vdDptb2Q=\r\n");  // root:mod
       }},
      {"admin-account-refused-save",
       [](D& d, P) {
         Administrator(d);
         return Post("/ADMIN/SMSUSERS",
                     "NewUserName=x&Password=a&ConfirmPassword=b&FullName=%3Cx%3E&SaveSMSUser=Save", kAdmin);
       }},
      {"admin-account-delete-confirmation",
       [](D& d, P) {
         Administrator(d);
         AddAccount("alice", "pw");
         // Two names are selected, one existing and one with '<' that has no account, so the
         // confirmation shows both and how it escapes them.
         return Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=alice&DefinedSMSUsers=b%3Cb&DeleteSMSUser=Delete", kAdmin);
       }},
      {"admin-account-modify-password",
       [](D& d, P) {
         Administrator(d);
         AddAccount("alice", "pw");
         return Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=alice&EditSMSUser=Edit", kAdmin);
       }},
      {"admin-cross-site",
       [](D& d, P) {
         Administrator(d);
         return Post("/ADMIN/SMSUSERS", "NewUserName=x&SaveSMSUser=Save",
                     std::string(kAdmin) + "Origin: http://evil.example\r\n");
       }},
      {"admin-multimedia-users",
       [](D& d, P) {
         Administrator(d);
         AddMultimediaUser("4470001", "Ann");
         AddMultimediaUser("4470002", "");
         return Get("/ADMIN/USERS", kAdmin);
       }},
      {"admin-status",
       [](D& d, P) {
         Administrator(d);
         return Get("/ADMIN/STATUS", kAdmin);
       }},
      {"admin-log-files",
       [](D& d, P) {
         Administrator(d);
         // Two log files of different kinds, so the listing has more than one row.
         WriteFileText(GetLogDirectory() + "SMSOUT-20240101.LOG", "a line\r\n");
         WriteFileText(GetLogDirectory() + "SMSIN-20240102.LOG", "a line\r\n");
         return Get("/ADMIN/LOGFILES", kAdmin);
       }},
      {"admin-log-file",
       [](D& d, P) {
         Administrator(d);
         // A log file in the private data folder, asked for by name in the query.
         WriteFileText(GetPrivateDataDirectory() + "SMSDEBUG.LOG", "a line\r\nanother\r\n");
         return Get("/ADMIN/LOGFILES?LogFile=SMSDEBUG.LOG", kAdmin);
       }},
      {"admin-xml-status",
       [](D& d, P) {
         Administrator(d);
         return Get("/ADMIN/XMLSTATUS", kAdmin);
       }},
  };
}

// Needs the shipped program folder and the source tree from the environment; without either every
// test is skipped.
class WebAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("TARSK_PROGRAM_DIR");
    const char* source = std::getenv("TARSK_SOURCE");
    if (!program || !source) GTEST_SKIP() << "needs TARSK_PROGRAM_DIR and TARSK_SOURCE";
    shippedProgram_ = program;
    folder_ = std::string(source) + "/tests/gateway/web_answers/";
    // Any value turns on recording, since only the variable's presence is checked, even "0".
    record_ = std::getenv("TARSK_RECORD_ANSWERS") != nullptr;
  }
  void TearDown() override {
    // Run points TARSK_PROGRAM_DIR at each case's own copy, so the shipped path is put back for
    // later tests.
    if (!shippedProgram_.empty()) ::setenv("TARSK_PROGRAM_DIR", shippedProgram_.c_str(), 1);
  }

  // The case in a data folder and program folder of its own.
  std::string Run(const Case& c) {
    // Each case gets new folders holding copies of the html and WEBADMIN trees and PAVOTYPE.INI,
    // so removing templates or adding files cannot reach the next case. The tools are linked, not
    // copied.
    QueueDataFolder data;
    test_support::TempFolder program{"program"};
    for (const char* part : {"html", "WEBADMIN"})
      fs::copy(shippedProgram_ + "/" + part, program.path() + part, fs::copy_options::recursive);
    fs::copy(shippedProgram_ + "/PAVOTYPE.INI", program.path() + "PAVOTYPE.INI");
    for (const char* tool : {"Tarskr", "Wextome", "ImageBin"})
      fs::create_symlink(shippedProgram_ + "/" + tool, program.path() + tool);
    ::setenv("TARSK_PROGRAM_DIR", program.path().c_str(), 1);
    DorvaneResetForTests();
    GatewaySettings& g = g_GatewaySettings;
    // These four SSL fields are restored right after the answer, since several cases change them
    // on the global settings.
    const auto saved = std::tuple(g.sslUsable, g.certificatePresent, g.webPortSSL, g.sslRedirect);
    g_IPRestrictionLists = {};
    WebAuthFailureCount.store(0);
    // A no-op pause, so refused logins answer at once; the failure count is zeroed above so
    // earlier refusals do not carry over.
    SetWebAuthPauseForTests([](unsigned) {});
    const std::string raw = c.prepare(data, program.path());
    std::string wire = WireAnswer(raw, c.peer, c.tls);
    std::tie(g.sslUsable, g.certificatePresent, g.webPortSSL, g.sslRedirect) = saved;
    g_IPRestrictionLists = {};
    SetWebAuthPauseForTests(nullptr);
    SetPavoServiceActiveForTests(-1);
    SetMMSNotificationFetchSecondsForTests(0);
    return Scrubbed(wire, data.path(), program.path());
  }

  // What differs from run to run: the folders and the message ids, which
  // count on from the time.
  static std::string Scrubbed(std::string wire, const std::string& data, const std::string& program) {
    for (const auto& [from, to] : {std::pair(data, std::string("<data>/")), std::pair(program, std::string("<program>/"))}) {
      for (size_t at; (at = wire.find(from)) != std::string::npos;) wire.replace(at, from.size(), to);
    }
    // Eight hex digits after "MessageID=" or "SAR-<digits>-" are replaced, so "MessageID=0A1B2C3D"
    // becomes "MessageID=<id>".
    static const std::regex kId("(MessageID=|SAR-[0-9]+-)[0-9A-Fa-f]{8}");
    return std::regex_replace(wire, kId, "$1<id>");
  }

  std::string shippedProgram_, folder_;
  bool record_ = false;
};

// In record mode every answer is written and not compared. Otherwise each case must already have
// its file, and any byte difference fails under the case's name.
TEST_F(WebAnswers, EveryKindAndPageAsRecorded) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string wire = Run(c);
    const std::string file = folder_ + c.name + ".http";
    if (record_) {
      WriteFileText(file, wire);
      continue;
    }
    ASSERT_TRUE(fs::exists(file)) << "no recorded answer; record with TARSK_RECORD_ANSWERS=1";
    EXPECT_EQ(wire, ReadFileText(file));
  }
}

}  // namespace
