// /DLists and /AddrBook driven as the frame calls them: the list files and
// the address book they leave (byte for byte), the pages they answer with,
// the names that may not become files, line breaks smuggled into names, and
// the one rule the list expansion reads them by.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support/answer_text.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/phone_number.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Reply {
  std::string status, body;
};

class Lists : public ::testing::Test {
 protected:
  // A request on path with the query (the form body, as a browser posts it).
  Reply Ask(const std::string& path, const std::string& form, const std::string& account = "") {
    // Builds a raw HTTP/1.0 POST whose Content-Length equals the form's size, so the parser takes
    // the whole form as the body, the way a browser sends it.
    HttpServerRequest request;
    const std::string raw = "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                            "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
    EXPECT_TRUE(request.Parse(raw, "127.0.0.1"));
    WebRequestContext context;
    context.request = &request;
    context.clientAddress = "127.0.0.1";
    context.account = account;
    context.path = path;
    context.post = true;
    // Any path beginning "/AddrBook" goes to the address book handler; every other path goes to
    // the distribution list handler.
    if (path.starts_with("/AddrBook")) {
      ProcessAddressBookRequest(context);
    } else {
      ProcessDistributionListRequest(context);
    }
    HttpAnswer answer;
    Reply r;
    // If the handler left no answer, the Reply keeps an empty status and body, and the status
    // checks in the tests fail.
    if (context.TakeAnswer(answer)) {
      r.status = test_support::StatusLineOf(answer);
      r.body = answer.body;
    }
    return r;
  }
  // The trailing slash lets a file name be appended directly; for account "alice" this gives the
  // data folder plus "DLists/alice/".
  std::string Lists_(const std::string& account = "") const {
    return data_.path() + "DLists/" + (account.empty() ? "" : account + "/");
  }
  std::string File(const std::string& name, const std::string& account = "") const {
    const std::string path = Lists_(account) + name;
    // A missing file reads as "(none)" so that a missing list can be told apart from an empty one
    // ("").
    return fs::exists(path) ? ReadFileText(path) : "(none)";
  }
  std::vector<std::string> Expand(const std::string& recipients, const std::string& account = "") {
    std::vector<std::string> out;
    std::string suffix;
    // Only the expanded recipients are checked; the suffix the expansion also fills is dropped.
    ExpandDistributionLists(account, recipients, out, suffix);
    return out;
  }

  QueueDataFolder data_;
};

TEST_F(Lists, ImportsKeepOldNamesInListsAndRenameInTheAddressBook) {
  const std::string first = "DListAction=Import&DListName=Friends&DListImportData=" +
                            std::string("%2B4470001+-+Anna%0D%0A+%2B4470002%2C+Bob%0D%0A");
  // In the form, "%2B" is "+", "+" is a blank and "%0D%0A" is a line break; both the " - " and the
  // ", " separators are written back as " - ".
  EXPECT_EQ(Ask("/DLists", first).status, "HTTP/1.0 200 OK");
  EXPECT_EQ(File("Friends.TXT"), "+4470001 - Anna\r\n+4470002 - Bob\r\n");
  // Numbers already there keep their names; a bare number comes alone.
  EXPECT_EQ(Ask("/DLists", "DListAction=import&DListName=friends&DListImportData=4470001+-+Zed%0A4470003%0A"
                           "%2B4470001;Yan")
                .status,
            "HTTP/1.0 200 OK");
  // "4470001 - Zed" is added because, without the "+", it is not the same number as "+4470001";
  // "+4470001;Yan" matches an existing member and is left out; the lower-case action and list name
  // still reach Friends.TXT.
  EXPECT_EQ(File("Friends.TXT"), "+4470001 - Anna\r\n+4470002 - Bob\r\n4470001 - Zed\r\n4470003\r\n");
  EXPECT_FALSE(fs::exists(Lists_() + "friends.TXT")) << "one list whatever the case";
  // Replace empties it first.
  (void)Ask("/DLists", "DListAction=Import&DListName=Friends&DListImportReplace=Yes&DListImportData=1+-+A");
  // Only the imported member is left; the three earlier lines are gone.
  EXPECT_EQ(File("Friends.TXT"), "1 - A\r\n");

  (void)Ask("/AddrBook", "AddrBookAction=Import&AddrBookImportData=%2B4470001+-+Anna%0D%0A%2B4470002%2C+Bob");
  (void)Ask("/AddrBook", "AddrBookAction=Import&AddrBookImportData=%2B4470001+-+Zed");
  // Unlike a list, the book takes the new name: the Anna entry is replaced by Zed, and Zed now
  // comes after Bob.
  EXPECT_EQ(File("ADDRESS.LST"), "+4470002 - Bob\r\n+4470001 - Zed\r\n");
}

