// Tests of the queue directory layout, the one-level queue walk, the start-up
// count and the retry schedule.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/frame/system_time.h"
#include "queue_test_util.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/queue_order.h"
#include "shared/queue/retry_schedule.h"

namespace fs = std::filesystem;

namespace {

// Moves both the access and the modification time back by the given seconds, so the queue walk
// sees an old folder; the result of utimes is not checked.
void Age(const std::string& path, int seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimes(path.c_str(), times);
}

// The local time the given number of seconds ago, in the form the retry checks take.
SYSTEMTIME SecondsAgo(int seconds) { return LocalSystemTimeFromEpoch(time(nullptr) - seconds); }

}  // namespace

TEST(QueueDirectory, OutboundLayout) {
  QueueDataFolder folder;
  InitStatisticsCounters();
  const std::string q = folder.path() + "Q/";
  // With no send time, the outbound folder is the plain Q root.
  EXPECT_EQ(GetQDirectory("", 0, nullptr), q);

  SYSTEMTIME now = GetLocalSystemTime();
  EXPECT_EQ(GetQDirectory("", 0, &now), q);  // the current minute is not later
  // 61 seconds ahead always falls in a later minute, so the entry goes under DELAYQ, a date folder
  // and an hour-minute folder, which the call creates.
  SYSTEMTIME later = LocalSystemTimeFromEpoch(time(nullptr) + 61);
  char expect[64];
  snprintf(expect, sizeof expect, "DELAYQ/%04d%02d%02d/%02d%02d/", later.wYear, later.wMonth, later.wDay, later.wHour,
           later.wMinute);
  EXPECT_EQ(GetQDirectory("", 0, &later), q + expect);
  EXPECT_TRUE(fs::is_directory(q + expect));

  // Colons and slashes in the account name become dashes, so the name stays one folder level.
  EXPECT_EQ(GetQDirectory("a:b/c", 1, nullptr), q + "a-b-c/");
  EXPECT_EQ(GetQDirectory("a:b/c", 25000, nullptr), q + "a-b-c/");  // gauge still small
  AddStatisticsCounter(kCounterSMSQSize, 10001);
  // With the outbound gauge raised by 10001 and 25000 passed, the entry gets the numbered bucket
  // ###0002, with or without an account.
  EXPECT_EQ(GetQDirectory("a:b/c", 25000, nullptr), q + "a-b-c###0002/");
  EXPECT_EQ(GetQDirectory("", 25000, nullptr), q + "###0002/");

  folder.Ini("TARSK", "MaxQDirEntries", "0");  // 0 means 1000000
  // Settings are cached; forgetting them makes the next call read the new MaxQDirEntries.
  ForgetTarskStartSettings();
  EXPECT_EQ(GetQDirectory("", 25000, nullptr), q);
  // With separate user queues off, an account name no longer picks its own folder.
  TarskStartSettingsForTests().separateUserQueues = false;
  EXPECT_EQ(GetQDirectory("acct", 25000, nullptr), q);

  // QDir moves only the outbound root; the users and inbound folders stay under the data folder.
  folder.Ini("TARSK", "QDir", (folder.path() + "OtherQ").c_str());
  EXPECT_EQ(GetQDirectory("", 0, nullptr), folder.path() + "OtherQ/");
  EXPECT_EQ(GetUsersDirectory("bob"), folder.path() + "USERS/bob/");
  EXPECT_EQ(GetUserQDirectory("bob"), folder.path() + "USERS/bob/Q/");
  EXPECT_EQ(GetSmsInDirectory(), folder.path() + "SMS-IN/");
  EXPECT_EQ(GetMMSInDirectory(), folder.path() + "MMS-IN/");
  EXPECT_TRUE(fs::is_directory(folder.path() + "MMS-IN"));
}

TEST(QueueDirectory, InboundBucketsFillOneAfterTheOther) {
  QueueDataFolder folder;
  InitStatisticsCounters();
  // With a limit of two entries per bucket, and the inbound and receipt gauges set to 2 and 1, the
  // bucket changes after every second call.
  TarskStartSettingsForTests().maxQDirEntries = 2;
  const std::string in = folder.path() + "SMS-IN/";
  EXPECT_EQ(GetSmsInBucketDirectory(), in);
  AddStatisticsCounter(kCounterSMSInQSize, 2);
  AddStatisticsCounter(kCounterSMSRcptQSize, 1);
  std::vector<std::string> dirs;
  for (int i = 0; i < 5; ++i) dirs.push_back(GetSmsInBucketDirectory());
  EXPECT_EQ(dirs[0], dirs[1]);
  EXPECT_NE(dirs[1], dirs[2]);
  EXPECT_EQ(dirs[2], dirs[3]);
  EXPECT_NE(dirs[3], dirs[4]);
  // The bucket adds one level of nine characters, counting its slash.
  EXPECT_EQ(dirs[0].size(), in.size() + 9);
  folder.Ini("TARSK", "EnableBulkSmsIn", "No");
  // With bulk inbound off, every call gives the plain SMS-IN folder.
  EXPECT_EQ(GetSmsInBucketDirectory(), in);
  EXPECT_EQ(GetUserQBucketDirectory("bob"), folder.path() + "USERS/bob/Q/");
}

