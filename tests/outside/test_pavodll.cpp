// Tests of Pavodll: records kept byte for byte at their offsets, users and
// routes listed in name order across the list's chunks, aliases, index files,
// threads and two processes writing at once, and the centre's service state from its
// status area and its program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/service_state.h"
#include "platform/status_area.h"
#include "tests/test_support/temp_folder.h"

using namespace std::string_literals;

namespace {

class PavodllTest : public ::testing::Test {
 protected:
  // Each test gets its own TARSK_DATA folder, and the reset makes the store pick up that folder
  // instead of one left over from an earlier test.
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
  }
  // Resetting here keeps this test's store from being seen by the next test.
  void TearDown() override { DorvaneResetForTests(); }

  // Copies at most size-1 bytes into a zero-filled record, so each name stays NUL-ended; a longer
  // name is cut short rather than refused.
  static MMSUserRecord User(const std::string& name, const std::string& fullName = "") {
    MMSUserRecord r{};
    std::strncpy(r.userName, name.c_str(), sizeof r.userName - 1);
    std::strncpy(r.fullName, fullName.c_str(), sizeof r.fullName - 1);
    return r;
  }
  static VASPRecord Vasp(const std::string& name) {
    VASPRecord r{};
    std::strncpy(r.accountName, name.c_str(), sizeof r.accountName - 1);
    return r;
  }
  // Walks the list by index from 0 until PavoGetUserRecord answers 0, so the result is every
  // listed user in list order; if the list cannot be opened the vector is empty.
  static std::vector<std::string> ListedUsers() {
    std::vector<std::string> names;
    PavoFileHandle h = nullptr;
    if (!PavoOpenUserFile(&h, PAVO_FILE_READ)) return names;
    MMSUserRecord r;
    for (int i = 0; PavoGetUserRecord(h, i, &r); ++i) names.emplace_back(r.userName);
    PavoCloseUserFile(h);
    return names;
  }

  test_support::TempFolder data_{"pavodll"};
};

TEST_F(PavodllTest, UserRecordKeepsEveryByteAtItsOffset) {
  MMSUserRecord r = User("+447700900123", "Ann Example");
  std::strcpy(r.alias, "ann");
  std::strcpy(r.password, "secret");
  r.messagesPerDay = 0x01020304;
  r.messagesPerMonth = 0xA0B0C0D0;
  std::strcpy(r.imsi, "234150999999999");
  r.versionMarker = kMMSVersionMarker;
  r.mmsVersion = 0x92;
  // With userName at offset 0 and a 512-byte record, reserved[226] lands at offset 511, so
  // reserved starts at 285.
  r.reserved[226] = 0x5A;  // the last byte: nothing is cut off
  ASSERT_EQ(PavoAddUser(&r), 1);

  // Read back as raw bytes so each field is checked at its fixed offset rather than through the
  // struct.
  unsigned char got[512];
  ASSERT_EQ(PavoFindUserRecord("+447700900123", reinterpret_cast<MMSUserRecord*>(got)), 1);
  const struct {
    size_t offset;
    std::string bytes;
  } fields[] = {
      {0, "+447700900123\0"s},
      {51, "ann\0"s},
      {102, "secret\0"s},
      {153, "Ann Example\0"s},
      {254, "\x04\x03\x02\x01"s},
      {258, "\xD0\xC0\xB0\xA0"s},
      {262, "234150999999999\0"s},
      {283, "\xCE\x92"s},
      {511, "\x5A"s},
  };
  // The numbers are stored low byte first: 0x01020304 at 254 reads 04 03 02 01. Offset 283 holds
  // the marker byte and 284 holds mmsVersion 0x92.
  for (const auto& f : fields) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got) + f.offset, f.bytes.size()), f.bytes) << "offset " << f.offset;
  }

  // A save builds the record from zero: the stored IMSI and version bytes go.
  MMSUserRecord edited = User("+447700900123", "Ann B. Example");
  ASSERT_EQ(PavoAddUser(&edited), 1);
  MMSUserRecord back;
  ASSERT_EQ(PavoFindUserRecord("+447700900123", &back), 1);
  // The whole record matches what was passed in, so nothing from the first save survives into the
  // second.
  EXPECT_EQ(std::memcmp(&back, &edited, sizeof back), 0);
  EXPECT_EQ(back.versionMarker, 0);
  EXPECT_STREQ(back.imsi, "");
}