TEST_F(Lists, MemberActionsAndTheirPages) {
  struct Step {
    std::string path, form;
    std::string list;        // Friends.TXT afterwards
    std::string book;        // ADDRESS.LST afterwards
    std::string pageHolds;   // in the reply's body
  } steps[] = {
      {"/DLists", "", "(none)", "(none)", "<TITLE>Distribution Lists</TITLE>"},
      {"/DLists", "DListName=+Friends+&DListAction=Add", "", "(none)", "Distribution List Friends"},
      {"/DLists", "DListName=Friends&DListMember=%2B4471+Carl+more&DListMemberAction=Add", "+4471\r\n", "(none)",
       "<TD>+4471</TD>"},
      // A name cut at its first control character: no member is smuggled in.
      {"/DLists", "DListName=Friends&DListMember=4472&DListMemberName=Di%0D%0A%2B4499&DListMemberAction=Add",
       "+4471\r\n4472 - Di\r\n", "4472 - Di\r\n", "4472 - Di"},
      {"/DLists", "DListName=Friends&DListMember=4473%0D%0A4498&DListMemberAction=Add",
       "+4471\r\n4472 - Di\r\n4473\r\n", "4472 - Di\r\n", "<TD>4473</TD>"},
      // Already listed: nothing added, the address book keeps its name.
      {"/DLists", "DListName=FRIENDS&DListMember=4472&DListMemberName=Other&DListMemberAction=Add",
       "+4471\r\n4472 - Di\r\n4473\r\n", "4472 - Di\r\n", "<OPTION>4472 - Di</OPTION>"},
      {"/DLists", "DListName=Friends&DListMember=%2B4471&DListMemberAction=Delete", "4472 - Di\r\n4473\r\n",
       "4472 - Di\r\n", "Distribution List Friends"},
      {"/DLists", "DListName=Friends&DListMember=4472&DListMemberAction=Delete", "4473\r\n", "4472 - Di\r\n", ""},
      // The last member gone: the list goes, and the index answers.
      {"/DLists", "DListName=Friends&DListMember=4473&DListMemberAction=Delete", "(none)", "4472 - Di\r\n",
       "<TITLE>Distribution Lists</TITLE>"},
  };
  // The steps share one data folder and run in order, so each expectation describes the files as
  // the earlier steps left them.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.form);
    const Reply r = Ask(s.path, s.form);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(File("Friends.TXT"), s.list);
    EXPECT_EQ(File("ADDRESS.LST"), s.book);
    // An empty pageHolds always matches, because find("") returns 0; the step with "" checks only
    // the files.
    EXPECT_NE(r.body.find(s.pageHolds), std::string::npos) << r.body;
  }
}

TEST_F(Lists, PlainListingsAndTheAddressBookPage) {
  (void)Ask("/DLists", "DListAction=Import&DListName=b%26list&DListImportData=1");
  (void)Ask("/DLists", "DListAction=Import&DListName=Alpha&DListImportData=2");
  (void)Ask("/AddrBook", "AddrBookAction=Import&AddrBookImportData=30+-+zoe%0A31+-+Adam%0A32");
  // The plain answer to "List" repeats the name as it was asked ("alpha"), even though the file
  // was created as Alpha.
  EXPECT_EQ(Ask("/DLists", "DListAction=List&DListName=alpha").body, "OK : alpha\r\n2\r\n");
  EXPECT_EQ(Ask("/DLists", "DListAction=List&DListName=none").body, "ERROR : none not found\r\n");
  EXPECT_EQ(Ask("/AddrBook", "AddrBookMemberAction=List").body, "OK : ADDRESS.LST\r\n30 - zoe\r\n31 - Adam\r\n32\r\n");
  const std::string page = Ask("/AddrBook", "").body;
  // Lists first (by name, without regard to case), then entries by name; values escaped.
  const std::vector<std::string> order = {"#Alpha [DList]", "#b&amp;list [DList]", "<TD>32</TD>", "31 - Adam",
                                          "30 - zoe"};
  // Each search starts where the previous item was found, so the items must appear in this order.
  size_t at = 0;
  for (const std::string& item : order) {
    const size_t found = page.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << " in order in\n" << page;
    at = found;
  }
  // A list as the page offers it is deleted through the address book.
  EXPECT_EQ(Ask("/AddrBook", "AddrBookMemberAction=Delete&AddrBookMember=%23Alpha+%5BDList%5D%2C31").status,
            "HTTP/1.0 200 OK");
  // The member decodes to "#Alpha [DList],31": two comma-separated entries. The list file and the
  // 31 entry are both removed.
  EXPECT_EQ(File("Alpha.TXT"), "(none)");
  EXPECT_EQ(File("ADDRESS.LST"), "30 - zoe\r\n32\r\n");
}

