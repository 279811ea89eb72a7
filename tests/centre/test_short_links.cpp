// The centre's translated texts, short codes, local numbers and short links:
// texts read once per process whatever the callers, short-code entries with
// and without a value, numbers of the default country and of others, and
// short links stored in Dunmer by two processes at once, resolved, removed
// past the retention, and none at all without Dunmer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/short_codes.h"
#include "centre/core/short_links.h"
#include "centre/core/translated_texts.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/dunmer_binding.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class CentreData : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    if (const char* bin = std::getenv("TARSK_BIN"); bin != nullptr && std::getenv("TARSK_SHORT_LINK_CHILD") == nullptr)
      ::setenv("TARSK_PROGRAM_DIR", bin, 1);
    DorvaneResetForTests();
  }
  void TearDown() override { DorvaneResetForTests(); }
  test_support::TempFolder data_{"short-links"};
};

// Read once, with the first caller's size, by the first of many threads.
TEST_F(CentreData, TranslatedTextsAreReadOnceAndKept) {
  PavoIniWriteProfileString("TranslateText", "Subject", "Betreff des Nachrichtentextes");
  PavoIniWriteProfileString("TranslateText", "Download image", "");
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = TranslateSubject(12); });
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "Betreff des ");
  PavoIniWriteProfileString("TranslateText", "Subject", "Other");
  EXPECT_EQ(TranslateSubject(40), "Betreff des ");       // kept for the process's life
  EXPECT_EQ(TranslateDownloadImage(), "Download image");  // an empty entry is the English text
  EXPECT_EQ(TranslateMultimediaMessage(), "Multimedia Message");
  EXPECT_EQ(TranslateFrom(), "From");
  EXPECT_EQ(TranslateDownloadAudio(), "Download audio");
  EXPECT_EQ(TranslateDownloadVideo(), "Download video");
  EXPECT_EQ(TranslateDownloadFile(2), "Do");
}

TEST_F(CentreData, ShortCodesAndLocalNumbers) {
  PavoIniWriteProfileString("ShortCode", "1234", "+4930111/TYPE=PLMN");
  PavoIniWriteProfileString("ShortCode", "555", "");
  struct Case {
    const char* address;
    const char* mapped;
    bool replaced;
  };
  const Case cases[] = {
      {"1234", "+4930111/TYPE=PLMN", true},
      {"1234/TYPE=WAPP", "+4930111/TYPE=PLMN", true},  // the entry's own kind
      {"1234/type=PLMN", "1234/type=PLMN", false},      // the suffix is cut as written only
      {"555/TYPE=PLMN", "555/TYPE=PLMN", false},        // an empty entry changes nothing
      {"999", "999", false},
      {"/TYPE=PLMN", "/TYPE=PLMN", false},
  };
  for (const Case& c : cases) {
    std::string address = c.address;
    EXPECT_EQ(MapShortCode(address), c.replaced) << c.address;
    EXPECT_EQ(address, c.mapped);
  }

  PavoCentreSettings& s = CentreStartSettings().pavo;
  const PavoCentreSettings saved = s;
  s.msisdnHeaderDefaultCountryCode = "44";
  s.msisdnHeaderLocalPrefix = "0";
  EXPECT_TRUE(IsDefaultCountryNumber("+447700900123"));
  EXPECT_EQ(ToLocalNumber("+447700900123"), "07700900123");
  EXPECT_FALSE(IsDefaultCountryNumber("+337700900123"));
  EXPECT_EQ(ToLocalNumber("+337700900123"), "+337700900123");
  EXPECT_EQ(ToLocalNumber("447700900123"), "447700900123");  // no "+"
  s.msisdnHeaderDefaultCountryCode = "";
  EXPECT_FALSE(IsDefaultCountryNumber("+447700900123"));
  EXPECT_EQ(ToLocalNumber("+447700900123"), "+447700900123");
  s = saved;
}

TEST(ShortLinkCode, EightDigitsOfTheValueMostSignificantFirst) {
  EXPECT_EQ(ShortLinkCode(0), "AAAAAAAA");
  EXPECT_EQ(ShortLinkCode(63), "AAAAAAA.");
  EXPECT_EQ(ShortLinkCode(64), "AAAAAABA");
  EXPECT_EQ(ShortLinkCode((uint64_t{1} << 48) + 62), "AAAAAAA-");  // only eight digits count
}