TEST_F(PavodllTest, UsersAreKeyedWithoutCaseAndListedInNameOrder) {
  for (const char* name : {"300", "+100", "bob", "200", "Alice"}) {
    MMSUserRecord r = User(name);
    ASSERT_EQ(PavoAddUser(&r), 1) << name;
  }
  EXPECT_EQ(PavoGetUserCount(), 5);
  // The test expects '+' before digits and digits before letters, and "Alice" before "bob".
  EXPECT_EQ(ListedUsers(), (std::vector<std::string>{"+100", "200", "300", "Alice", "bob"}));

  MMSUserRecord r;
  EXPECT_EQ(PavoFindUserRecord("ALICE", &r), 1);
  EXPECT_STREQ(r.userName, "Alice");
  MMSUserRecord respelled = User("BOB", "Robert");
  ASSERT_EQ(PavoAddUser(&respelled), 1);  // replaces, the new spelling wins
  EXPECT_EQ(PavoGetUserCount(), 5);
  ASSERT_EQ(PavoFindUserRecord("bob", &r), 1);
  EXPECT_STREQ(r.userName, "BOB");

  EXPECT_EQ(PavoDeleteUser("alice"), 1);
  EXPECT_EQ(PavoDeleteUser("alice"), 0);
  EXPECT_EQ(PavoFindUserRecord("Alice", &r), 0);
  EXPECT_EQ(PavoGetUserCount(), 4);

  // Refused: no name, a name without its NUL, no record.
  MMSUserRecord unnamed{};
  MMSUserRecord unended{};
  // Every byte of userName is '7' and none is NUL, so the name has no end inside its field.
  std::memset(unended.userName, '7', sizeof unended.userName);
  EXPECT_EQ(PavoAddUser(&unnamed), 0);
  EXPECT_EQ(PavoAddUser(&unended), 0);
  EXPECT_EQ(PavoAddUser(nullptr), 0);
  EXPECT_EQ(PavoFindUserRecord("", &r), 0);
  EXPECT_EQ(PavoFindUserRecord(nullptr, &r), 0);
  EXPECT_EQ(PavoGetUserCount(), 4);
}

TEST_F(PavodllTest, LongListIsWalkedWholeAndSeesChangesMadeDuringTheWalk) {
  // Names are "+49" plus seven zero-padded digits, ten characters in all, so text order matches
  // number order: "+490000001" comes right after "+490000000".
  constexpr int kUsers = 1234;  // more than one of the list's chunks
  for (int i = 0; i < kUsers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "+49%07d", i);
    MMSUserRecord r = User(name);
    ASSERT_EQ(PavoAddUser(&r), 1);
  }
  PavoFileHandle h = nullptr;
  ASSERT_EQ(PavoOpenUserFile(&h, PAVO_FILE_READ), 1);
  MMSUserRecord r;
  for (int i = 0; i < kUsers; ++i) {
    ASSERT_EQ(PavoGetUserRecord(h, i, &r), 1) << i;
    char want[16];
    std::snprintf(want, sizeof want, "+49%07d", i);
    ASSERT_STREQ(r.userName, want);
  }
  // One past the last index and a negative index both read nothing.
  EXPECT_EQ(PavoGetUserRecord(h, kUsers, &r), 0);
  EXPECT_EQ(PavoGetUserRecord(h, -1, &r), 0);
  // A user deleted under an open list is gone at its next read.
  ASSERT_EQ(PavoDeleteUser("+490000001"), 1);
  // After "+490000001" is deleted, index 1 is its successor, which shows the open handle reads the
  // current list and not a copy.
  ASSERT_EQ(PavoGetUserRecord(h, 1, &r), 1);
  EXPECT_STREQ(r.userName, "+490000002");
  PavoCloseUserFile(h);
  // A mode of 0 is refused, and the handle is set back to null.
  EXPECT_EQ(PavoOpenUserFile(&h, 0), 0);
  EXPECT_EQ(h, nullptr);
}

