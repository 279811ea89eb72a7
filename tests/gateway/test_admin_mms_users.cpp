// Tests of the multimedia user pages' form handler against Pavodll's user
// store and the users' folders: saving with aliases, renumbering, finding,
// deleting, statistics, and the names refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/test_support/answer_text.h"
#include "shared/frame/dunmer_binding.h"
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "shared/accounts/quota.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own data folder, a fresh Dorvane state and default start settings, so users
// saved by one test never show up in another.
class AdminMmsUsers : public testing::Test {
 protected:
  // The child process of ListIsTheSameWithoutDunmer inherits TARSK_DATA from its parent, so it
  // reads the same user store and compares against the page the parent saved.
  void SetUp() override {
    // The child of ListIsTheSameWithoutDunmer keeps its parent's folders.
    if (!std::getenv("TARSK_ADMIN_CHILD")) {
      ::setenv("TARSK_DATA", data_.path().c_str(), 1);
      ::setenv("TARSK_PROGRAM_DIR", std::getenv("TARSK_BIN"), 1);
    }
    DorvaneResetForTests();
    // Default start settings here, and ForgetTarskStartSettings in TearDown, keep settings changes
    // inside one test.
    TarskStartSettingsForTests() = TarskSettings{};
  }
  void TearDown() override { ForgetTarskStartSettings(); }

  // Builds a complete HTTP/1.0 POST whose Content-Length is the body's byte count, so the parser
  // takes the whole form, then runs the users handler on it; returns the answer body, or an empty
  // string when the handler produced no answer.
  std::string Post(const std::string& body, std::string* status = nullptr) {
    HttpServerRequest request;
    EXPECT_TRUE(request.Parse("POST /ADMIN/USERS HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body));
    WebRequestContext context;
    context.request = &request;
    context.post = true;
    ProcessAdminRequestPostUsers(context);
    HttpAnswer answer;
    if (!context.TakeAnswer(answer)) return "";
    if (status) *status = test_support::StatusLineOf(answer);
    return answer.body;
  }

  // Returns the number that owns the alias, or an empty string when PavoFindAlias finds none.
  static std::string AliasOwner(const char* alias) {
    char user[64] = {};
    return PavoFindAlias(alias, user, sizeof user) ? user : "";
  }
  static bool Exists(const char* number) {
    MMSUserRecord r{};
    return PavoFindUserRecord(number, &r) != 0;
  }

  // The folder is created when the fixture is constructed, before SetUp runs, so its path is ready
  // when SetUp exports it.
  test_support::TempFolder data_{"admin-mms-users"};
};

// An empty oldNumber saves a new user. Both password fields are "pw", so a mismatch never refuses
// these saves, and FullName Jo makes the list entry read "number - Jo".
std::string Save(const std::string& oldNumber, const std::string& number, const std::string& alias) {
  return "OldPhoneNumber=" + oldNumber + "&NewPhoneNumber=" + number + "&Alias=" + alias +
         "&Password=pw&ConfirmPassword=pw&FullName=Jo&SaveUser=Save";
}

}  // namespace

TEST_F(AdminMmsUsers, SaveRenumberAndAliasChanges) {
  std::string page = Post(Save("", "111", "jo"));
  EXPECT_NE(page.find("<OPTION SELECTED>111 - Jo"), std::string::npos) << page;
  MMSUserRecord r{};
  ASSERT_TRUE(PavoFindUserRecord("111", &r));
  EXPECT_STREQ(r.alias, "jo");
  EXPECT_STREQ(r.password, "pw");
  EXPECT_EQ(AliasOwner("jo"), "111");

  // Another user may not take the alias.
  page = Post(Save("", "222", "JO"));
  // The alias check ignores case: "JO" clashes with the "jo" owned by 111, and the refused save
  // stores no user 222.
  EXPECT_NE(page.find("Alias JO already in use by 111"), std::string::npos) << page;
  EXPECT_FALSE(Exists("222"));

  // Changing only the alias keeps the folder and frees the old alias.
  const std::string folder = GetMMSUserDirectory("111");
  // A file is placed in the user's folder so the next save can show whether the folder was kept or
  // removed.
  std::ofstream(folder + "111-2024.QTA") << "x";
  // Old and new numbers are equal, so only the alias changes.
  Post(Save("111", "111", "joe"));
  EXPECT_EQ(AliasOwner("jo"), "");
  EXPECT_EQ(AliasOwner("joe"), "111");
  EXPECT_TRUE(fs::exists(folder + "111-2024.QTA"));

  // A new number deletes the old one's folder and statistics.
  Post(Save("111", "333", "joe"));
  EXPECT_FALSE(Exists("111"));
  EXPECT_TRUE(Exists("333"));
  EXPECT_EQ(AliasOwner("joe"), "333");
  EXPECT_FALSE(fs::exists(folder));
}

// One user already exists, so after each refused form the count must still be 1 and alias "x" must
// still be unowned. The cases cover an empty number or alias, ".." and an encoded slash ("4%2F4"
// decodes to "4/4"), a number that is already defined, and mismatched passwords.
TEST_F(AdminMmsUsers, RefusedSavesStoreNothing) {
  Post(Save("", "111", "jo"));
  const struct {
    std::string form;
    const char* message;
  } cases[] = {
      {Save("", "", "x"), "Phone number and alias names are required"},
      {Save("", "444", ""), "Phone number and alias names are required"},
      {Save("", "..", "x"), "Phone number may not be"},
      {Save("", "4%2F4", "x"), "Phone number may not be"},
      {Save("", "111", "x"), "Phone number already defined"},
      {"NewPhoneNumber=444&Alias=x&Password=a&ConfirmPassword=b&SaveUser=Save", "Password fields do not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_NE(Post(c.form).find(c.message), std::string::npos);
    EXPECT_EQ(PavoGetUserCount(), 1);
    EXPECT_EQ(AliasOwner("x"), "");
  }
}

// A search first tries the text as a number, then as an alias ignoring case; both hits show the
// edit form with 111 filled in.
TEST_F(AdminMmsUsers, FindByNumberThenAlias) {
  Post(Save("", "111", "jo"));
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"111", "VALUE=\"111\""},
      {"JO", "VALUE=\"111\""},
      {"zz", "User zz not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(Post(std::string("FindUserText=") + c.text + "&FindUser=Find").find(c.shown), std::string::npos);
  }
}

TEST_F(AdminMmsUsers, DeleteTakesAliasAndFolderOfExistingUsersOnly) {
  Post(Save("", "111", "jo"));
  const std::string folder = GetMMSUserDirectory("111");
  const std::string root = GetPavoUsersDirectory();
  std::ofstream(folder + "111-2024.QTA") << "x";
  // "111+-+Jo" is the list entry "111 - Jo" with form spaces. ".." and the unknown 999 must delete
  // nothing: the users root survives and no folder is made for 999.
  Post("UsersToDelete=111+-+Jo&UsersToDelete=..&UsersToDelete=999&ConfirmDeleteUser=Delete");
  EXPECT_FALSE(Exists("111"));
  EXPECT_EQ(AliasOwner("jo"), "");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(root));
  EXPECT_FALSE(fs::exists(root + "999XXX/XXX/999"));
}