TEST_F(CentreData, ShortLinksInDunmer) {
  const DunmerApi* dunmer = DunmerEntryPoints();
  ASSERT_NE(dunmer, nullptr);
  std::string first, second;
  ASSERT_TRUE(ShortenURLPath("/pavo/msg/0001/A.smil?x=1", first));
  ASSERT_TRUE(ShortenURLPath("/pavo/msg/0002/B.smil", second));
  EXPECT_NE(first, second);
  for (const std::string* link : {&first, &second}) {
    ASSERT_EQ(link->size(), 12u);
    EXPECT_EQ(link->substr(0, 4), "/MZ/");
    EXPECT_EQ(link->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.", 4),
              std::string::npos);
  }
  char target[64];
  ASSERT_EQ(dunmer->sqlShortURLGet(first.c_str() + 4, target, sizeof target), 1);
  EXPECT_STREQ(target, "/pavo/msg/0001/A.smil?x=1");
  ASSERT_EQ(dunmer->sqlShortURLGet(second.c_str() + 4, target, sizeof target), 1);
  EXPECT_STREQ(target, "/pavo/msg/0002/B.smil");
  EXPECT_EQ(dunmer->sqlShortURLAdd(first.c_str() + 4, "/other"), 0);  // a taken code is never replaced

  // Two processes adding at once lose none of their links.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  std::vector<std::string> mine;
  for (int i = 0; i < 100; ++i) {
    std::string link;
    if (ShortenURLPath((child == 0 ? "/child/" : "/parent/") + std::to_string(i), link)) mine.push_back(link);
  }
  if (child == 0) {
    for (size_t i = 0; i < mine.size(); ++i)
      if (dunmer->sqlShortURLGet(mine[i].c_str() + 4, target, sizeof target) != 1 ||
          std::string(target) != "/child/" + std::to_string(i))
        ::_exit(2);
    ::_exit(mine.size() == 100 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(mine.size(), 100u);
  for (size_t i = 0; i < mine.size(); ++i) {
    ASSERT_EQ(dunmer->sqlShortURLGet(mine[i].c_str() + 4, target, sizeof target), 1);
    EXPECT_EQ(std::string(target), "/parent/" + std::to_string(i));
  }

  // A code stored before the retention is gone after the hourly clean-up; a new one stays.
  PavoIniWriteProfileString("PAVO", "DataRetainDays", "7");
  EXPECT_EQ(ShortLinkRetainDays(), 7u);
  const std::string db = GetPrivateDataDirectory() + "MMSIDMAP.DB";
  ASSERT_TRUE(fs::exists(db));
  int rc = 0;
  RunCommand("sqlite3 " + db + " \"UPDATE short_urls SET stored_at = strftime('%s','now') - 8 * 86400 WHERE code = '" +
                 first.substr(4) + "'\"",
             &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(dunmer->sqlShortURLCleanUp(ShortLinkRetainDays()), 1);
  EXPECT_EQ(dunmer->sqlShortURLGet(first.c_str() + 4, target, sizeof target), 0);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(dunmer->sqlShortURLGet(second.c_str() + 4, target, sizeof target), 1);
  PavoIniWriteProfileString("PAVO", "DataRetainDays", "");
  EXPECT_EQ(ShortLinkRetainDays(), 30u);
}

// Run in a process of its own whose program folder has no Dunmer.
TEST_F(CentreData, WithoutDunmerNoShortLinks) {
  if (std::getenv("TARSK_SHORT_LINK_CHILD") != nullptr) {
    ASSERT_EQ(DunmerEntryPoints(), nullptr);
    std::string out = "left";
    EXPECT_FALSE(ShortenURLPath("/x", out));
    EXPECT_EQ(out, "");
    return;
  }
  test_support::TempFolder empty("no-dunmer");
  EXPECT_EQ(test_support::RunThisTestProgram("CentreData.WithoutDunmerNoShortLinks",
                                             {{"TARSK_PROGRAM_DIR", empty.path()}, {"TARSK_SHORT_LINK_CHILD", "1"}}),
            0);
}

}  // namespace