TEST_F(PavodllTest, AliasesNameOneUserEachAndCutToTheCallersBuffer) {
  char user[8];
  EXPECT_EQ(PavoFindAlias("ann", user, sizeof user), 0);
  EXPECT_STREQ(user, "");
  ASSERT_EQ(PavoAddAlias("ann", "+447700900123"), 1);
  EXPECT_EQ(PavoFindAlias("ANN", user, sizeof user), 1);
  // Only 8 bytes are given, so 7 characters of "+447700900123" plus the NUL fit.
  EXPECT_STREQ(user, "+447700");  // 8 bytes with the NUL
  // Adding an existing alias, in any case, points it at the new user instead of adding a second
  // entry.
  ASSERT_EQ(PavoAddAlias("Ann", "+30"), 1);  // moved to another user
  EXPECT_EQ(PavoFindAlias("ann", user, sizeof user), 1);
  EXPECT_STREQ(user, "+30");
  EXPECT_EQ(PavoDeleteAlias("aNN"), 1);
  EXPECT_EQ(PavoDeleteAlias("ann"), 0);
  EXPECT_EQ(PavoFindAlias("ann", user, sizeof user), 0);
  EXPECT_EQ(PavoAddAlias("", "+30"), 0);
  EXPECT_EQ(PavoAddAlias("x", ""), 0);
  EXPECT_EQ(PavoFindAlias("x", nullptr, 0), 0);
}

TEST_F(PavodllTest, ServiceProvidersAndTheRouteList) {
  VASPRecord account = Vasp("10.0.0.7");
  account.mm7Allowed = 1;
  account.messagesPerDay = 0x00010203;
  std::strcpy(account.allowedAddresses, "10.0.0.*");
  ASSERT_EQ(VASPAddUserRecord(&account), 1);
  unsigned char got[512];
  ASSERT_EQ(VASPFindUserRecord("10.0.0.7", reinterpret_cast<VASPRecord*>(got)), 1);
  // In the VASP record, mm7Allowed is the byte at 203. messagesPerDay starts at 207, low byte
  // first, and allowedAddresses starts at 267.
  EXPECT_EQ(got[203], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got) + 207, 4), std::string("\x03\x02\x01\x00", 4));
  EXPECT_STREQ(reinterpret_cast<char*>(got) + 267, "10.0.0.*");
  EXPECT_EQ(VASPFindUserRecord("10.0.0.8", reinterpret_cast<VASPRecord*>(got)), 0);

  for (const char* route : {"mm7-b", "MM4-A", "eaif"}) {
    VASPRecord r = Vasp(route);
    ASSERT_EQ(VASPOutAddUserRecord(&r), 1);
  }
  EXPECT_EQ(VASPFindUserRecord("eaif", reinterpret_cast<VASPRecord*>(got)), 0);  // routes are not accounts
  // Deleting a route also ignores case: "MM7-B" removes "mm7-b". The walk that follows lists what
  // is left.
  ASSERT_EQ(VASPOutDeleteUserRecord("MM7-B"), 1);
  PavoFileHandle h = nullptr;
  ASSERT_EQ(VASPOutOpenUserFile(&h, PAVO_FILE_READ), 1);
  std::vector<std::string> routes;
  VASPRecord r;
  for (int i = 0; VASPOutGetUserRecord(h, i, &r); ++i) routes.emplace_back(r.accountName);
  VASPOutCloseUserFile(h);
  EXPECT_EQ(routes, (std::vector<std::string>{"eaif", "MM4-A"}));
}

