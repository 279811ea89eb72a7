// The web menu and the administration frame in the process: the blocks each
// web menu option keeps, the path a menu request names, the site folders
// (an account's own pages, the fall-back page, nothing served from outside
// the folder), the template rules of the administration pages, the
// administrator login and address list, the dispatch of the index form and
// the refusal of cross-site changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/test_support/answer_text.h"
#include "../shared/queue_test_util.h"
#include "gateway/web/admin_frame.h"
#include "gateway/web/web_connection.h"
#include "gateway/web/web_menu_blocks.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/credit.h"
#include "shared/encoding/password_scramble.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/web_gateway_process.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(WebMenuBlocks, EachOptionKeepsItsBlocksWithoutMarkers) {
  const std::string page =
      "<!@@StartBlockTextSMS@@>T<!@@EndBlockTextSMS@@>"
      "<!@@StartBlockMMS@@>M<!@@EndBlockMMS@@>"
      "<!@@StartBlockWAPMM@@>W<!@@EndBlockWAPMM@@>"
      "<!@@StartBlockAdvanced@@>A<!@@EndBlockAdvanced@@>"
      "<!@@STARTBLOCKHEAVY@@>H<!@@endblockheavy@@>";
  struct Case {
    uint8_t option;
    const char* kept;
  } cases[] = {
      {0, "TMWAH"},    {0xB0, "TMWAH"}, {0xB1, "TH"}, {0xB2, "TMH"},
      {0xB3, "TWH"},   {0xB4, "TMWH"},  {0xB5, "TH"}, {0x01, "TH"},
  };
  for (const Case& c : cases) {
    std::string text = page;
    ApplyWebMenuBlocks(text, c.option, false, 0);
    EXPECT_EQ(text, c.kept) << std::hex << int(c.option);
  }
}

