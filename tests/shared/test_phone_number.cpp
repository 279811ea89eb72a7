// Tests of phone number cleaning and distribution-list expansion against
// list files in a fresh data folder: byte-order marks, mixed line ends,
// per-account lists, suffixes, and list names that try to leave DLists.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/phone_number.h"
#include "shared/frame/process_frame.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

TEST(CleanPhoneNumber, Table) {
  struct Case { const char* in; const char* out; const char* suffix; } cases[] = {
      {"+44 (0)20 7946-0000:8800", "+4402079460000", "8800"},
      {"0049-171-1234", "00491711234", ""},
      {"++44 12", "+4412", ""},
      {"abc", "", ""},
      {"+", "+", ""},
      {"+abc", "+", ""},
      {"", "", ""},
      {"123:45:TYPE", "12345", "TYPE"},  // the part after the last ":" is the suffix
      {"4479:", "4479", ""},
  };
  for (const Case& c : cases) {
    std::string suffix;
    EXPECT_EQ(CleanPhoneNumber(c.in, &suffix), c.out) << c.in;
    EXPECT_EQ(suffix, c.suffix) << c.in;
    char number[64], suf[8] = "";
    std::snprintf(number, sizeof number, "%s", c.in);
    CleanPhoneNumber(number, suf, sizeof suf);
    EXPECT_STREQ(number, c.out);
    EXPECT_STREQ(suf, c.suffix);
  }
  // A suffix already set is kept; a long suffix is cut to the buffer.
  std::string kept = "1111";
  EXPECT_EQ(CleanPhoneNumber("123:2222", &kept), "123");
  EXPECT_EQ(kept, "1111");
  char number[] = "123:0123456789";
  char small[5] = "";
  CleanPhoneNumber(number, small, sizeof small);
  EXPECT_STREQ(small, "0123");
  char noSuffix[] = "+1 (555) 0100:99";
  CleanPhoneNumber(noSuffix, nullptr, 0);
  EXPECT_STREQ(noSuffix, "+15550100");
}

class DistributionLists : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("dlists");
    ASSERT_FALSE(root_.empty());
    ::setenv("TARSK_DATA", root_.c_str(), 1);
    DorvaneResetForTests();
    fs::create_directories(root_ + "DLists/acct");
  }
  void TearDown() override {
    DorvaneResetForTests();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void Write(const std::string& relative, const std::string& bytes) {
    std::ofstream(root_ + relative, std::ios::binary) << bytes;
  }
  std::vector<std::string> Expand(const char* account, const char* recipients, std::string* suffixOut = nullptr) {
    std::vector<std::string> out;
    std::string suffix;
    ExpandDistributionLists(account ? account : "", recipients, out, suffix);
    // The StringList form gives the same members and suffix.
    StringList* list = nullptr;
    char suf[16] = "";
    ExpandDistributionLists(account, recipients, &list, suf, sizeof suf);
    EXPECT_EQ(StringListCount(list), static_cast<int>(out.size()));
    for (size_t i = 0; i < out.size() && list; ++i) EXPECT_EQ(out[i], StringListGet(list, static_cast<int>(i)));
    EXPECT_EQ(suffix, suf);
    GWfree(list);
    if (suffixOut) *suffixOut = suffix;
    return out;
  }
  std::string root_;
};

TEST_F(DistributionLists, ListFileAndPlainNumberInOrder) {
  Write("DLists/friends.TXT", "+4471111 Alice\r\n10.0.0.1\r\n");
  EXPECT_EQ(Expand(nullptr, "friends 4479460000"), (std::vector<std::string>{"+4471111", "10.0.0.1", "4479460000"}));
}

TEST_F(DistributionLists, ByteOrderMarkMixedLineEndsAndJunk) {
  Write("DLists/team.TXT",
        "\xEF\xBB\xBF+44-7000-1 First\n"  // BOM, then LF; cut at the first blank
        "\r\n"                             // empty line
        "0049-171-2\rNo digits here\r"     // lone CRs; a member without digits
        "letters only\r\n"
        "+\r\n"                            // a lone "+" adds nothing
        "\x1A+3312345\r\n"                 // Ctrl-Z at the start of a line
        "192.168.1.20 gateway\n"
        "5550100:8800");                   // last line without an end, with a suffix
  std::string suffix;
  EXPECT_EQ(Expand(nullptr, "team", &suffix),
            (std::vector<std::string>{"+4470001", "00491712", "+3312345", "192.168.1.20", "5550100"}));
  EXPECT_EQ(suffix, "8800");
}

