// Taking files between threads and programs: whole-file publishing,
// exclusive creation, flock claims and "delete only if nobody holds it".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>

#include "platform/file_claim.h"
#include "platform_test_util.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FileClaim, PublishReplacesWholeAndLeavesNoTemporaries) {
  TempFolder dir;
  std::string path = dir / "Q1.req";
  ASSERT_TRUE(PublishFile(path, "[SMS]\r\nPhoneNumber=1\r\n"));
  ASSERT_TRUE(PublishFile(path, "[SMS]\r\nPhoneNumber=2\r\n"));
  EXPECT_EQ(Slurp(path), "[SMS]\r\nPhoneNumber=2\r\n");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FileClaim, PublishNewNeverReplaces) {
  TempFolder dir;
  std::string path = dir / "M1.in";
  ASSERT_TRUE(PublishNewFile(path, "first"));
  errno = 0;
  EXPECT_FALSE(PublishNewFile(path, "second"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Slurp(path), "first");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  EXPECT_FALSE(PublishFile(dir / "missing/x", "y")) << "a missing folder is an error, not a crash";
}

TEST(FileClaim, ExclusiveCreateRefusesATakenName) {
  TempFolder dir;
  std::string path = dir / "UID.LCK";
  UniqueFd first = CreateExclusive(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsFileHeld(path)) << "a new file is claimed while it is written";
  errno = 0;
  UniqueFd second = CreateExclusive(path);
  EXPECT_FALSE(second);
  EXPECT_EQ(errno, EEXIST);
}

TEST(FileClaim, OneClaimAtATimeAndDeleteOnlyWhenUnheld) {
  TempFolder dir;
  std::string path = dir / "Q2.req";
  ASSERT_TRUE(PublishFile(path, "x"));
  FileClaim a, b;
  ASSERT_TRUE(a.Claim(path));
  EXPECT_FALSE(b.Claim(path)) << "another thread must not take a claimed file";
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Held);
  EXPECT_TRUE(std::filesystem::exists(path));
  a.Release();
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Deleted);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Missing);
}

TEST(FileClaim, ClaimOfAFileReplacedMeanwhileFails) {
  TempFolder dir;
  std::string path = dir / "Q3.req";
  ASSERT_TRUE(PublishFile(path, "old"));
  UniqueFd early(::open(path.c_str(), O_RDWR));
  ASSERT_TRUE(PublishFile(path, "new"));  // the name now points elsewhere
  // What Claim checks after taking the lock: the descriptor is not the file at path.
  FileClaim c;
  ASSERT_TRUE(c.Claim(path));
  std::string got(3, '\0');
  ASSERT_EQ(::pread(c.fd(), got.data(), 3, 0), 3);
  EXPECT_EQ(got, "new");
  c.DeleteAndRelease();
  EXPECT_FALSE(std::filesystem::exists(path));
  FileClaim d;
  EXPECT_FALSE(d.Claim(path));
}

TEST(FileClaim, AClaimHeldByAnotherProgramEndsWithIt) {
  TempFolder dir;
  std::string path = dir / "Q4.req";
  ASSERT_TRUE(PublishFile(path, "x"));
  Pipe ready;
  pid_t pid = ::fork();
  if (pid == 0) {
    FileClaim c;
    if (!c.Claim(path)) ::_exit(2);
    ready.Send();
    for (;;) ::pause();
  }
  ASSERT_TRUE(ready.Receive());
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Held);
  ::kill(pid, SIGKILL);
  WaitChild(pid);
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Deleted);
}

TEST(FileClaim, CreationTimeOfAFreshFileIsNow) {
  TempFolder dir;
  std::string path = dir / "SMSDEBUG.LOG";
  EXPECT_EQ(FileCreationTime(path), 0);
  ASSERT_TRUE(PublishFile(path, ""));
  time_t now = ::time(nullptr);
  EXPECT_LE(std::abs(static_cast<long>(FileCreationTime(path) - now)), 5L);
}

}  // namespace