TEST(QueueDirectory, WalkGivesAFoldersFilesInNameOrderAndSkipsOnesGoneSinceItsListing) {
  QueueDataFolder folder;
  const std::string q = folder.path() + "Q/";
  // Made newest name first, so the directory's own order is unlikely to be the names'.
  std::vector<std::string> names;
  // Distinct multiples of 7919 give 400 distinct names, which are written from the largest down.
  for (int i = 400; i-- > 0;) {
    char name[32];
    std::snprintf(name, sizeof name, "QB%08X.req", static_cast<unsigned>(i * 7919));
    names.push_back(name);
    WriteFileText(q + name, "x");
  }
  std::sort(names.begin(), names.end());

  QueueWalkState walk;
  walk.wantSize = true;  // each file is looked at: one gone is known
  std::vector<std::string> found;
  // The first call lists the folder and returns 1, with the first name in result.
  ASSERT_EQ(QueueFindFirst(walk, q, "*.REQ"), 1);
  found.push_back(walk.result);
  // The file is removed after the listing was taken, so the walk must notice that it is gone
  // rather than return it.
  fs::remove(q + names[1]);  // taken by another link meanwhile
  while (QueueFindNext(walk)) found.push_back(walk.result);
  names.erase(names.begin() + 1);
  EXPECT_EQ(found, names);
}

// The parts of a long message leave as they are numbered, never 1, 10, 11, 2.
TEST(QueueDirectory, SegmentsOfOneMessageAreWalkedInTheirNumbersOrder) {
  QueueDataFolder folder;
  const std::string q = folder.path() + "Q/";
  std::vector<std::string> expected;
  for (unsigned segment = 1; segment <= 12; ++segment) {
    // Twelve segment names of one message; they are written last to first below, so creation order
    // cannot produce the expected order.
    expected.push_back(SARSegmentFileName("", "", "447700900301", 0x2a, 12, segment, "req"));
  }
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) WriteFileText(q + *it, "x");
  // Another message's parts and a plain file keep byte order around them.
  WriteFileText(q + "QA00000001.req", "x");
  WriteFileText(q + SARSegmentFileName("", "", "447700900302", 0x2b, 2, 1, "req"), "x");
  // The plain file sorts ahead of every SAR name, and the other message's part sorts after all of
  // them.
  expected.insert(expected.begin(), "QA00000001.req");
  expected.push_back(SARSegmentFileName("", "", "447700900302", 0x2b, 2, 1, "req"));

  QueueWalkState walk;
  std::vector<std::string> found;
  ASSERT_EQ(QueueFindFirst(walk, q, "*.REQ"), 1);
  found.push_back(walk.result);
  while (QueueFindNext(walk)) found.push_back(walk.result);
  EXPECT_EQ(found, expected);
  // Segment numbers compare as numbers: 2 comes before 10, and 10 comes after 9 even without a
  // leading zero.
  EXPECT_TRUE(QueueNameLess("SAR-x-2a-12-02.req", "SAR-x-2a-12-10.req"));
  EXPECT_FALSE(QueueNameLess("SAR-x-2a-12-10.req", "SAR-x-2a-12-9.req"));
}

