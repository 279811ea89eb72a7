// A link thread's kept listing of an account folder: after every kind of
// change (new names, deletions, renames in and out, entries that are no file,
// the folder itself replaced, more changes than the kernel keeps) it is the
// listing a fresh read of the folder gives, in the same order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/links/queue_folder_listing.h"
#include "platform/safe_open.h"
#include "shared/queue/queue_order.h"
#include "shared/text/file_util.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;
using test_support::TempFolder;

namespace {

struct Seen {
  std::string name;
  EntryKind kind;
  ino_t inode;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Fresh(int dirFd) {
  std::vector<DirectoryItem> items =
      ListDirectoryInNameOrder(dirFd, [](std::string_view n) { return MatchFilePattern("*.REQ", n); });
  SortInQueueOrder(items);
  std::vector<Seen> out;
  for (const DirectoryItem& e : items) out.push_back({e.name, e.kind, e.inode});
  return out;
}

std::vector<Seen> Kept(QueueFolderListing& listing, const std::string& dir, int dirFd) {
  std::vector<Seen> out;
  for (const DirectoryItem& e : listing.List(dir, dirFd)) out.push_back({e.name, e.kind, e.inode});
  return out;
}

void Touch(const std::string& path) { std::ofstream(path) << "[SMS]\r\n"; }

struct Change {
  const char* what;
  std::function<void(const std::string& dir)> make;
};

}  // namespace

TEST(QueueFolderListing, EqualsAFreshListingAfterEveryChange) {
  TempFolder root("listing");
  const std::string dir = root.path() + "acct/";
  fs::create_directories(dir);
  for (const char* n : {"M-10.REQ", "M-9.REQ", "M-100.req", "B1.req", "note.txt"}) Touch(dir + n);
  const Change changes[] = {
      {"nothing", [](const std::string&) {}},
      {"names before, between and after the kept ones",
       [](const std::string& d) {
         for (const char* n : {"A0.req", "M-95.REQ", "Z9.req", "M-1.req", "other.tmp"}) Touch(d + n);
       }},
      {"deleted", [](const std::string& d) { fs::remove(d + "M-9.REQ"); }},
      {"renamed in from a temporary name", [](const std::string& d) { fs::rename(d + "other.tmp", d + "C5.req"); }},
      {"renamed out and over another", [](const std::string& d) {
         fs::rename(d + "B1.req", d + "gone.txt");
         fs::rename(d + "Z9.req", d + "A0.req");
       }},
      {"a link, a FIFO and a folder named like queue files", [](const std::string& d) {
         fs::create_symlink("/etc/passwd", d + "L1.req");
         ASSERT_EQ(mkfifo((d + "F1.req").c_str(), 0600), 0);
         fs::create_directory(d + "D1.req");
       }},
      {"a file replaced by a link under its name", [](const std::string& d) {
         fs::create_symlink("/etc/hostname", d + "tmp-link");
         fs::rename(d + "tmp-link", d + "C5.req");
       }},
      {"a backlog created and half deleted", [](const std::string& d) {
         for (int i = 0; i < 3000; ++i) Touch(d + "Q-" + std::to_string(i) + ".req");
         for (int i = 0; i < 3000; i += 2) fs::remove(d + "Q-" + std::to_string(i) + ".req");
       }},
      {"more changes than the kernel keeps", [](const std::string& d) {
         for (int i = 0; i < 20000; ++i) Touch(d + "O-" + std::to_string(i) + ".req");
       }},
      {"the folder replaced by another", [](const std::string& d) {
         std::string plain = d.substr(0, d.size() - 1);
         fs::rename(plain, plain + ".old");
         fs::create_directory(plain);
         Touch(d + "N1.req");
       }},
  };
  QueueFolderListing listing;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make(dir);
    UniqueFd fd = OpenDirectory(dir, false);
    ASSERT_TRUE(fd);
    EXPECT_EQ(Kept(listing, dir, fd.get()), Fresh(fd.get()));
    EXPECT_EQ(listing.HasQueueFile(dir).value_or(false), !Fresh(fd.get()).empty());
  }
}

// Folders past the number kept are listed afresh, and the least recently
// listed is let go: every answer is still the folder's own.
TEST(QueueFolderListing, ManyFoldersStayExact) {
  TempFolder root("listings");
  QueueFolderListing listing;
  const size_t folders = QueueFolderListing::kMaxFolders + 5;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < folders; ++i) {
      const std::string dir = root.path() + "a" + std::to_string(i) + "/";
      fs::create_directories(dir);
      Touch(dir + "R" + std::to_string(round) + ".req");
      UniqueFd fd = OpenDirectory(dir, false);
      ASSERT_TRUE(fd);
      ASSERT_EQ(Kept(listing, dir, fd.get()), Fresh(fd.get())) << dir;
    }
  }
}