TEST_F(AdminMmsUsers, EditPageShowsLimitsAndLeapYearStatistics) {
  // The default daily and monthly limits are read from the PAVO profile section. The edit page
  // must show the default box checked and the value 10.
  PavoIniWriteProfileString("PAVO", "DefaultMsgLimitPerDay", "10");
  PavoIniWriteProfileString("PAVO", "DefaultMsgLimitPerMonth", "100");
  Post(Save("", "1234", "jo"));
  // One count of 4 is encoded into a counter block and written as raw bytes to the 2024 quota
  // file. The page must list that day and the month's total.
  std::array<uint32_t, kCounterSlots> counters{};
  counters[CounterSlot(2024, 2, 29)] = 4;
  std::array<unsigned char, kCounterFileBytes> raw{};
  EncodeCounterBlock(counters, raw);
  std::ofstream(MMSUserQuotaFileName("1234", 2024), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), raw.size());
  // Checks that the quota file sits inside the user's folder under the Pavo users directory.
  EXPECT_EQ(MMSUserQuotaFileName("1234", 2024), GetPavoUsersDirectory() + "1234XX/XXX/1234/1234-2024.QTA");

  const std::string page = Post("DefinedUsers=1234+-+Jo&EditUser=Edit");
  EXPECT_NE(page.find("February 29, 2024 -- 4 messages"), std::string::npos) << page;
  EXPECT_NE(page.find("TOTAL - February 2024 -- 4 messages"), std::string::npos);
  EXPECT_NE(page.find("NAME=\"MessageLimitDefault\" VALUE=\"Yes\" CHECKED"), std::string::npos);
  EXPECT_NE(page.find("VALUE=\"10\""), std::string::npos);
}

// The program folder holds libDunmer.so: the list comes through Dunmer's
// indexed list. A child run from a folder with the pages alone lists
// through Pavodll; both pages must be the same.
TEST_F(AdminMmsUsers, ListIsTheSameWithoutDunmer) {
  // Child branch: TARSK_ADMIN_CHILD holds the path of the parent's page. Dunmer must not be
  // loaded, and the whole page must match byte for byte.
  if (std::getenv("TARSK_ADMIN_CHILD")) {
    EXPECT_EQ(DunmerEntryPoints(), nullptr);
    const std::string page = Post("UserGroup=0");
    std::ifstream in(std::getenv("TARSK_ADMIN_CHILD"));
    EXPECT_EQ(page, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_NE(page.find("<OPTION>777 - Seven"), std::string::npos) << page;
    return;
  }
  // Three users are saved without passwords, and only 777 gets a full name, so the child can also
  // look for "777 - Seven".
  for (const char* n : {"555", "666", "777"})
    Post(std::string("NewPhoneNumber=") + n + "&Alias=a" + n + "&FullName=" + (n[0] == '7' ? "Seven" : "") +
         "&SaveUser=Save");
  // Unless the parent lists through Dunmer, the comparison would test the Pavodll path against
  // itself.
  ASSERT_NE(DunmerEntryPoints(), nullptr);
  const std::string page = Post("UserGroup=0");
  ASSERT_NE(page.find("<OPTION>555"), std::string::npos) << page;
  const std::string expected = data_.path() + "expected.html";
  std::ofstream(expected) << page;
  // The program folder gets only the WEBADMIN and html templates, so the child finds no Dunmer
  // library there.
  const std::string program = data_.path() + "program/";
  fs::create_directories(program);
  for (const char* pages : {"WEBADMIN", "html"})  // the administration's templates include the shared style
    fs::copy(std::string(std::getenv("TARSK_BIN")) + "/" + pages, program + pages, fs::copy_options::recursive);
  // Reruns only this test in a child process; exit code 0 means every expectation in the child
  // held.
  EXPECT_EQ(test_support::RunThisTestProgram("AdminMmsUsers.ListIsTheSameWithoutDunmer",
                                             {{"TARSK_PROGRAM_DIR", program}, {"TARSK_ADMIN_CHILD", expected}}),
            0);
}