TEST_F(Lists, NamesThatCannotBeFilesAreRefused) {
  const std::string outside = data_.path() + "x.TXT";
  { std::ofstream(outside) << "+4400\r\n"; }
  // The encoded names decode to "/", "\", a control character, ":", "|" and "?" placed inside an
  // otherwise plain name.
  const char* names[] = {"..%2F..%2Fx", "..%2Fx", "a%2Fb", "a%5Cb", "..", ".hidden", "a..b", "a%01b", "a%3Ab",
                         "a*b", "a%7Cb", "a%3Fb"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Every action is refused the same way, including an import that carries data.
    for (const char* action : {"List", "Delete", "Add", "Import&DListImportData=1"}) {
      const Reply r = Ask("/DLists", std::string("DListName=") + name + "&DListAction=" + action);
      EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
      EXPECT_NE(r.body.find("Invalid Parameter"), std::string::npos);
    }
    // The same names are refused when they arrive as "#name [DList]" entries through the address
    // book.
    EXPECT_EQ(Ask("/AddrBook", std::string("AddrBookMemberAction=Delete&AddrBookMember=%23") + name + "+[DList]")
                  .status,
              "HTTP/1.0 400 Bad Request");
  }
  EXPECT_EQ(ReadFileText(outside), "+4400\r\n");
  // An account that could not be a folder is refused too.
  EXPECT_EQ(Ask("/DLists", "DListName=a&DListAction=Add", "..").status, "HTTP/1.0 400 Bad Request");
}

TEST_F(Lists, LinksAreNeverFollowed) {
  const std::string outside = data_.path() + "secret.txt";
  { std::ofstream(outside) << "+4400\r\n"; }
  (void)Ask("/DLists", "DListName=Real&DListAction=Add");
  // Evil.TXT is a symbolic link inside the lists folder that points at the file outside it.
  ASSERT_EQ(::symlink(outside.c_str(), (Lists_() + "Evil.TXT").c_str()), 0);
  EXPECT_EQ(Ask("/DLists", "DListAction=List&DListName=Evil").body, "ERROR : Evil not found\r\n");
  EXPECT_EQ(Expand("Evil"), std::vector<std::string>{}) << "the link is taken as a recipient text";
  (void)Ask("/DLists", "DListName=Evil&DListMember=4401&DListMemberAction=Add");
  EXPECT_EQ(ReadFileText(outside), "+4400\r\n");
  // Adding a member puts a regular list file where the link was, and the file the link pointed at
  // stays as it was.
  EXPECT_EQ(File("Evil.TXT"), "4401\r\n") << "a list of its own in place of the link";
  // An account folder that is a link out is refused.
  ASSERT_EQ(::symlink(data_.path().c_str(), (Lists_() + "mallory").c_str()), 0);
  EXPECT_EQ(Ask("/DLists", "DListName=a&DListAction=Add", "mallory").status, "HTTP/1.0 400 Bad Request");
}

TEST_F(Lists, WriterAndReaderKeepOneRule) {
  (void)Ask("/DLists", "DListAction=Import&DListName=Team&DListImportData=%2B441+-+A%0D%0A10.0.0.7+B",
            "alice");
  EXPECT_EQ(File("Team.TXT", "alice"), "+441 - A\r\n10007 - B\r\n");
  // The list name matches regardless of case ("team" finds Team.TXT), and only the numbers come
  // back, without their names.
  EXPECT_EQ(Expand("team", "alice"), (std::vector<std::string>{"+441", "10007"}));
  EXPECT_EQ(Expand("team"), std::vector<std::string>{}) << "another account's list is not seen";
  // Names the writer refuses, the reader does not open either.
  for (const char* name : {".Team", "a:b", "a*b", "a..b"}) EXPECT_FALSE(IsSafePathPart(name)) << name;
  // A blank, a single dot between characters and non-ASCII letters are accepted; a leading dot,
  // ":", "*" and ".." are refused.
  for (const char* name : {"Team", "a b", "a-b.c", "Ünï"}) EXPECT_TRUE(IsSafePathPart(name)) << name;
  // A BOM written by another editor is skipped by both.
  { std::ofstream(Lists_("alice") + "Bom.TXT") << "\xEF\xBB\xBF" "4450 - X\r\n"; }
  // "BOM" finds Bom.TXT, and the first member is read as "4450", not with the mark stuck to its
  // front.
  EXPECT_EQ(Expand("BOM", "alice"), std::vector<std::string>{"4450"});
  (void)Ask("/DLists", "DListName=bom&DListMember=4450&DListMemberAction=Delete", "alice");
  // Deleting the only member removes the list file.
  EXPECT_EQ(File("Bom.TXT", "alice"), "(none)");
}

TEST_F(Lists, MissingTemplatesAnswer404) {
  test_support::TempFolder empty("no-templates");
  const char* saved = std::getenv("TARSK_PROGRAM_DIR");
  // The old value is copied before setenv runs, because setenv may invalidate the pointer that
  // getenv returned.
  const std::string restore = saved ? saved : "";
  ::setenv("TARSK_PROGRAM_DIR", empty.path().c_str(), 1);
  // With the program folder pointing at an empty folder, neither page has a template, so both
  // requests answer 404.
  EXPECT_EQ(Ask("/DLists", "").status, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(Ask("/AddrBook", "").status, "HTTP/1.0 404 Not Found");
  ::setenv("TARSK_PROGRAM_DIR", restore.c_str(), 1);
}

}  // namespace