TEST(QueueDirectory, WalkFindsEveryFileOnceWithoutRegardToCase) {
  QueueDataFolder folder;
  const std::string q = folder.path() + "Q/";
  // Only the root and one folder below it are walked. The walk must find neither sub2/deep/f.req
  // nor the ".~wr" name, whose last extension is not REQ.
  for (const char* f : {"a.req", "B.REQ", "sub1/c.Req", "sub1/d.in", "sub2/e.req", "sub2/deep/f.req", "g.req.1-2.~wr"})
    WriteFileText(q + f, "x");
  fs::create_directories(q + "oldempty");
  fs::create_directories(q + "newempty");
  fs::create_directories(q + "oldnomatch");
  WriteFileText(q + "oldnomatch/x.in", "x");
  // These two folders are aged two minutes. The walk removes the empty old folder, keeps the new
  // empty one, and keeps the old one because it still holds a file.
  Age(q + "oldempty", 120);
  Age(q + "oldnomatch", 120);

  std::multiset<std::string> found;
  QueueWalkState walk;
  walk.wantSize = true;
  for (int ok = QueueFindFirst(walk, q, "*.REQ"); ok; ok = QueueFindNext(walk)) found.insert(walk.result);
  // Matching ignores case in both the name and the extension; each match appears once, as a path
  // relative to the queue folder.
  EXPECT_EQ(found, (std::multiset<std::string>{"a.req", "B.REQ", "sub1/c.Req", "sub2/e.req"}));
  EXPECT_FALSE(fs::exists(q + "oldempty"));
  EXPECT_TRUE(fs::exists(q + "newempty"));
  EXPECT_TRUE(fs::exists(q + "oldnomatch"));  // not empty: kept

  // A walk that does not ask for sizes finds the same files.
  std::multiset<std::string> counted;
  QueueWalkState count;
  for (int ok = QueueFindFirst(count, q, "*.REQ"); ok; ok = QueueFindNext(count)) counted.insert(count.result);
  EXPECT_EQ(counted, found);

  // The age an empty folder needs before removal is kept on the walk state.
  walk.emptyDirAgeSeconds = 300;  // the centre's rule
  // "?" stands for exactly one character, so only one-letter .in names match; name holds just the
  // file name, four characters, and size holds the file's one byte.
  ASSERT_EQ(QueueFindFirst(walk, q, "?.in"), 1);
  EXPECT_EQ(walk.name.size(), 4u);
  EXPECT_EQ(walk.size, 1u);
  // Ends the walk before it has run to its end.
  QueueFindClose(walk);

  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "*.*" matches a name with no dot, and an extension must match whole, so ".IN" does not match
  // ".info".
  const Case cases[] = {{"*.REQ", "x.req", true}, {"*.REQ", "x.req.1-2.~wr", false}, {"*.*", "noext", true},
                        {"M*.REQ", "m12.req", true}, {"R*.BLK", "X1.BLK", false}, {"*.IN", "a.info", false},
                        {"a?c", "abc", true},         {"a?c", "ac", false}};
  for (const Case& c : cases) EXPECT_EQ(MatchFilePattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(QueueDirectory, StartUpCountLeavesOutTheCentresQueues) {
  QueueDataFolder folder;
  const std::string q = folder.path() + "Q/";
  const std::string in = folder.path() + "SMS-IN/";
  // MMSQ__ folders, in either case, are left out of the count, so only a.req and acct/b.req count.
  for (const char* f : {"a.req", "acct/b.req", "MMSQ__x/c.req", "mmsq__y/d.req"}) WriteFileText(q + f, "x");
  // By the counts below, .in and .rec files go to the inbound gauge, including one in a subfolder,
  // and .rct files in any case go to the receipt gauge.
  for (const char* f : {"a.in", "b.rec", "c.rct", "d.RCT", "bucket/e.in"}) WriteFileText(in + f, "x");
  InitStatisticsCounters();
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize), 2u);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), 3u);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), 2u);
  CloseStatisticsCounters();
}

