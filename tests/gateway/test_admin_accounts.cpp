// Tests of the gateway account pages' form handler against Dorvane's account
// file, TARSK.INI and the accounts' folders: saving, renaming, credits,
// deleting, the names refused and cross-site requests refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/test_support/answer_text.h"
#include "shared/accounts/account_edit.h"
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/credit.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The handler's answer taken apart: the status line, the header lines in order, and the body. All
// three stay empty when the handler gives no answer.
struct Answer {
  std::string status;
  std::vector<std::string> head;
  std::string body;
};

class AdminAccounts : public testing::Test {
 protected:
  // Each test points TARSK_DATA at its own temporary folder, so the account file, TARSK.INI and
  // the users' folders start out empty. DorvaneResetForTests drops whatever Dorvane held from the
  // previous folder, and the program folder is taken from TARSK_BIN in the test environment.
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    ::setenv("TARSK_PROGRAM_DIR", std::getenv("TARSK_BIN"), 1);
    DorvaneResetForTests();
    TarskStartSettingsForTests() = TarskSettings{};
  }
  // Clears the start settings so the next test begins from fresh defaults.
  void TearDown() override { ForgetTarskStartSettings(); }

  // Posts the form body to the handler; extraHead: header lines ending in CR LF.
  Answer Post(const std::string& body, const std::string& extraHead = "") {
    HttpServerRequest request;
    // The Host header is what the cross-site test compares Origin and Referer against
    // (gw.example:8080). Content-Length is the byte count of the url-encoded form body.
    const std::string text = "POST /ADMIN/SMSUSERS HTTP/1.0\r\nHost: gw.example:8080\r\n" + extraHead +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_TRUE(request.Parse(text));
    // The context marks the request as a POST and hands it straight to the SMSUSERS handler, so
    // the server's routing is skipped. Credentials, where a step needs them, travel as the User
    // and Password fields of the form body.
    WebRequestContext context;
    context.request = &request;
    context.post = true;
    ProcessAdminRequestPostSMSUsers(context);
    HttpAnswer answer;
    Answer out;
    if (!context.TakeAnswer(answer)) return out;
    out.status = test_support::StatusLineOf(answer);
    out.head = test_support::HeaderLinesOf(answer);
    out.body = answer.body;
    return out;
  }

  // Opens the account file read-only for every lookup. Finding "ACME" for an account saved as
  // "acme" shows that the lookup ignores case.
  static bool Find(const std::string& name, GatewayUserRecord& record) {
    SMSUserFileHandle h = nullptr;
    if (!SMSOpenUserFile(&h, SMS_USERFILE_READ)) return false;
    const bool found = SMSFindUserRecord(h, name.c_str(), &record) != 0;
    SMSCloseUserFile(h);
    return found;
  }
  // Adds a record in which only the name is set; every other field is zero.
  static void Add(const std::string& name) {
    GatewayUserRecord r{};
    strncpy(r.userName, name.c_str(), sizeof r.userName - 1);
    SMSUserFileHandle h = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&h, SMS_USERFILE_READWRITE));
    ASSERT_TRUE(SMSAddUser(h, &r));
    SMSCloseUserFile(h);
  }
  // Returns -1 when the account file cannot be opened, which keeps that case apart from an empty
  // file.
  static int Count() {
    SMSUserFileHandle h = nullptr;
    if (!SMSOpenUserFile(&h, SMS_USERFILE_READ)) return -1;
    const int n = SMSGetRecordCount(h);
    SMSCloseUserFile(h);
    return n;
  }
  // Reads all of TARSK.INI as text, so a test can check that a refused step left it byte for byte
  // unchanged.
  static std::string Ini() {
    std::ifstream in(SMSIniGetFilename());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are built before SetUp runs, so the folder's path is ready for setenv.
  test_support::TempFolder data_{"admin-accounts"};
};

// A new account's form, new because OldUserName is empty. Password "pw" and ConfirmPassword "PW"
// differ only in case and still count as a match, and "pw" is what gets stored. The forced sender
// gives 30 digits, of which 19 are kept. RecipientAddresses become the account's routing patterns,
// which are kept apart from the record.
const std::string kSaveNew =
    "OldUserName=&NewUserName=acme&Password=pw&ConfirmPassword=PW&FullName=Acme+Ltd"
    "&ForcedSenderAddress=123456789012345678901234567890&RestrictIPAddress=10.0.0.*"
    "&EnableWebLogin=Yes&EnableSmppLogin=Yes&RecipientAddresses=4477*,!44771"
    "&ThrottleSpeed=10/1&WebOptions=178&MessageLimitPerDay=5&MessageLimitPerMonth=50"
    "&SaveSMSUser=Save";

}  // namespace