// An idle link's wait: a queue file added to a kept folder or the root, or an
// account folder added to the root, ends it, and each only once; the SMSC's
// socket ends it; deletions and other names leave it to its deadline.
TEST(QueueFolderListing, IdleWaitEndsOnANewFileOrThePeerOnly) {
  TempFolder root("idle-wait");
  const std::string q = root.path();
  const std::string acct = q + "acct/";
  fs::create_directories(acct);
  Touch(acct + "K1.req");
  Touch(q + "R1.req");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd peer(pair[0]), smsc(pair[1]);

  QueueFolderListing listing;
  UniqueFd rootFd = OpenDirectory(q, false);
  UniqueFd acctFd = OpenDirectory(acct, false);
  ASSERT_TRUE(rootFd && acctFd);
  listing.WatchRoot(q, rootFd.get());
  (void)listing.List(acct, acctFd.get());
  using End = QueueFolderListing::WaitEnd;
  const auto shortWait = [] { return Deadline::After(std::chrono::milliseconds(100)); };
  // What the pass itself left (its own listing's changes) is taken first.
  (void)listing.AwaitNewFile(peer.get(), shortWait());

  struct Case {
    const char* what;
    std::function<void()> make;
    End end;
  };
  const Case cases[] = {
      {"nothing", [] {}, End::TimedOut},
      {"a queue file in a kept account folder", [&] { Touch(acct + "K2.req"); }, End::NewFile},
      {"a queue file in the root", [&] { Touch(q + "R2.REQ"); }, End::NewFile},
      {"a queue file renamed in from a temporary name", [&] {
         Touch(q + "R3.tmp");
         fs::rename(q + "R3.tmp", q + "R3.req");
       }, End::NewFile},
      {"a new account folder", [&] { fs::create_directory(q + "other"); }, End::NewFile},
      {"deletions and other names", [&] {
         fs::remove(acct + "K1.req");
         fs::remove(q + "R1.req");
         Touch(acct + "note.txt");
         Touch(q + "note.txt");
         fs::remove(q + "note.txt");
       }, End::TimedOut},
      {"the SMSC sends", [&] { ASSERT_EQ(::write(smsc.get(), "x", 1), 1); }, End::Peer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto start = std::chrono::steady_clock::now();
    const Deadline until = Deadline::After(std::chrono::milliseconds(c.end == End::TimedOut ? 200 : 10000));
    EXPECT_EQ(listing.AwaitNewFile(peer.get(), until), c.end);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.end == End::TimedOut) {
      EXPECT_GE(took, std::chrono::milliseconds(190));
    } else {
      EXPECT_LT(took, std::chrono::seconds(5));
    }
    if (c.end == End::Peer) {
      char byte;
      ASSERT_EQ(::read(peer.get(), &byte, 1), 1);
    }
    // Reported once: the next wait has nothing new.
    EXPECT_EQ(listing.AwaitNewFile(peer.get(), shortWait()), End::TimedOut);
  }
}

// A file added while the link waits ends the wait at once; files added and
// removed under other names meanwhile do not end it before its time.
TEST(QueueFolderListing, IdleWaitWakesForTheFileNotForChurn) {
  TempFolder root("idle-churn");
  const std::string q = root.path();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd peer(pair[0]), smsc(pair[1]);
  QueueFolderListing listing;
  UniqueFd rootFd = OpenDirectory(q, false);
  ASSERT_TRUE(rootFd);
  listing.WatchRoot(q, rootFd.get());
  using End = QueueFolderListing::WaitEnd;

  // Fewer changes than the kernel keeps: more would be lost, and a loss is
  // rightly taken for a new file.
  std::thread churn([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::string name = q + "draft" + std::to_string(i % 8);
      Touch(name);
      fs::remove(name);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listing.AwaitNewFile(peer.get(), Deadline::After(std::chrono::milliseconds(300))), End::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));

  std::thread writer([&] { Touch(q + "NEW1.req"); });
  EXPECT_EQ(listing.AwaitNewFile(peer.get(), Deadline::After(std::chrono::seconds(10))), End::NewFile);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  writer.join();
  churn.join();
}
