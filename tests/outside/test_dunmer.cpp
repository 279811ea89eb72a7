// Tests of Dunmer's message-id maps: stored, replaced and read back with the
// caller's buffer sizes, shared by two processes writing at once, and its
// SMSC id calls reading Dorvane's store rather than a second one, and its
// user calls reading Pavodll's.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "tests/outside/bound_libraries.h"
#include "tests/test_support/temp_folder.h"

namespace {

// The local-id journals in the private folder.
std::vector<std::string> Journals() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(GetPrivateDataDirectory().c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("MMSIDMAP-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".LOG")
        names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// The local ids in the file itself, read apart from the library.
std::set<std::string> IdsInTheFile() {
  std::set<std::string> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((GetPrivateDataDirectory() + "MMSIDMAP.DB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT message_id FROM mms_local_ids", -1, &select, nullptr) == SQLITE_OK)
      while (sqlite3_step(select) == SQLITE_ROW) ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return ids;
}

class DunmerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    if (const char* bin = std::getenv("TARSK_BIN")) ::setenv("TARSK_PROGRAM_DIR", bin, 1);
    api_ = BoundDunmer();
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    api_->sqlSMSCMessageIdCloseAll();
    DorvaneResetForTests();
  }
  test_support::TempFolder data_{"dunmer"};
  const DunmerApi* api_ = nullptr;
};

TEST_F(DunmerTest, MapsStoreReplaceAndCutToTheCallersBuffers) {
  char local[16], address[8], route[64];
  EXPECT_EQ(api_->sqlMMSRemoteIDGet("r1", local, sizeof local), 0);
  EXPECT_STREQ(local, "");
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("r1", "local-1"), 1);
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("r1", "local-2"), 1);  // the newest mapping wins
  EXPECT_EQ(api_->sqlMMSRemoteIDGet("r1", local, sizeof local), 1);
  EXPECT_STREQ(local, "local-2");
  ASSERT_EQ(api_->sqlMMSLocalIDAdd("local-2", "+4930123456", "route'; DROP TABLE x;--"), 1);
  EXPECT_EQ(api_->sqlMMSLocalIDGet("local-2", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(address, "+493012");  // cut to 8 octets with the NUL
  EXPECT_STREQ(route, "route'; DROP TABLE x;--");
  EXPECT_EQ(api_->sqlMMSLocalIDGet("", address, sizeof address, route, sizeof route), 0);
  EXPECT_EQ(api_->sqlMMSRemoteIDAdd("", "x"), 0);
  EXPECT_EQ(api_->sqlMMSLocalIDGet(nullptr, nullptr, 0, nullptr, 0), 0);
}

TEST_F(DunmerTest, TwoProcessesWriteAtOnceAndSeeEachOthersMaps) {
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("warm", "up"), 1);  // both processes use one file
  const pid_t child = ::fork();
  if (child == 0) {
    int ok = 1;
    for (int i = 0; i < 200; ++i) ok &= api_->sqlMMSRemoteIDAdd(("child-" + std::to_string(i)).c_str(), "c");
    ::_exit(ok ? 0 : 1);
  }
  int ok = 1;
  for (int i = 0; i < 200; ++i) ok &= api_->sqlMMSRemoteIDAdd(("parent-" + std::to_string(i)).c_str(), "p");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ok, 1);
  char local[8];
  for (int i = 0; i < 200; i += 37) {
    EXPECT_EQ(api_->sqlMMSRemoteIDGet(("child-" + std::to_string(i)).c_str(), local, sizeof local), 1);
    EXPECT_STREQ(local, "c");
  }
}

// Deliveries on many threads add their local ids at once (several go in one
// transaction): each add reports its own success and every id is found
// with its own sender and route.
TEST_F(DunmerTest, LocalIdsAddedOnManyThreadsAtOnceAreEachStoredWhole) {
  constexpr int kThreads = 16, kEach = 80;  // past one fold of the journal
  auto id = [](int t, int i) { return "20261214/10/" + std::to_string(t * 1000 + i); };
  std::vector<std::thread> threads;
  std::vector<int> stored(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        stored[t] += api_->sqlMMSLocalIDAdd(id(t, i).c_str(), ("+44" + std::to_string(t)).c_str(),
                                            t % 2 == 0 ? nullptr : ("vasp" + std::to_string(i)).c_str());
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(stored[t], kEach) << t;
    for (int i = 0; i < kEach; ++i) {
      char address[32], route[32];
      ASSERT_EQ(api_->sqlMMSLocalIDGet(id(t, i).c_str(), address, sizeof address, route, sizeof route), 1) << id(t, i);
      EXPECT_EQ(std::string(address), "+44" + std::to_string(t));
      EXPECT_EQ(std::string(route), t % 2 == 0 ? "" : "vasp" + std::to_string(i));
    }
  }
}