TEST_F(AdminAccounts, SaveMakesTheRecordRoutingAndCredit) {
  // EnableCreditBalance=Yes gives the new account a credit balance.
  const Answer a = Post(kSaveNew + "&EnableCreditBalance=Yes");
  EXPECT_EQ(a.status, "HTTP/1.0 200 OK");
  EXPECT_NE(a.body.find("<OPTION SELECTED>acme - Acme Ltd"), std::string::npos) << a.body;

  GatewayUserRecord r{};
  ASSERT_TRUE(Find("ACME", r));
  EXPECT_STREQ(r.userName, "acme");
  EXPECT_STREQ(r.password, "pw");
  EXPECT_STREQ(r.fullName, "Acme Ltd");
  EXPECT_STREQ(r.forcedSender, "1234567890123456789");  // the form's 19 characters
  EXPECT_STREQ(r.allowedAddresses, "10.0.0.*");
  EXPECT_STREQ(r.speedLimit, "10/1");
  // Web login is stored inverted, so EnableWebLogin=Yes gives webLoginDisabled 0. With no
  // EnableSmtpLogin field, smtpLoginEnabled is 0.
  EXPECT_EQ(r.webLoginDisabled, 0);
  EXPECT_EQ(r.smppLoginEnabled, 1);
  EXPECT_EQ(r.smtpLoginEnabled, 0);
  EXPECT_EQ(r.webMenuOptions, 178);
  EXPECT_EQ(uint32_t{r.messagesPerDay}, 5u);  // copied: the record is packed
  EXPECT_EQ(uint32_t{r.messagesPerMonth}, 50u);
  EXPECT_EQ(AccountRoutingPatterns("acme"), "4477*,!44771");
  EXPECT_TRUE(HasUserCredit("acme"));

  // Editing shows it back, with the stored password and the routing patterns.
  const Answer edit = Post("DefinedSMSUsers=acme+-+Acme+Ltd&EditSMSUser=Edit");
  // An unchecked box shows as VALUE="Yes" followed directly by " >", with no CHECKED.
  for (const char* shown : {"VALUE=\"acme\"", "VALUE=\"pw\"", "VALUE=\"4477*,!44771\"", "VALUE=\"178\" SELECTED",
                            "NAME=\"EnableWebLogin\" VALUE=\"Yes\" CHECKED", "NAME=\"EnableSmtpLogin\" VALUE=\"Yes\" >"})
    EXPECT_NE(edit.body.find(shown), std::string::npos) << shown;
}

// A save whose OldUserName differs from NewUserName is a rename. The account's folder moves with
// its files, and its routing key moves to the new name; another account's key stays.
TEST_F(AdminAccounts, RenameMovesFolderAndRoutingKey) {
  ASSERT_EQ(Post(kSaveNew).status, "HTTP/1.0 200 OK");
  const std::string oldFolder = GetUsersDirectory("acme");
  fs::create_directories(oldFolder);
  std::ofstream(oldFolder + "2024.QTA") << "x";
  // A second account's key, so the test can check that the rename touches only the renamed
  // account's key.
  ASSERT_TRUE(SetAccountRoutingPatterns("other", "555*"));

  const Answer a = Post("OldUserName=acme&NewUserName=beta&Password=pw&ConfirmPassword=pw"
                        "&RecipientAddresses=9999*&SaveSMSUser=Save");
  EXPECT_NE(a.body.find("<OPTION SELECTED>beta"), std::string::npos) << a.body;
  GatewayUserRecord r{};
  EXPECT_FALSE(Find("acme", r));
  EXPECT_TRUE(Find("beta", r));
  EXPECT_EQ(Count(), 1);
  EXPECT_FALSE(fs::exists(oldFolder));
  EXPECT_TRUE(fs::exists(GetUsersDirectory("beta") + "2024.QTA"));
  EXPECT_EQ(AccountRoutingPatterns("acme"), "");
  EXPECT_EQ(AccountRoutingPatterns("beta"), "9999*");
  EXPECT_EQ(AccountRoutingPatterns("other"), "555*");

  // A change of case only keeps the one record.
  Post("OldUserName=beta&NewUserName=BETA&SaveSMSUser=Save");
  EXPECT_EQ(Count(), 1);
  ASSERT_TRUE(Find("beta", r));
  EXPECT_STREQ(r.userName, "BETA");
}

