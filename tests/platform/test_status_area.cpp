// Named status areas across processes and the "already active" rule decided
// by the owner's lock, also after the owner was killed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/status_area.h"
#include "platform_test_util.h"

namespace {

constexpr const char* kName = "QIV_TARSK_ShMem";
constexpr size_t kSize = 512;

TEST(StatusArea, OwnerCreatesOthersOpenAndWriteAcrossProcesses) {
  TempFolder dir;
  StatusArea owner;
  ASSERT_EQ(owner.Create(kName, kSize, dir.path()), StatusAreaResult::Created);
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(owner.Get(i), 0) << i;
  EXPECT_TRUE(StatusArea::IsActive(kName, dir.path()));

  // A second owner in the same installation is refused, even in this process.
  StatusArea second;
  EXPECT_EQ(second.Create(kName, kSize, dir.path()), StatusAreaResult::AlreadyActive);
  EXPECT_FALSE(second.valid());

  owner.Set(3, 1);
  pid_t pid = ::fork();
  if (pid == 0) {
    StatusArea other;
    if (!other.Open(kName, kSize, dir.path())) ::_exit(2);
    if (other.Get(3) != 1) ::_exit(3);
    other.Set(0, 1);  // the configuration program asks for a stop
    ::_exit(0);
  }
  int status = WaitChild(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(owner.Get(0), 1);

  // Out-of-range access is harmless.
  owner.Set(kSize, 1);
  EXPECT_EQ(owner.Get(kSize), 0);

  owner.Close();
  EXPECT_FALSE(StatusArea::IsActive(kName, dir.path()));
  StatusArea late;
  EXPECT_FALSE(late.Open(kName, kSize, dir.path())) << "an orderly owner removes its area";
}

TEST(StatusArea, KilledOwnerNeverBlocksTheNextStart) {
  TempFolder dir;
  Pipe ready;
  pid_t pid = ::fork();
  if (pid == 0) {
    StatusArea area;
    if (area.Create(kName, kSize, dir.path()) != StatusAreaResult::Created) ::_exit(2);
    area.Set(4, 1);
    ready.Send();
    for (;;) ::pause();
  }
  ASSERT_TRUE(ready.Receive());
  StatusArea mine;
  EXPECT_EQ(mine.Create(kName, kSize, dir.path()), StatusAreaResult::AlreadyActive);
  StatusArea peek;
  ASSERT_TRUE(peek.Open(kName, kSize, dir.path()));
  EXPECT_EQ(peek.Get(4), 1);

  ::kill(pid, SIGKILL);
  WaitChild(pid);
  EXPECT_FALSE(StatusArea::IsActive(kName, dir.path()));
  StatusArea stale;
  EXPECT_FALSE(stale.Open(kName, kSize, dir.path())) << "the area of a dead owner is gone";
  ASSERT_EQ(mine.Create(kName, kSize, dir.path()), StatusAreaResult::Created);
  EXPECT_EQ(mine.Get(4), 0) << "the crashed owner's bytes are not seen again";
  StatusArea fresh;
  ASSERT_TRUE(fresh.Open(kName, kSize, dir.path()));
  EXPECT_EQ(fresh.Get(4), 0);
  mine.Set(5, 1);
  EXPECT_EQ(fresh.Get(5), 1);
  mine.Close();
  StatusArea::Remove(kName, dir.path());
}

TEST(StatusArea, InstallationsWithDifferentFoldersAreSeparate) {
  TempFolder a, b;
  StatusArea first, second;
  ASSERT_EQ(first.Create(kName, kSize, a.path()), StatusAreaResult::Created);
  ASSERT_EQ(second.Create(kName, kSize, b.path()), StatusAreaResult::Created);
  first.Set(1, 1);
  EXPECT_EQ(second.Get(1), 0);
  EXPECT_NE(StatusArea::ObjectName(kName, a.path()), StatusArea::ObjectName(kName, b.path()));
  // The same folder named with or without its trailing slash is one installation.
  std::string noSlash = a.path().substr(0, a.path().size() - 1);
  EXPECT_EQ(StatusArea::ObjectName(kName, a.path()), StatusArea::ObjectName(kName, noSlash));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What a process of another user can do with the area: 0 when it opened it
// for writing, 1 when refused with EACCES (anything else is a test fault).
int TryAsUser(const std::string& object, gid_t gid) {
  pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    int fd = ::shm_open(object.c_str(), O_RDWR, 0);
    if (fd >= 0) ::_exit(0);
    ::_exit(errno == EACCES ? 1 : 2);
  }
  int status = WaitChild(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Byte 0 stops a service: only the owner's user and group may write the
// area, whatever the umask, and an older lock file with wider rights is
// narrowed. As root the check is made with a real other user.
TEST(StatusArea, OnlyTheOwnersUserAndGroupReachTheArea) {
  struct Case {
    const char* name;
    mode_t umask;
    bool oldLockFile;  // left by an earlier run with mode 0666
  } cases[] = {{kName, 022, false}, {kName, 077, true}, {"QIV_PAVO_ShMem", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " umask " + std::to_string(c.umask));
    TempFolder dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // others may reach the folder, not the files
    const std::string lock = dir / (std::string(c.name) + ".LCK");
    if (c.oldLockFile) {
      std::ofstream(lock).put('\n');
      ::chmod(lock.c_str(), 0666);
    }
    mode_t before = ::umask(c.umask);
    StatusArea owner;
    StatusAreaResult made = owner.Create(c.name, kSize, dir.path());
    ::umask(before);
    ASSERT_EQ(made, StatusAreaResult::Created);
    const std::string object = StatusArea::ObjectName(c.name, dir.path());
    EXPECT_EQ(ModeOf("/dev/shm" + object), 0660u);
    EXPECT_EQ(ModeOf(lock), 0660u);
    if (::geteuid() == 0) {
      EXPECT_EQ(TryAsUser(object, 65534), 1) << "another user opened the area";
      EXPECT_EQ(TryAsUser(object, ::getegid()), 0) << "a member of the owner's group could not open the area";
    }
  }
}

// A lock file name that is not a plain file is refused, never followed or
// waited on, and what it points at stays as it was.
TEST(StatusArea, PlantedLockFileIsNeverFollowed) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lock, const std::string& outside)> plant;
  } cases[] = {
      {"link to an outside file", [](const std::string& lock, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), lock.c_str()), 0);
       }},
      {"FIFO", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }},
      {"folder", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir, elsewhere;
    const std::string outside = elsewhere / "precious";
    std::ofstream(outside) << "keep me";
    ::chmod(outside.c_str(), 0644);
    const std::string lock = dir / (std::string(kName) + ".LCK");
    c.plant(lock, outside);
    StatusArea area;
    int error = 0;
    EXPECT_EQ(area.Create(kName, kSize, dir.path(), &error), StatusAreaResult::Failed);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(StatusArea::IsActive(kName, dir.path()));
    EXPECT_EQ(ModeOf(outside), 0644u);
    std::ifstream in(outside);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
    EXPECT_NE(::access(("/dev/shm" + StatusArea::ObjectName(kName, dir.path())).c_str(), F_OK), 0);
  }
}

TEST(StatusArea, OpenRefusesAnAreaSmallerThanAsked) {
  TempFolder dir;
  StatusArea owner;
  ASSERT_EQ(owner.Create(kName, 16, dir.path()), StatusAreaResult::Created);
  StatusArea other;
  EXPECT_FALSE(other.Open(kName, kSize, dir.path()));
  EXPECT_TRUE(other.Open(kName, 16, dir.path()));
}

}  // namespace