// A file made before the local ids had a table of their own tree: its ids
// stay readable and new ones are added and replaced in it.
TEST_F(DunmerTest, LocalIdsOfAFileMadeWithTheEarlierTable) {
  api_->sqlSMSCMessageIdCloseAll();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((GetPrivateDataDirectory() + "MMSIDMAP.DB").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE mms_local_ids(message_id TEXT PRIMARY KEY NOT NULL, sender TEXT NOT NULL,"
                         " vasp_route TEXT NOT NULL, stored_at INTEGER NOT NULL);"
                         "INSERT INTO mms_local_ids VALUES('old', '+4930', 'acme', 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  char address[32], route[32];
  EXPECT_EQ(api_->sqlMMSLocalIDGet("old", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(address, "+4930");
  EXPECT_STREQ(route, "acme");
  ASSERT_EQ(api_->sqlMMSLocalIDAdd("old", "+4931", nullptr), 1);
  ASSERT_EQ(api_->sqlMMSLocalIDAdd("new", "+4932", "r"), 1);
  EXPECT_EQ(api_->sqlMMSLocalIDGet("old", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(address, "+4931");
  EXPECT_STREQ(route, "");
  EXPECT_EQ(api_->sqlMMSLocalIDGet("new", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(address, "+4932");
}

// A process killed without closing leaves its journal: its ids are read
// from it at once, and the next process to add one moves them into the file
// and removes the journal.
TEST_F(DunmerTest, LocalIdsOfAKilledProcessAreReadFromItsJournalThenFolded) {
  const pid_t child = ::fork();
  if (child == 0) {
    int ok = 1;
    for (int i = 0; i < 5; ++i) ok &= api_->sqlMMSLocalIDAdd(("killed-" + std::to_string(i)).c_str(), "+4470", "acme");
    if (ok == 1) ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(Journals().size(), 1u);
  char address[32], route[32];
  ASSERT_EQ(api_->sqlMMSLocalIDGet("killed-3", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(address, "+4470");
  EXPECT_STREQ(route, "acme");

  ASSERT_EQ(api_->sqlMMSLocalIDAdd("parent", "+4471", nullptr), 1);  // this process's own journal
  EXPECT_EQ(Journals().size(), 1u);
  EXPECT_EQ(IdsInTheFile(), (std::set<std::string>{"killed-0", "killed-1", "killed-2", "killed-3", "killed-4"}));
  ASSERT_EQ(api_->sqlMMSLocalIDGet("killed-3", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(route, "acme");
  api_->sqlSMSCMessageIdCloseAll();  // folds and removes its own
  EXPECT_TRUE(Journals().empty());
  EXPECT_EQ(IdsInTheFile().count("parent"), 1u);
}

// A journal cut short by a crash: its whole lines are ids, the cut one and
// a line of the wrong shape are not, and folding it stores only the whole.
TEST_F(DunmerTest, AJournalCutShortKeepsItsWholeLines) {
  {
    std::ofstream cut(GetPrivateDataDirectory() + "MMSIDMAP-1-1.LOG", std::ios::binary);
    cut << "whole\t+4930\tacme\t100\n"
        << "odd\t+4931\n"
        << "late\t+4932\t\t1x\n"
        << "cut\t+4933\tac";
  }
  char address[32], route[32];
  EXPECT_EQ(api_->sqlMMSLocalIDGet("whole", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(route, "acme");
  for (const char* id : {"odd", "late", "cut"})
    EXPECT_EQ(api_->sqlMMSLocalIDGet(id, address, sizeof address, route, sizeof route), 0) << id;
  ASSERT_EQ(api_->sqlMMSLocalIDAdd("next", "+44", nullptr), 1);  // folds the ended one
  EXPECT_EQ(IdsInTheFile(), std::set<std::string>{"whole"});
  EXPECT_EQ(Journals().size(), 1u);
}

// Of an id both in a journal and in the file, the later stored is read.
TEST_F(DunmerTest, OfAnIdInAJournalAndTheFileTheLaterIsRead) {
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("opens", "the file"), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((GetPrivateDataDirectory() + "MMSIDMAP.DB").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO mms_local_ids VALUES('file-later', '+2', 'f', 200);"
                         "INSERT INTO mms_local_ids VALUES('journal-later', '+2', 'f', 100);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    std::ofstream journal(GetPrivateDataDirectory() + "MMSIDMAP-1-1.LOG", std::ios::binary);
    journal << "file-later\t+1\tj\t100\njournal-later\t+1\tj\t200\n";
  }
  char address[32], route[32];
  for (bool folded : {false, true}) {
    ASSERT_EQ(api_->sqlMMSLocalIDGet("file-later", address, sizeof address, route, sizeof route), 1) << folded;
    EXPECT_STREQ(route, "f") << folded;
    ASSERT_EQ(api_->sqlMMSLocalIDGet("journal-later", address, sizeof address, route, sizeof route), 1) << folded;
    EXPECT_STREQ(route, "j") << folded;
    if (!folded) {
      ASSERT_EQ(api_->sqlMMSLocalIDAdd("next", "+44", nullptr), 1);  // folds the ended journal
    }
  }
  EXPECT_EQ(Journals().size(), 1u);
}

// Ids a journal line cannot hold go to the file directly, whole; the
// journal's line of id "a" sent by "b" begins as "a\tb" would, and is not it.
TEST_F(DunmerTest, LocalIdsWithTabsOrLineBreaksAreStoredWhole) {
  struct Case {
    const char *id, *sender, *route;
  } cases[] = {{"a", "b", "journal"}, {"a\tb", "+44", "r"}, {"c", "+44\r\n1", "r"}, {"d", "+44", "x\ty\nz"}};
  for (const Case& c : cases) {
    ASSERT_EQ(api_->sqlMMSLocalIDAdd(c.id, c.sender, c.route), 1) << c.id;
    char address[32], route[32];
    ASSERT_EQ(api_->sqlMMSLocalIDGet(c.id, address, sizeof address, route, sizeof route), 1) << c.id;
    EXPECT_STREQ(address, c.sender);
    EXPECT_STREQ(route, c.route);
  }
  EXPECT_EQ(IdsInTheFile(), (std::set<std::string>{"a\tb", "c", "d"}));
}

// Another process reading each id just after it was added finds it, in
// the journal or, once folded, in the file: no id is missed while folds move
// them; closing leaves every id in the file and no journal.
TEST_F(DunmerTest, AReaderFindsEveryIdWhileTheJournalIsFolded) {
  constexpr int kIds = 2500;  // two folds and a rest
  int added[2];
  ASSERT_EQ(::pipe(added), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(added[1]);
    int misses = 0, seen = 0, n = 0;
    while (::read(added[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      char address[32], route[32];
      if (api_->sqlMMSLocalIDGet(("id-" + std::to_string(n)).c_str(), address, sizeof address, route, sizeof route) !=
              1 ||
          std::string(address) != "+44" + std::to_string(n % 7))
        ++misses;
      ++seen;
    }
    ::_exit(misses == 0 && seen == kIds ? 0 : 1);
  }
  ::close(added[0]);
  for (int n = 0; n < kIds; ++n) {
    ASSERT_EQ(api_->sqlMMSLocalIDAdd(("id-" + std::to_string(n)).c_str(), ("+44" + std::to_string(n % 7)).c_str(),
                                     nullptr),
              1);
    ASSERT_EQ(::write(added[1], &n, sizeof n), static_cast<ssize_t>(sizeof n));
  }
  ::close(added[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(IdsInTheFile().size(), 2048u);  // folded every 1024
  api_->sqlSMSCMessageIdCloseAll();
  EXPECT_EQ(IdsInTheFile().size(), static_cast<size_t>(kIds));
  EXPECT_TRUE(Journals().empty());
}

TEST_F(DunmerTest, SMSCIdsAreDorvanesStore) {
  ASSERT_EQ(SMSCMessageIdAdd("SMPP - A", "smsc-1", "L1", "user", "+49", "+30"), 1);
  char local[4], user[64], sender[64], recipient[64], time[32];
  EXPECT_EQ(api_->sqlSMSCMessageIdGet2("SMPP - A", "smsc-1", local, sizeof local, user, sizeof user, sender,
                                       sizeof sender, recipient, sizeof recipient, time, sizeof time),
            1);
  EXPECT_STREQ(local, "L1");
  EXPECT_STREQ(user, "user");
  EXPECT_EQ(std::strlen(time), 14u);
  ASSERT_EQ(api_->sqlSMSCMessageIdAdd("SMPP - A", "smsc-2", "L2", "u", "s", "r"), 1);
  char direct[256], a[256], b[256], c[256];
  EXPECT_EQ(SMSCMessageIdGet2("SMPP - A", "smsc-2", direct, a, b, c, nullptr), 1);
  EXPECT_STREQ(direct, "L2");
}

// Dunmer's user calls are Pavodll's store: whichever library a caller reads
// through, it sees the same users in the same order.
TEST_F(DunmerTest, UsersAreTheSameThroughEitherLibrary) {
  auto User = [](const char* name, const char* fullName) {
    MMSUserRecord r{};
    std::strncpy(r.userName, name, sizeof r.userName - 1);
    std::strncpy(r.fullName, fullName, sizeof r.fullName - 1);
    return r;
  };
  MMSUserRecord b = User("+200", "Bea"), a = User("+100", "Al"), c = User("+300", "Cy");
  ASSERT_EQ(PavoAddUser(&b), 1);
  ASSERT_EQ(api_->sqlPavoAddOrModifyUser(&a, sizeof a), 1);
  ASSERT_EQ(api_->sqlPavoAddUser(&c, sizeof c), 1);
  MMSUserRecord again = User("+300", "someone else");
  EXPECT_EQ(api_->sqlPavoAddUser(&again, sizeof again), 0);  // adds only a new user
  EXPECT_EQ(api_->sqlPavoAddUser(&again, sizeof again - 1), 0);  // not a whole record
  ASSERT_EQ(PavoAddAlias("bea", "+200"), 1);

  // The lists: through Pavodll's file and through Dunmer's open list.
  std::vector<std::string> direct, bound;
  PavoFileHandle h = nullptr;
  ASSERT_EQ(PavoOpenUserFile(&h, PAVO_FILE_READ), 1);
  MMSUserRecord r;
  for (int i = 0; PavoGetUserRecord(h, i, &r); ++i) direct.push_back(std::string(r.userName) + " " + r.fullName);
  PavoCloseUserFile(h);
  ASSERT_EQ(api_->sqlPavoOpenUserDB(), 1);
  for (int i = 0; api_->sqlPavoGetUserRecord(i, &r, sizeof r); ++i) bound.push_back(std::string(r.userName) + " " + r.fullName);
  api_->sqlPavoCloseUserDB();
  EXPECT_EQ(bound, direct);
  EXPECT_EQ(direct, (std::vector<std::string>{"+100 Al", "+200 Bea", "+300 Cy"}));
  EXPECT_EQ(api_->sqlPavoGetUserRecord(0, &r, sizeof r), 0);  // closed again

  EXPECT_EQ(api_->sqlPavoGetUserCount(), PavoGetUserCount());
  EXPECT_EQ(api_->sqlPavoFindUserRecordNumber("+200"), 1);
  EXPECT_EQ(api_->sqlPavoFindUserRecordNumber("+999"), -1);
  char name[8];
  EXPECT_EQ(api_->sqlPavoFindAlias("BEA", name, sizeof name), 1);
  EXPECT_STREQ(name, "+200");
  unsigned char small[60];
  ASSERT_EQ(api_->sqlPavoFindUserRecord("+100", small, sizeof small), 1);  // cut to the caller's buffer
  EXPECT_STREQ(reinterpret_cast<char*>(small), "+100");
  EXPECT_EQ(api_->sqlPavoDeleteUser("+100"), 1);
  EXPECT_EQ(PavoFindUserRecord("+100", &r), 0);
  EXPECT_EQ(api_->sqlPavoMigrateUserDB(), 1);
}

}  // namespace