// When the new name already has a folder, the save is refused as a whole. The record, its credit
// and TARSK.INI all stay as they were.
TEST_F(AdminAccounts, RenameOntoAFolderIsRefusedAndDeleteTakesTheRoutingKey) {
  ASSERT_EQ(Post(kSaveNew + "&EnableCreditBalance=Yes").status, "HTTP/1.0 200 OK");
  const std::string users = GetUsersDirectory();
  fs::create_directories(users + "beta");  // left by an account deleted by hand
  const std::string iniBefore = Ini();

  // The folder cannot move: the record, its folder and its key stay as they were.
  const Answer a = Post("OldUserName=acme&NewUserName=beta&Password=pw&ConfirmPassword=pw"
                        "&RecipientAddresses=9999*&SaveSMSUser=Save");
  EXPECT_NE(a.body.find("The account's folder could not be renamed: beta has a folder already"), std::string::npos)
      << a.body;
  GatewayUserRecord r{};
  EXPECT_TRUE(Find("acme", r));
  EXPECT_FALSE(Find("beta", r));
  EXPECT_TRUE(HasUserCredit("acme"));
  EXPECT_EQ(Ini(), iniBefore);

  // Deleting acme removes its folder and routing key, while the stray beta folder that belongs to
  // no account is left in place.
  Post("SMSUsersToDelete=acme&ConfirmDeleteSMSUser=Delete");
  EXPECT_FALSE(Find("acme", r));
  EXPECT_FALSE(fs::exists(users + "acme"));
  EXPECT_EQ(AccountRoutingPatterns("acme"), "");
  EXPECT_TRUE(fs::exists(users + "beta"));
}

// After every refused save, only "taken" may be in the account file and TARSK.INI must be
// unchanged. The names refused are: empty; ".."; names holding "/", "\" or "="; a name with a
// leading ";"; and a name carrying CR LF with an INI section line. "TAKEN" is refused because
// names are compared without regard to case.
TEST_F(AdminAccounts, RefusedSavesChangeNothing) {
  Add("taken");
  const std::string iniBefore = Ini();
  const struct {
    const char* form;
    const char* message;
  } cases[] = {
      {"NewUserName=", "User name is required"},
      {"NewUserName=..", "User name may not be"},
      {"NewUserName=a%2Fb", "User name may not be"},
      {"NewUserName=a%5Cb", "User name may not be"},
      {"NewUserName=%3Bx", "User name may not be"},
      {"NewUserName=a%3Db", "User name may not be"},
      {"NewUserName=a%0D%0A%5BTARSK%5D", "User name may not be"},
      {"NewUserName=x&Password=a&ConfirmPassword=b", "Password fields do not match"},
      {"NewUserName=TAKEN", "User Name already defined"},
      {"NewUserName=x&RecipientAddresses=1%0D%0A%5BTARSK%5D%0D%0AAdminUser%3Dme", "Recipient addresses may not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // None of these forms carries an OldUserName, so each one is a save of a new account.
    const Answer a = Post(std::string(c.form) + "&SaveSMSUser=Save");
    EXPECT_NE(a.body.find(c.message), std::string::npos) << a.body;
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Ini(), iniBefore);
  }
  // The mismatch shows the password field empty.
  const Answer a = Post("NewUserName=x&Password=secret&ConfirmPassword=other&SaveSMSUser=Save");
  EXPECT_EQ(a.body.find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(GetUsersDirectory() + "x"));
}

TEST_F(AdminAccounts, CreditsAreSwitchedAndAdded) {
  // OldUserName and NewUserName are both acme, so each save of this string edits acme in place
  // with its credit balance kept on.
  const std::string save = "OldUserName=acme&NewUserName=acme&EnableCreditBalance=Yes&SaveSMSUser=Save";
  Post(kSaveNew + "&EnableCreditBalance=Yes");
  // A new account's empty balance says why its messages are refused.
  const std::string note = "no credits: messages are refused until credits are added";
  Answer a = Post("DefinedSMSUsers=acme&EditSMSUser=Edit");
  EXPECT_NE(a.body.find(">0</SPAN> (" + note), std::string::npos) << a.body;
  a = Post(save + "&CreditsToAdd=10");
  EXPECT_EQ(a.body.find(note), std::string::npos);
  EXPECT_NE(a.body.find("Credits Updated"), std::string::npos);
  // The two additions add up: 10 + 50 gives a balance of 60, shown as >60<.
  a = Post(save + "&CreditsToAdd=50");
  EXPECT_NE(a.body.find("Credits Updated"), std::string::npos);
  EXPECT_NE(a.body.find(">60<"), std::string::npos) << a.body;
  // Off deletes the balance; on again starts from nothing.
  Post("OldUserName=acme&NewUserName=acme&SaveSMSUser=Save");
  EXPECT_FALSE(HasUserCredit("acme"));
  a = Post("DefinedSMSUsers=acme&EditSMSUser=Edit");
  EXPECT_NE(a.body.find(">unlimited<"), std::string::npos);
  Post(save);
  // Turning the balance back on starts from 0, not from the earlier 60.
  EXPECT_EQ(CheckUserCredit("acme", nullptr, 0, true), 0);
}