TEST(WebMenuBlocks, MarkersCreditsAndBinaryBytes) {
  struct Case {
    const char* what;
    std::string text;
    uint8_t option;
    bool credit;
    const char* out;
  } cases[] = {
      {"a kept start marker without end goes alone", "a<!@@StartBlockTextSMS@@>b", 0, false, "ab"},
      {"a dropped start marker without end goes alone", "a<!@@StartBlockMMS@@>b", 0xB1, false, "ab"},
      {"several blocks of one kind", "<!@@StartBlockMMS@@>1<!@@EndBlockMMS@@>-<!@@StartBlockMMS@@>2<!@@EndBlockMMS@@>",
       0xB1, false, "-"},
      {"credits kept, first placeholder only",
       "<!@@StartBlockAvailableCredits@@>@@AvailableCredits@@/@@AvailableCredits@@<!@@EndBlockAvailableCredits@@>", 0,
       true, "25/@@AvailableCredits@@"},
      {"no credit balance drops the block", "x<!@@StartBlockAvailableCredits@@>@@AvailableCredits@@"
                                            "<!@@EndBlockAvailableCredits@@>y", 0, false, "xy"},
      {"placeholder outside the block stays", "@@AvailableCredits@@<!@@StartBlockAvailableCredits@@>c"
                                              "<!@@EndBlockAvailableCredits@@>", 0, true, "@@AvailableCredits@@c"},
      {"bytes of an image around a marker",
       std::string("GIF89a\0\xff", 8) + "<!@@StartBlockMMS@@>\x01<!@@EndBlockMMS@@>" + std::string(1, '\0'), 0xB1,
       false, "GIF89a\0\xff\0"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ApplyWebMenuBlocks(text, c.option, c.credit, 25);
    const std::string expected = std::string(c.what).find("image") != std::string::npos ? std::string(c.out, 9) : c.out;
    
    EXPECT_EQ(text, expected) << c.what;
  }
}

TEST(WebMenuBlocks, PathIsDecodedAndClimbingRemoved) {
  struct Case {
    const char* target;
    const char* path;
  } cases[] = {
      {"/", "/"},
      {"/text.htm?User=a&Password=b", "/text.htm"},
      {"/..%2F..%2Fa.txt", "/a.txt"},
      {"/....//a", "/a"},  // removing "../" leaves another
      {"/..\\..\\a", "/a"},
      {"/a%20b%zz", "/a b%zz"},
      {"/a%00.htm", "/a"},
      {"/%2e%2e%2fTARSK.INI", "/TARSK.INI"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebMenuPath(c.target), c.path) << c.target;
}

class WebMenuSite : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("TARSK_PROGRAM_DIR");
    savedProgram_ = program ? program : "";
    ::setenv("TARSK_PROGRAM_DIR", program_.path().c_str(), 1);
    DorvaneResetForTests();
    site_ = program_.path() + "/html/";
    admin_ = program_.path() + "/WEBADMIN/";
  }
  void TearDown() override {
    if (savedProgram_.empty()) {
      ::unsetenv("TARSK_PROGRAM_DIR");
    } else {
      ::setenv("TARSK_PROGRAM_DIR", savedProgram_.c_str(), 1);
    }
    DorvaneResetForTests();
  }
  static std::string Answer(const std::string& raw, const std::string& peer = "127.0.0.1") {
    HttpServerRequest request;
    (void)request.Parse(raw, peer);
    const HttpRoute* route = FindHttpRoute(WebRoutes(false), request);
    if (!route) return "no route";
    HttpAnswer answer;
    route->handler(request, answer);
    std::string out = HttpAnswerHead(answer, "HTTP/1.0", false) + answer.body;
    if (answer.file) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(answer.file.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  static std::string Get(const std::string& target, const std::string& headers = "") {
    return Answer("GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
  }
  static void AddAccount(const char* name, const char* password, uint8_t menu) {
    webtest::AddWebAccount(name, password, menu);
  }

  QueueDataFolder data_;
  test_support::TempFolder program_{"web-program"};
  test_support::TempFolder outside_{"web-outside"};
  std::string site_, admin_, savedProgram_;
};

TEST_F(WebMenuSite, FilesOfTheSiteAndTheAccountsOwnPages) {
  Write(site_ + "default.htm", "menu<!@@StartBlockMMS@@>+mms<!@@EndBlockMMS@@>");
  Write(site_ + "text.htm", "program text");
  Write(site_ + "only.htm", "program only");
  Write(site_ + "Pics/Logo.GIF", "GIF89a");
  Write(site_ + "photo.jpg", "JPEG");
  Write(site_ + "a.txt", "a text");
  Write(outside_.path() + "/secret.htm", "secret");
  fs::create_symlink(outside_.path() + "/secret.htm", site_ + "link.htm");
  ASSERT_EQ(::mkfifo((site_ + "fifo.htm").c_str(), 0600), 0);
  data_.Ini("TARSK", "WebAuth", "Yes");
  AddAccount("alice", "pw", 0xB1);
  const std::string own = GetUsersDirectory("alice") + "html/";
  Write(own + "text.htm", "alice's text");
  const std::string alice = "Authorization: Basic YWxpY2U6cHc=\r\n";  // alice:pw
  struct Case {
    const char* target;
    const char* headers;  // alice's login, with WebAuth on; else none, with WebAuth off
    const char* head;
    const char* body;
  } cases[] = {
      {"/", "", "text/html", "menu+mms"},
      {"/", alice.c_str(), "text/html", "menu"},
      {"/text.htm", alice.c_str(), "text/html", "alice's text"},
      {"/only.htm", alice.c_str(), "text/html", "program only"},
      {"/text.htm", "", "text/html", "program text"},
      {"/pics/logo.gif", "", "image/gif", "GIF89a"},
      {"/photo.jpg?x=1", "", "image/jpeg", "JPEG"},
      {"/..%2F..%2Fa.txt", "", "text/html", "a text"},
      {"/missing.htm", "", "text/html", "menu+mms"},
      {"/Pics/", "", "text/html", "menu+mms"},   // a folder falls back
      {"/link.htm", "", "text/html", "menu+mms"},  // never through a link out
      {"/fifo.htm", "", "text/html", "menu+mms"},  // nor blocked on a FIFO
  };
  for (const Case& c : cases) {
    data_.Ini("TARSK", "WebAuth", *c.headers ? "Yes" : "No");
    const std::string answer = Get(c.target, c.headers);
    EXPECT_EQ(answer, std::string("HTTP/1.0 200 OK\r\nContent-type: ") + c.head + "\r\n\r\n" + c.body)
        << c.target << " " << c.headers;
  }
  // Without a fall-back page: 404.
  fs::remove(site_ + "default.htm");
  data_.Ini("TARSK", "WebAuth", "No");
  EXPECT_EQ(Get("/missing.htm"), "HTTP/1.0 404 Not Found\r\n\r\n");
  data_.Ini("TARSK", "WebAuth", "Yes");
  Write(own + "default.htm", "alice's menu");
  EXPECT_EQ(Get("/missing.htm", alice), "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\nalice's menu");
}

TEST_F(WebMenuSite, CreditBalanceShownToItsAccountOnly) {
  Write(site_ + "default.htm",
        "<!@@StartBlockAvailableCredits@@>[@@AvailableCredits@@]<!@@EndBlockAvailableCredits@@>");
  data_.Ini("TARSK", "WebAuth", "Yes");
  AddAccount("rich", "pw", 0);
  AddAccount("plain", "pw", 0);
  CreateUserCredit("rich");
  RefundUserCredit("rich", 25);
  const auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  EXPECT_EQ(body(Get("/", "Authorization: Basic cmljaDpwdw==\r\n")), "[25]");  // rich:pw
  EXPECT_EQ(body(Get("/", "Authorization: Basic cGxhaW46cHc=\r\n")), "");      // plain:pw
  data_.Ini("TARSK", "WebAuth", "No");
  EXPECT_EQ(body(Get("/")), "");
}

TEST_F(WebMenuSite, MenuOffAnswersUnknownRequest) {
  Write(site_ + "default.htm", "menu");
  data_.Ini("TARSK", "WebMenu", "No");
  EXPECT_EQ(Get("/").substr(0, 26), "HTTP/1.0 400 Bad Request\r\n");
  data_.Ini("TARSK", "WebMenu", "Yes");
  EXPECT_EQ(Get("/"), "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\nmenu");
}

// ---- Administration ------------------------------------------------------------------

std::string Basic(const std::string& user, const std::string& password) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return "Authorization: Basic " + out + "\r\n";
}

TEST_F(WebMenuSite, AdministratorLoginAndAddressList) {
  Write(admin_ + "INDEX.HTM", "index\r\n");
  data_.Ini("TARSK", "AdminPassword", ScramblePassword(kPasswordScrambleKey, "Main").c_str());
  data_.Ini("TARSK", "AdminPasswordDelete", "del");
  data_.Ini("TARSK", "AdminPasswordModify", "mod");
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nindex\r\n";
  const std::string refused = "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"QivSMS Administration\"\r\n\r\n";
  struct Case {
    const char* adminUser;
    std::string headers;
    const char* query;
    bool admitted;
  } cases[] = {
      {"", Basic("", "Main"), "", false},  // no administrator: nobody
      {"", Basic("", ""), "", false},
      {"root", Basic("root", "Main"), "", true},
      {"root", Basic("ROOT", "main"), "", true},  // case ignored
      {"root", Basic("root", "del"), "", true},
      {"root", Basic("root", "mod"), "", true},
      {"root", Basic("root", "wrong"), "", false},
      {"root", Basic("other", "Main"), "", false},
      {"root", "", "?User=root&Password=mod", true},
      {"root", "", "?UserName=root&Password=del", true},
      {"root", Basic("root", "wrong"), "?User=root&Password=Main", false},  // Basic given: parameters unread
  };
  for (const Case& c : cases) {
    data_.Ini("TARSK", "AdminUser", c.adminUser);
    EXPECT_EQ(Get(std::string("/ADMIN") + c.query, c.headers), c.admitted ? ok : refused)
        << c.adminUser << " " << c.headers << c.query;
  }
  data_.Ini("TARSK", "AdminUser", "root");
  const std::string login = Basic("root", "Main");
  struct Address {
    const char* list;
    const char* peer;
    bool allowed;
  } addresses[] = {
      {"", "10.9.9.9", true},
      {"10.0.0.* ; 127.0.0.2", "127.0.0.2", true},
      {"10.0.0.* ; 127.0.0.2", "10.0.0.7", true},
      {"10.0.0.* ; 127.0.0.2", "127.0.0.1", false},  // not special here
      {"10.0.0.*,  192.168.1.5", "192.168.1.5", true},
      {"10.0.0.*", "10.0.1.1", false},
  };
  for (const Address& a : addresses) {
    data_.Ini("TARSK", "AdminIPAddressList", a.list);
    const std::string answer = Answer("GET /ADMIN HTTP/1.0\r\n" + login + "\r\n", a.peer);
    if (a.allowed) {
      EXPECT_EQ(answer, ok) << a.list << " " << a.peer;
    } else {
      EXPECT_EQ(answer, std::string("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
                                    "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed "
                                    "from ") + a.peer + ".\r\n</BODY></HTML>\r\n")
          << a.list << " " << a.peer;
    }
  }
}

TEST_F(WebMenuSite, AdministrationPathsAndStaticFiles) {
  data_.Ini("TARSK", "AdminUser", "root");
  data_.Ini("TARSK", "AdminPasswordModify", "mod");
  const std::string login = Basic("root", "mod");
  Write(admin_ + "INDEX.HTM", "index\r\n");
  Write(admin_ + "logo.gif", "GIF89a-logo");
  Write(admin_ + "img/Doc.DM", "drm");
  Write(admin_ + "notes", "plain");
  Write(program_.path() + "/TARSK.INI", "[TARSK]\r\nsecret\r\n");
  Write(outside_.path() + "/out.txt", "outside");
  fs::create_symlink(outside_.path() + "/out.txt", admin_ + "out.txt");
  const std::string index = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nindex\r\n";
  const std::string notFound = "HTTP/1.0 404 Not Found\r\n\r\n";
  const auto file = [](const char* type, const std::string& body) {
    return std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    const char* target;
    std::string answer;
  } cases[] = {
      {"/ADMIN", index},
      {"/admin?x=1", index},
      {"/ADMIN/logo.gif", file("image/gif", "GIF89a-logo")},
      {"/ADMIN/LOGO.GIF", file("image/gif", "GIF89a-logo")},
      {"/ADMIN/img/doc.dm", file("application/vnd.oma.drm.message", "drm")},
      {"/ADMIN/notes", file("application/octet-stream", "plain")},
      {"/ADMIN/", notFound},
      {"/ADMINISTRATOR", notFound},
      {"/ADMIN/../TARSK.INI", notFound},
      {"/ADMIN/../../TARSK.INI", notFound},
      {"/ADMIN/img/../../TARSK.INI", notFound},
      {"/ADMIN/%2e%2e/TARSK.INI", notFound},
      {"/ADMIN/..\\TARSK.INI", notFound},
      {"/ADMIN/out.txt", notFound},  // a link out of the folder
      {"/ADMIN/img", notFound},      // a folder
      {"/ADMIN/logo.gif?v=2", notFound},  // the query is part of the name
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.target, login), c.answer) << c.target;
}

TEST_F(WebMenuSite, IndexFormDispatchesByOption) {
  data_.Ini("TARSK", "AdminUser", "root");
  data_.Ini("TARSK", "AdminPasswordDelete", "del");
  Write(admin_ + "INDEX.HTM", "index\r\n");
  Write(admin_ + "USERS.HTM", "users-list\r\n");
  Write(admin_ + "SMSUSERS.HTM", "accounts-list\r\n");
  Write(admin_ + "STATUS.HTM", "status-page\r\n");
  Write(admin_ + "LOGFILES.HTM", "log-files\r\n");
  const std::string login = Basic("root", "del");
  // Each page shows its template (the XML status its document) after its head.
  const auto shows = [](const std::string& answer, const std::string& what) {
    const size_t body = answer.find("\r\n\r\n");
    return body != std::string::npos && answer.find(what, body) != std::string::npos;
  };
  const auto post = [&](const std::string& body) {
    return Answer("POST /ADMIN HTTP/1.0\r\n" + login + "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  const std::string index = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nindex\r\n";
  struct Case {
    const char* body;
    const char* shows;  // what the page shows, or "" for the index, or "-" for nothing
  } cases[] = {
      {"AdminOption=Status&AdminSelectOption.x=12&AdminSelectOption.y=7", "status-page"},
      {"AdminOption=status&AdminSelectOption=Select", "status-page"},
      {"AdminOption=XMLStatus&AdminSelectOption=Go", "<QivSMSStatus>"},
      {"AdminOption=LogFiles&AdminSelectOption=Go", "log-files"},
      {"AdminOption=Users&AdminSelectOption=Go", "users-list"},
      {"AdminOption=SMSUsers&AdminSelectOption=Go", "accounts-list"},
      {"AdminOption=Status", ""},  // no select field: the index
      {"AdminOption=Other&AdminSelectOption=Go", ""},
      {"AdminOption=ChgPass&AdminSelectOption=Go", "-"},
  };
  for (const Case& c : cases) {
    const std::string answer = post(c.body);
    if (std::string(c.shows) == "-") {
      EXPECT_EQ(answer.substr(0, 22), "HTTP/1.0 500 Internal ") << c.body;  // nothing sent
    } else if (*c.shows == 0) {
      EXPECT_EQ(answer, index) << c.body;
    } else {
      EXPECT_TRUE(shows(answer, c.shows)) << c.body << answer;
    }
  }
  // The paths of the pages, GET and POST.
  struct Path {
    const char* method;
    const char* target;
    const char* shows;
  } paths[] = {
      {"GET", "/ADMIN/STATUS", "status-page"},         {"POST", "/admin/status?x", "status-page"},
      {"GET", "/ADMIN/XMLSTATUS", "<QivSMSStatus>"},   {"GET", "/ADMIN/LOGFILES?x", "log-files"},
      {"GET", "/ADMIN/USERS", "users-list"},
      {"POST", "/ADMIN/SMSUSERS", "accounts-list"},
  };
  for (const Path& p : paths) {
    const std::string answer = Answer(std::string(p.method) + " " + p.target + " HTTP/1.0\r\n" + login +
                                      "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(shows(answer, p.shows)) << p.target << answer;
  }
  // A page name followed by more letters is a static file.
  EXPECT_EQ(Get("/ADMIN/STATUSX", login), "HTTP/1.0 404 Not Found\r\n\r\n");
}

TEST_F(WebMenuSite, TemplateRulesOfTheAdministrationPages) {
  Write(admin_ + "PAGE.HTM",
        "<form action=\"@@PostURL@@\">\r\n"
        "@@BeginIfError@@\r\n"
        "<p>@@ErrorMessage@@</p>\r\n"
        "@@EndIfError@@\r\n"
        "@@BeginNoCrlf@@\r\n"
        "<a\r\n"
        " href=\"@@QuitURL@@\">\r\n"
        "@@EndNoCrlf@@\r\n"
        "<tr>@@Name@@</tr>\r\n"
        "@@Owner@@ end\r\n");
  const auto render = [&](const std::string& error) {
    HttpServerRequest request;
    (void)request.Parse("GET /ADMIN HTTP/1.0\r\n\r\n");
    WebRequestContext context;
    context.request = &request;
    AdminPage page{"PAGE.HTM", "/ADMIN/X", "/", error, AdminNotFound::kNotFound};
    page::Fill fill;
    fill.Lines("Name", {page::Fill().Text("Name", "a<b"), page::Fill().Text("Name", "c&d")});
    fill.Text("Owner", "\"o\"");
    (void)SendAdminPage(context, page, fill);
    HttpAnswer answer;
    EXPECT_TRUE(context.TakeAnswer(answer));
    return test_support::StatusLineOf(answer) + "|" + answer.body;
  };
  const std::string tail = "<a href=\"/\"><tr>a&lt;b</tr>\r\n<tr>c&amp;d</tr>\r\n&quot;o&quot; end\r\n";
  EXPECT_EQ(render(""), "HTTP/1.0 200 OK|<form action=\"/ADMIN/X\">\r\n" + tail);
  EXPECT_EQ(render("User <x> not found"),
            "HTTP/1.0 200 OK|<form action=\"/ADMIN/X\">\r\n<p>User &lt;x&gt; not found</p>\r\n" + tail);
  // The two forms of a missing template.
  for (const auto& [form, status] : {std::pair{AdminNotFound::kNotFound, "HTTP/1.0 404 Not Found"},
                                     std::pair{AdminNotFound::kFileNotFound, "HTTP/1.0 404 File Not Found"}}) {
    HttpServerRequest request;
    (void)request.Parse("GET /ADMIN HTTP/1.0\r\n\r\n");
    WebRequestContext context;
    context.request = &request;
    EXPECT_FALSE(SendAdminPage(context, AdminPage{"NONE.HTM", "", "", "", form}));
    HttpAnswer answer;
    ASSERT_TRUE(context.TakeAnswer(answer));
    EXPECT_EQ(test_support::StatusLineOf(answer), status);
    EXPECT_EQ(answer.body, "");
  }
}

TEST(AdminCrossSite, ForeignOriginRefererOrFetchSiteIsRefused) {
  struct Case {
    const char* headers;
    bool tls;
    bool refused;
  } cases[] = {
      {"Host: gw:8800\r\n", false, false},  // neither header: scripts pass
      {"Host: gw:8800\r\nOrigin: http://gw:8800\r\n", false, false},
      {"Host: GW:8800\r\nReferer: http://gw:8800/ADMIN/SMSUSERS\r\n", false, false},
      {"Host: gw\r\nOrigin: http://gw:80\r\n", false, false},
      {"Host: gw\r\nOrigin: https://gw\r\n", true, false},
      {"Host: gw:8800\r\nOrigin: http://evil.example\r\n", false, true},
      {"Host: gw:8800\r\nReferer: http://evil.example/page\r\n", false, true},
      {"Host: gw:8800\r\nOrigin: http://gw:8800\r\nReferer: http://evil.example/\r\n", false, true},
      {"Host: gw:8800\r\nOrigin: http://gw:8801\r\n", false, true},
      {"Host: gw:8800\r\nOrigin: null\r\n", false, true},
      {"Host: gw:8800\r\nReferer: http://gw:8800@evil.example/\r\n", false, true},
      {"Origin: http://gw:8800\r\n", false, true},  // no Host to compare with
      // A browser's request says where it comes from even when the page hides Origin and Referer.
      {"Host: gw:8800\r\nSec-Fetch-Site: cross-site\r\n", false, true},
      {"Host: gw:8800\r\nSec-Fetch-Site: same-site\r\n", false, true},
      {"Host: gw:8800\r\nSec-Fetch-Site: same-origin\r\n", false, false},
      {"Host: gw:8800\r\nSec-Fetch-Site: none\r\n", false, false},  // typed in the address bar
      {"Host: gw:8800\r\nSec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", false, true},
  };
  for (const Case& c : cases) {
    for (CrossSiteAnswer form : {CrossSiteAnswer::kPage, CrossSiteAnswer::kPlainText}) {
      HttpServerRequest request;
      (void)request.Parse(std::string("POST /ADMIN/SMSUSERS HTTP/1.0\r\n") + c.headers + "\r\n");
      WebRequestContext context;
      context.request = &request;
      context.tls = c.tls;
      EXPECT_EQ(RefuseCrossSiteRequest(context, form), c.refused) << c.headers;
      HttpAnswer answer;
      EXPECT_EQ(context.TakeAnswer(answer), c.refused);
      if (c.refused && form == CrossSiteAnswer::kPlainText) {
        EXPECT_EQ(answer.body.substr(0, 7), "ERROR\r\n") << c.headers;
      }
      if (c.refused && form == CrossSiteAnswer::kPage) {
        EXPECT_EQ(test_support::StatusLineOf(answer), "HTTP/1.0 403 Forbidden");
        EXPECT_NE(answer.body.find("Cross-site request refused"), std::string::npos);
      }
    }
  }
}

}  // namespace