TEST_F(PavodllTest, IndexFilesFindRecordsByTheirKeyText) {
  const std::string base = data_.path() + "EMNAME";
  auto Entry = [](const std::string& key, const std::string& value) {
    std::vector<char> rec(kIndexRecordSize, 0);
    // The key is cut to kIndexKeyLength bytes. The value always starts at byte 256 of the record.
    std::memcpy(rec.data(), key.data(), key.size() < kIndexKeyLength ? key.size() : kIndexKeyLength);
    std::memcpy(rec.data() + 256, value.data(), value.size());
    return rec;
  };
  IndexFileHandle h = nullptr;
  EXPECT_EQ(IndexFileOpen(base.c_str(), &h, PAVO_FILE_READ), 0);  // opening never creates
  ASSERT_EQ(IndexFileCreate(base.c_str(), kIndexRecordSize, kIndexKeyLength, &h), 1);
  // The index file is the base name with ".D2I" added.
  EXPECT_EQ(::access((base + ".D2I").c_str(), F_OK), 0);
  ASSERT_EQ(IndexFileInsertRecord(h, Entry("ann@example.com", "Ann").data(), kIndexRecordSize), 1);
  // A second insert with the same key replaces the first; the find below gets "Ann Example".
  ASSERT_EQ(IndexFileInsertRecord(h, Entry("ann@example.com", "Ann Example").data(), kIndexRecordSize), 1);
  const std::string longKey(300, 'k');
  ASSERT_EQ(IndexFileInsertRecord(h, Entry(longKey, "long").data(), kIndexRecordSize), 1);
  EXPECT_EQ(IndexFileInsertRecord(h, Entry("", "no key").data(), kIndexRecordSize), 0);
  EXPECT_EQ(IndexFileInsertRecord(h, Entry("short", "x").data(), 100), 0);  // the caller's buffer is too small
  IndexFileClose(h);

  // A second create finds the file and keeps what it holds.
  ASSERT_EQ(IndexFileCreate(base.c_str(), kIndexRecordSize, kIndexKeyLength, &h), 1);
  IndexFileClose(h);
  ASSERT_EQ(IndexFileOpen(base.c_str(), &h, PAVO_FILE_READ), 1);
  std::vector<char> rec(kIndexRecordSize);
  ASSERT_EQ(IndexFileFindRecord(h, "ann@example.com", rec.data(), rec.size()), 1);
  EXPECT_STREQ(rec.data() + 256, "Ann Example");
  ASSERT_EQ(IndexFileFindRecord(h, longKey.c_str(), rec.data(), rec.size()), 1);  // found by its first 255
  EXPECT_STREQ(rec.data() + 256, "long");
  EXPECT_EQ(IndexFileFindRecord(h, "bob@example.com", rec.data(), rec.size()), 0);
  // A handle opened with PAVO_FILE_READ refuses inserts.
  EXPECT_EQ(IndexFileInsertRecord(h, Entry("new", "x").data(), kIndexRecordSize), 0);  // opened to read
  IndexFileClose(h);

  // A link in the index file's place is not followed.
  const std::string elsewhere = data_.path() + "ELSEWHERE";
  ASSERT_EQ(IndexFileCreate(elsewhere.c_str(), kIndexRecordSize, kIndexKeyLength, &h), 1);
  IndexFileClose(h);
  // base+"3.D2I" is made a link to ELSEWHERE.D2I, a valid index file, so refusal can only come
  // from the link itself.
  ASSERT_EQ(::symlink((elsewhere + ".D2I").c_str(), (base + "3.D2I").c_str()), 0);
  EXPECT_EQ(IndexFileOpen((base + "3").c_str(), &h, PAVO_FILE_READWRITE), 0);
  EXPECT_EQ(IndexFileCreate((base + "3").c_str(), kIndexRecordSize, kIndexKeyLength, &h), 0);

  const struct {
    uint32_t recordSize, keyLength;
  } refused[] = {{0, 0}, {512, 0}, {512, 512}, {1u << 20, 255}};
  for (const auto& c : refused) {
    EXPECT_EQ(IndexFileCreate((base + "2").c_str(), c.recordSize, c.keyLength, &h), 0) << c.recordSize;
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(PavodllTest, TwoProcessesAddingUsersAtOnceLoseNothing) {
  MMSUserRecord warm = User("warm-up");
  // Saving one user before the fork makes parent and child share one store file.
  ASSERT_EQ(PavoAddUser(&warm), 1);  // both processes use one file
  constexpr int kEach = 150;
  auto AddAll = [](const char* prefix) {
    int ok = 1;
    for (int i = 0; i < kEach; ++i) {
      MMSUserRecord r = User(prefix + std::to_string(i));
      ok &= PavoAddUser(&r);
      ok &= PavoAddAlias((prefix + std::string("a") + std::to_string(i)).c_str(), r.userName);
    }
    return ok;
  };
  const pid_t child = ::fork();
  // The child reports through its exit code: 0 only if every add and alias in its loop returned 1.
  if (child == 0) ::_exit(AddAll("child-") ? 0 : 1);
  int ok = AddAll("parent-");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ok, 1);
  // 150 users from each process plus the warm-up user gives 301. Any lost write lowers both the
  // count and the length of the walk.
  EXPECT_EQ(PavoGetUserCount(), 2 * kEach + 1);
  EXPECT_EQ(ListedUsers().size(), 2u * kEach + 1);
  char user[51];
  // The last alias the child wrote must resolve to its user in the parent, so alias writes from
  // the other process are kept too.
  EXPECT_EQ(PavoFindAlias("child-a149", user, sizeof user), 1);
  EXPECT_STREQ(user, "child-149");
}

TEST_F(PavodllTest, ThreadsShareTheStoreAndOneListHandle) {
  constexpr int kThreads = 4, kEach = 40;
  PavoFileHandle shared = nullptr;
  ASSERT_EQ(PavoOpenUserFile(&shared, PAVO_FILE_READ), 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread adds 40 users whose names begin "t<thread>-", and reads through one handle
    // shared by all four threads.
    threads.emplace_back([&, t] {
      MMSUserRecord listed;
      for (int i = 0; i < kEach; ++i) {
        MMSUserRecord r = User("t" + std::to_string(t) + "-" + std::to_string(i));
        if (!PavoAddUser(&r)) ++failures;
        // The result is ignored. The call only runs reads on the shared handle while other threads
        // are writing.
        PavoGetUserRecord(shared, i, &listed);  // the walk may see any state, but never a torn one
        // Every stored name starts with 't', so a first entry starting with anything else is a
        // torn read.
        if (PavoGetUserRecord(shared, 0, &listed) && listed.userName[0] != 't') ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  PavoCloseUserFile(shared);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(PavoGetUserCount(), kThreads * kEach);
}

TEST_F(PavodllTest, ServiceIsActiveOnlyWhileAProcessHoldsTheCentresArea) {
  EXPECT_EQ(IsPavoServiceActive(), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t centre = ::fork();
  // The child creates the centre's status area and then waits in pause() so the area stays held
  // until the parent kills it.
  if (centre == 0) {
    StatusArea area;
    // The status byte is written only after Create returns, so the parent's read also orders the
    // check after the area exists.
    char ok = area.Create("QIV_PAVO_ShMem", 512, GetProgramDataDirectory()) == StatusAreaResult::Created ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(IsPavoServiceActive(), 1);
  ::kill(centre, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(centre, &status, 0), centre);
  EXPECT_EQ(IsPavoServiceActive(), 0);
  // The killed child left the area behind, so it is removed here.
  StatusArea::Remove("QIV_PAVO_ShMem", GetProgramDataDirectory());
}

TEST_F(PavodllTest, ServiceIsInstalledWhileItsRecordExists) {
  // The program in the program folder does not make it installed; its record does.
  EXPECT_EQ(IsPavoServiceInstalled(), 0);
  const std::string data = GetProgramDataDirectory();
  // WriteRecord and DeleteRecord return 0 on success. Whether the service counts as installed
  // follows only the record for service::kCentre.
  ASSERT_EQ(service::WriteRecord(data, service::RecordFor(service::kCentre, "/opt/tarsk/")), 0);
  EXPECT_EQ(IsPavoServiceInstalled(), 1);
  ASSERT_EQ(service::DeleteRecord(data, service::kCentre.name), 0);
  EXPECT_EQ(IsPavoServiceInstalled(), 0);
}

TEST_F(PavodllTest, StoreFollowsTheDataFolder) {
  MMSUserRecord r = User("+1");
  ASSERT_EQ(PavoAddUser(&r), 1);
  test_support::TempFolder other{"pavodll-other"};
  ::setenv("TARSK_DATA", other.path().c_str(), 1);
  // The store keeps using the old folder until reset, so each TARSK_DATA change is followed by
  // DorvaneResetForTests.
  DorvaneResetForTests();
  EXPECT_EQ(PavoGetUserCount(), 0);
  // Migrating in the empty folder succeeds but adds no user to the first folder: switching back
  // still shows exactly one.
  EXPECT_EQ(PavoMigrateUserDB(), 1);
  ::setenv("TARSK_DATA", data_.path().c_str(), 1);
  DorvaneResetForTests();
  EXPECT_EQ(PavoGetUserCount(), 1);
}

}  // namespace