TEST_F(AdminAccounts, DeleteNeedsItsPasswordAndTakesOnlyExistingAccounts) {
  // With AdminPasswordDelete set to "Del", the delete steps ask for the User and Password fields.
  // "del" and "DEL" are both accepted, so the password is compared without regard to case.
  SMSIniWriteProfileString("TARSK", "AdminPasswordDelete", "Del");
  // "c/d" goes straight into the file through Add, which skips the form's name checks.
  for (const char* name : {"a", "b", "a-b", "c/d"}) Add(name);
  const std::string users = GetUsersDirectory();
  for (const char* folder : {"a", "b", "a-b", "keep"}) {
    fs::create_directories(users + folder);
    std::ofstream(users + folder + "/2024.QTA") << "x";
  }

  // The delete password is asked for again, with its own realm.
  Answer a = Post("DefinedSMSUsers=a&DeleteSMSUser=Delete&User=admin&Password=admin");
  EXPECT_EQ(a.status, "HTTP/1.0 401 Auth Required");
  ASSERT_FALSE(a.head.empty());
  EXPECT_EQ(a.head[0], "WWW-Authenticate: Basic realm=\"QivSMS Administration Delete User\"");
  // Delete works in two steps. DeleteSMSUser shows the chosen names, each listed entry cut at its
  // dash, and ConfirmDeleteSMSUser then deletes them; the confirm step also needs the password.
  a = Post("DefinedSMSUsers=a+-+Name&DefinedSMSUsers=b&DeleteSMSUser=Delete&User=admin&Password=del");
  EXPECT_NE(a.body.find("VALUE=\"a\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("VALUE=\"b\""), std::string::npos);
  EXPECT_EQ(Post("SMSUsersToDelete=a&ConfirmDeleteSMSUser=Delete").status, "HTTP/1.0 401 Auth Required");
  EXPECT_TRUE(fs::exists(users + "a"));

  // Unknown names, the empty name and names that would share or leave a
  // folder delete no folder; "c/d" exists, but its folder would be a-b's.
  a = Post("SMSUsersToDelete=a&SMSUsersToDelete=..&SMSUsersToDelete=keep&SMSUsersToDelete=+-+x"
           "&SMSUsersToDelete=c%2Fd&SMSUsersToDelete=b&ConfirmDeleteSMSUser=Delete&User=admin&Password=DEL");
  EXPECT_EQ(a.status, "HTTP/1.0 200 OK");
  GatewayUserRecord r{};
  EXPECT_FALSE(Find("a", r));
  EXPECT_FALSE(Find("b", r));
  // The record for c/d is deleted, even though no folder is removed for it.
  EXPECT_FALSE(Find("c/d", r));
  EXPECT_TRUE(Find("a-b", r));
  EXPECT_FALSE(fs::exists(users + "a"));
  EXPECT_FALSE(fs::exists(users + "b"));
  EXPECT_TRUE(fs::exists(users + "a-b/2024.QTA"));
  EXPECT_TRUE(fs::exists(users + "keep/2024.QTA"));
}

// When a request has an Origin or Referer header, it must name the same host and port as the Host
// header. A request that has neither is accepted. Both the save and the delete are checked against
// each header.
TEST_F(AdminAccounts, CrossSiteChangesAreRefused) {
  Add("victim");
  const struct {
    const char* head;
    bool refused;
  } cases[] = {
      {"Origin: http://evil.example\r\n", true},
      {"Referer: http://evil.example/page.html\r\n", true},
      {"Origin: http://gw.example:8080\r\n", false},
      {"Referer: http://gw.example:8080/ADMIN/SMSUSERS\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const Answer save = Post("NewUserName=made&SaveSMSUser=Save", c.head);
    const Answer del = Post("SMSUsersToDelete=victim&ConfirmDeleteSMSUser=Delete", c.head);
    GatewayUserRecord r{};
    // "made" exists only when the request was accepted, and "victim" survives only when it was
    // refused.
    EXPECT_EQ(Find("made", r), !c.refused);
    EXPECT_EQ(Find("victim", r), c.refused);
    if (c.refused) {
      EXPECT_NE(save.status, "HTTP/1.0 200 OK");
      EXPECT_NE(del.status, "HTTP/1.0 200 OK");
    }
    // Put back what a pass changed.
    Add("victim");
    // Removes "made" and ignores the result, since a refused pass never created it.
    SMSUserFileHandle h = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&h, SMS_USERFILE_READWRITE));
    (void)SMSDeleteUser(h, "made");
    SMSCloseUserFile(h);
  }
}