TEST(RetrySchedule, MessageRetries) {
  QueueDataFolder folder;
  SYSTEMTIME unset{};
  // With no attempt yet, or no recorded time, a retry is due at once; after one attempt it is also
  // due at once.
  EXPECT_EQ(IsRetryDue(0, SecondsAgo(0)), 1);
  EXPECT_EQ(IsRetryDue(5, unset), 1);
  EXPECT_EQ(IsRetryDue(1, SecondsAgo(0)), 1);
  // After three attempts the wait lies between 55 and 61 seconds.
  EXPECT_EQ(IsRetryDue(3, SecondsAgo(55)), 0);
  EXPECT_EQ(IsRetryDue(3, SecondsAgo(61)), 1);
  folder.Ini("TARSK", "RetryDelayMax", "100");
  // RetryDelayMax caps the wait: after ten attempts a retry is due somewhere between 95 and 101
  // seconds.
  EXPECT_EQ(IsRetryDue(10, SecondsAgo(95)), 0);
  EXPECT_EQ(IsRetryDue(10, SecondsAgo(101)), 1);
  folder.Ini("TARSK", "RetryDelayMultiplier", "0");
  folder.Ini("TARSK", "RetryDelay", "10");
  // With multiplier 0 and delay 10, the wait after ten attempts is at most 11 seconds.
  EXPECT_EQ(IsRetryDue(10, SecondsAgo(11)), 1);
  // Absurd settings make a very long wait, never one that wraps to "due now".
  folder.Ini("TARSK", "RetryDelayMax", "");
  folder.Ini("TARSK", "RetryDelayMultiplier", "4000000000");
  folder.Ini("TARSK", "RetryDelay", "4000000000");
  EXPECT_EQ(IsRetryDue(4000000000u, SecondsAgo(3600)), 0);
  folder.Ini("TARSK", "RetryDelayMultiplier", "0");
  folder.Ini("TARSK", "RetryDelay", "10");

  // The default is 20 attempts; a set 0 is read as 0, not as the default.
  EXPECT_EQ(GetRetryMaxAttempts(), 20u);
  folder.Ini("TARSK", "RetryMaxAttempts", "0");
  EXPECT_EQ(GetRetryMaxAttempts(), 0u);

  EXPECT_EQ(IsRetryDueAfterMinutes(0, SecondsAgo(0)), 1);
  // The minutes form waits the given minutes: 2 minutes is 120 seconds, so 100 seconds is too
  // early and 121 is due.
  EXPECT_EQ(IsRetryDueAfterMinutes(2, SecondsAgo(100)), 0);
  EXPECT_EQ(IsRetryDueAfterMinutes(2, SecondsAgo(121)), 1);

  std::string path = folder.path() + "m.req";
  WriteFileText(path, "x");
  UniqueFd fd(open(path.c_str(), O_RDONLY));
  // A file written just now is not past the default maximum age.
  EXPECT_EQ(IsPastRetryMaxAge(fd.get()), 0);
  folder.Ini("TARSK", "RetryMaxAge", "0");
  {
    // The test clock reads milliseconds; moving it two seconds ahead makes the file older than a
    // RetryMaxAge of 0.
    const int64_t later = (static_cast<int64_t>(::time(nullptr)) + 2) * 1000;
    // The test clock lasts only for this block.
    ClockForTests clock([later] { return later; });
    EXPECT_EQ(IsPastRetryMaxAge(fd.get()), 1);
  }

  uint64_t ft = 0;
  // File time counts 100-nanosecond units: 2 minutes is 1,200,000,000 and 1 second is 10,000,000,
  // which sum to 1,210,000,000.
  AddFileTimeMinutes(ft, 2);
  AddFileTimeSeconds(ft, 1);
  EXPECT_EQ(ft, 1210000000ull);
}

TEST(RetrySchedule, LinkRetries) {
  QueueDataFolder folder;
  time_t now = time(nullptr);
  // With the defaults, zero attempts give now, two attempts give 40 seconds and thirty attempts
  // give 300 seconds.
  EXPECT_NEAR(NextInitRetryTime(0), now, 2);
  EXPECT_NEAR(NextInitRetryTime(2), now + 40, 2);
  EXPECT_NEAR(NextInitRetryTime(30), now + 300, 2);
  folder.Ini("TARSK", "InitRetryDelay", "5");
  folder.Ini("TARSK", "InitRetryDelayAfterAttempts", "3");
  // With a 5-second delay that starts after 3 attempts, two attempts give no wait and four give 10
  // seconds.
  EXPECT_NEAR(NextInitRetryTime(2), now, 2);
  EXPECT_NEAR(NextInitRetryTime(4), now + 10, 2);
  folder.Ini("TARSK", "InitRetryDelay", "0");  // 0 is a value, not empty
  EXPECT_NEAR(NextInitRetryTime(4), now, 2);
}

TEST(QueueDirectory, MultimediaUserFolders) {
  QueueDataFolder folder;
  const std::string root = folder.path() + "PAVOUSERS/";
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"1234", "1234XX/XXX/1234/"},
      {"447700900123", "447700/900/447700900123/"},
      {"4477009", "447700/9XX/4477009/"},
      {"", "XXXXXX/XXX/X/"},
      // Names that would leave or share a level are written as the users folders write them.
      {"..", "..XXXX/XXX/-/"},
      {"a/b\\c", "a-b-cX/XXX/a-b-c/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The levels are the first six characters padded with X, the next three padded with X, then
    // the whole name. "/" and "\" become "-", and ".." as the last level becomes "-".
    const std::string path = GetMMSUserDirectory(c.name);
    EXPECT_EQ(path, root + c.folder);
    EXPECT_TRUE(fs::is_directory(path));
  }

  // A level that is a link is not created through.
  fs::create_directories(folder.path() + "elsewhere");
  fs::create_directory_symlink(folder.path() + "elsewhere", root + "555000");
  // The first level already exists as a link; the call returns the path but creates nothing
  // through the link, as the emptiness check confirms.
  EXPECT_EQ(GetMMSUserDirectory("555000111"), root + "555000/111/555000111/");
  EXPECT_TRUE(fs::is_empty(folder.path() + "elsewhere"));
}