TEST_F(DistributionLists, SeparatorsAccountListsAndCase) {
  Write("DLists/acct/staff.TXT", "111\r\n222\r\n");
  Write("DLists/staff.TXT", "999\r\n");
  EXPECT_EQ(Expand("acct", " staff;333,\t444 ,,"), (std::vector<std::string>{"111", "222", "333", "444"}));
  EXPECT_EQ(Expand(nullptr, "staff"), (std::vector<std::string>{"999"}));
  EXPECT_EQ(Expand(nullptr, "STAFF"), (std::vector<std::string>{"999"}));  // names in any case
  EXPECT_EQ(Expand("other", "staff"), (std::vector<std::string>{}));       // no list there: letters only
  EXPECT_EQ(Expand(nullptr, ""), (std::vector<std::string>{}));
}

TEST_F(DistributionLists, NamesThatAreNoListAndNoNumberAreSetAside) {
  Write("DLists/friends.TXT", "111\r\n");
  const struct {
    const char* recipients;
    std::vector<std::string> members;
    std::vector<std::string> strays;
  } cases[] = {
      {"friends,+44 (0)20,10.0.0.1,5550100:port", {"111", "+44", "020", "10.0.0.1", "5550100"}, {}},
      {"447700900301\r\nInjected=1", {"447700900301"}, {"Injected=1"}},
      {"x/y2;4477", {"4477"}, {"x/y2"}},
      {"nolist,a\\b,\xC3\xA9" "123", {}, {"nolist", "a\\b", "\xC3\xA9" "123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipients);
    std::vector<std::string> members, strays;
    std::string suffix;
    ExpandDistributionLists("", c.recipients, members, suffix, &strays);
    EXPECT_EQ(members, c.members);
    EXPECT_EQ(strays, c.strays);
  }
}

// Many names of one request, lists in any case between numbers and misses,
// each expand as if looked up alone; a list written after a call is found by
// the next call, and a missing account folder finds no list for any name.
TEST_F(DistributionLists, EveryNameOfARequestIsLookedUpInTheSameFolder) {
  Write("DLists/Friends.txt", "111\r\n");
  Write("DLists/team.TXT", "222\r\n333\r\n");
  const struct {
    const char* account;
    const char* recipients;
    std::vector<std::string> members;
  } cases[] = {
      {nullptr, "4471,FRIENDS,4472,team,Team,nolist9,friends",
       {"4471", "111", "4472", "222", "333", "222", "333", "9", "111"}},
      {nullptr, "late,4473", {"4473"}},
      {"nobody", "4474,team,friends", {"4474"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipients);
    EXPECT_EQ(Expand(c.account, c.recipients), c.members);
  }
  Write("DLists/LATE.TXT", "444\r\n");
  EXPECT_EQ(Expand(nullptr, "4475,late"), (std::vector<std::string>{"4475", "444"}));
}

TEST_F(DistributionLists, NamesThatLeaveTheFolderAreNotOpened) {
  Write("secret.TXT", "123456\r\n");
  Write("DLists/acct/x.TXT", "777\r\n");
  EXPECT_EQ(Expand(nullptr, "../secret"), (std::vector<std::string>{}));
  EXPECT_EQ(Expand(nullptr, "acct/x"), (std::vector<std::string>{}));
  EXPECT_EQ(Expand("..", "secret"), (std::vector<std::string>{}));
  EXPECT_EQ(Expand("../DLists/acct", "x"), (std::vector<std::string>{}));
}

TEST_F(DistributionLists, LongNamesAndLongLines) {
  std::string name(150, '7');  // a name keeps at most 100 characters
  EXPECT_EQ(Expand(nullptr, name.c_str()), (std::vector<std::string>{std::string(100, '7')}));
  // Only the first 249 characters of a line count; the rest of a long line
  // never becomes a member of its own (here it would be 4411).
  std::string longLine = "+44" + std::string(300, '1') + "\r\n" + "5551234 " + std::string(240, 'a') + " 4411 " +
                         std::string(20, 'b') + "\r\n222\r\n";
  Write("DLists/long.TXT", longLine);
  EXPECT_EQ(Expand(nullptr, "long"), (std::vector<std::string>{"+44" + std::string(246, '1'), "5551234", "222"}));
}
