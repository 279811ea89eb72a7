// Link-proof file handling: every opener refuses what is no regular file
// without opening it, creators replace a planted name and never write
// through it, directories are never entered through a link, and claims and
// guarded deletion follow the same rules. A watched outside folder proves
// that nothing behind a planted link was opened, read or changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file_claim.h"
#include "platform/safe_open.h"
#include "platform_test_util.h"
#include "tests/test_support/outside_folder.h"

namespace {

using test_support::OutsideFolder;

// Reads the whole file as raw bytes, so tests can check what a creator left under a planted name
// after writing through the returned descriptor.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The kinds of entry a test can plant under a name: a regular file, four symbolic links (to an
// outside file, to an outside folder, to nothing, and to a device), three special files, and a
// folder.
enum class Plant { RegularFile, LinkToFile, LinkToFolder, DanglingLink, LinkToDevice, Fifo, Socket, Device, Folder };

// The label doubles as the entry's file name in dir_, and kind is what both EntryKindAt and the
// directory walk must report for that entry.
struct Planted {
  const char* name;
  Plant plant;
  EntryKind kind;
  int openError;  // errno of OpenRegularFile; 0 when it opens
};

// All three loop tests run over this table. Every link expects ELOOP, every special file EINVAL
// and the folder EISDIR, so only the regular-file row opens, claims and reads.
const Planted kPlanted[] = {
    {"regular file", Plant::RegularFile, EntryKind::File, 0},
    {"link to an outside file", Plant::LinkToFile, EntryKind::Link, ELOOP},
    {"link to an outside folder", Plant::LinkToFolder, EntryKind::Link, ELOOP},
    {"dangling link", Plant::DanglingLink, EntryKind::Link, ELOOP},
    {"link to a device", Plant::LinkToDevice, EntryKind::Link, ELOOP},
    {"FIFO", Plant::Fifo, EntryKind::Special, EINVAL},
    {"socket", Plant::Socket, EntryKind::Special, EINVAL},
    {"device node", Plant::Device, EntryKind::Special, EINVAL},
    {"folder", Plant::Folder, EntryKind::Directory, EISDIR},
};

class SafeOpenTest : public ::testing::Test {
 protected:
  // These decoys are what the planted links point at. Each test calls Watch only after planting,
  // so only the calls under test are checked against them.
  void SetUp() override {
    outside_.Decoy("decoy.txt", "outside bytes\n");
    outside_.Decoy("folder/inner.req", "[SMS]\r\nPhoneNumber=1\r\n");
  }
  // Plants the entry at path; false when this system cannot make it (a
  // device node needs privileges).
  bool Make(Plant plant, const std::string& path) {
    // Returns whether the entry was made. The regular-file case reports true without checking the
    // stream, and the tests skip any row whose entry reads as Missing.
    switch (plant) {
      case Plant::RegularFile:
        std::ofstream(path, std::ios::binary) << "own bytes";
        return true;
      case Plant::LinkToFile:
        return ::symlink((outside_ / "decoy.txt").c_str(), path.c_str()) == 0;
      case Plant::LinkToFolder:
        return ::symlink((outside_ / "folder").c_str(), path.c_str()) == 0;
      case Plant::DanglingLink:
        return ::symlink((outside_ / "not-there").c_str(), path.c_str()) == 0;
      case Plant::LinkToDevice:
        return ::symlink("/dev/zero", path.c_str()) == 0;
      case Plant::Fifo:
        return ::mkfifo(path.c_str(), 0666) == 0;
      // Binding a Unix socket creates its entry on disk, and closing the descriptor leaves that
      // entry in place. Because addr is zeroed, copying at most size - 1 bytes keeps sun_path
      // NUL-terminated, though a longer path is cut short.
      case Plant::Socket: {
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(s);
        return ok;
      }
      case Plant::Device:
        return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
      case Plant::Folder:
        return ::mkdir(path.c_str(), 0777) == 0;
    }
    // Reached only for a value outside the enumeration.
    return false;
  }
  void ExpectOutsideUntouched() {
    // Comparing against an empty list makes a failure name every outside entry reported as
    // touched.
    EXPECT_EQ(outside_.Touched(), std::vector<std::string>{});
  }

  TempFolder dir_;
  OutsideFolder outside_;
};

TEST_F(SafeOpenTest, OpenersRefuseWhatIsNoRegularFile) {
  for (const Planted& p : kPlanted) Make(p.plant, dir_ / p.name);
  outside_.Watch();
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    std::string path = dir_ / p.name;
    if (EntryKindAt(AT_FDCWD, path) == EntryKind::Missing) continue;  // not makeable here
    EXPECT_EQ(EntryKindAt(AT_FDCWD, path), p.kind);
    // Cleared so that a value left over from an earlier call cannot happen to match the expected
    // errno.
    errno = 0;
    UniqueFd fd = OpenRegularFile(path, O_RDWR);
    EXPECT_EQ(fd.valid(), p.openError == 0);
    if (p.openError != 0) {
      EXPECT_EQ(errno, p.openError);
    }
    // A claim must succeed exactly where opening does, and after Release no kind of entry may
    // still read as held.
    FileClaim claim;
    EXPECT_EQ(claim.Claim(path), p.openError == 0);
    claim.Release();
    EXPECT_FALSE(IsFileHeld(path));
    std::string content;
    EXPECT_EQ(ReadRegularFile(path, content), p.openError == 0);
  }
  // The walk says what each entry is in itself.
  UniqueFd folder = OpenDirectory(dir_.path());
  // The walk must report each entry's own kind, so links show as Link and not as their target.
  DirectoryReader reader(folder.get());
  DirectoryItem item;
  int seen = 0;
  while (reader.Next(item)) {
    for (const Planted& p : kPlanted)
      if (item.name == p.name) {
        EXPECT_EQ(item.kind, p.kind) << p.name;
        ++seen;
      }
  }
  // At least 8 of the 9 rows, because the device node may be missing without privileges.
  EXPECT_GE(seen, 8);
  ExpectOutsideUntouched();
}

TEST_F(SafeOpenTest, CreatorsReplaceThePlantedNameNeverItsTarget) {
  for (const Planted& p : kPlanted) {
    for (const char* how : {"afresh", "open-or-create"}) {
      // Each kind is planted twice, once per creator, so the first creator's replacement cannot
      // change what the second one meets.
      std::string path = dir_ / (std::string(p.name) + " " + how);
      Make(p.plant, path);
    }
  }
  outside_.Watch();
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    std::string afresh = dir_ / (std::string(p.name) + " afresh");
    std::string shared = dir_ / (std::string(p.name) + " open-or-create");
    if (EntryKindAt(AT_FDCWD, afresh) == EntryKind::Missing) continue;
    // Both creators must fail on a folder. On every other kind they must succeed by putting a
    // regular file in place of the name.
    bool folder = p.plant == Plant::Folder;

    UniqueFd fresh = CreateFileAfresh(afresh);
    EXPECT_EQ(fresh.valid(), !folder);
    if (fresh) {
      ASSERT_EQ(::write(fresh.get(), "mine", 4), 4);
      EXPECT_EQ(EntryKindAt(AT_FDCWD, afresh), EntryKind::File);
      EXPECT_EQ(Slurp(afresh), "mine");  // an old file's bytes are gone too
    }

    UniqueFd lock = OpenOrCreateRegularFile(shared);
    EXPECT_EQ(lock.valid(), !folder);
    if (lock) {
      EXPECT_EQ(EntryKindAt(AT_FDCWD, shared), EntryKind::File);
      // A regular file is shared as it stands: lock files are reused.
      EXPECT_EQ(Slurp(shared), p.plant == Plant::RegularFile ? "own bytes" : "");
    }
  }
  ExpectOutsideUntouched();
}

TEST_F(SafeOpenTest, GuardedDeletionRemovesAPlantedNameUnopened) {
  for (const Planted& p : kPlanted) Make(p.plant, dir_ / p.name);
  outside_.Watch();
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    std::string path = dir_ / p.name;
    if (EntryKindAt(AT_FDCWD, path) == EntryKind::Missing) continue;
    // Links and special files are removed by name without being opened, and a folder must come
    // back as Failed.
    DeleteResult result = DeleteIfUnheld(path);
    if (p.plant == Plant::Folder) {
      EXPECT_EQ(result, DeleteResult::Failed);
    } else {
      EXPECT_EQ(result, DeleteResult::Deleted);
      EXPECT_EQ(EntryKindAt(AT_FDCWD, path), EntryKind::Missing);
    }
  }
  ExpectOutsideUntouched();
}

TEST_F(SafeOpenTest, FoldersAreNeverEnteredThroughALink) {
  std::string link = dir_ / "linked";
  ASSERT_EQ(::symlink((outside_ / "folder").c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0777), 0);
  // With false, a link at the path itself is refused. The final check shows that true lets it
  // through.
  UniqueFd parent = OpenDirectory(dir_.path(), false);
  ASSERT_TRUE(parent.valid());
  outside_.Watch();
  EXPECT_FALSE(OpenDirectory(link, false).valid());
  EXPECT_FALSE(OpenDirectory(link + "/", false).valid());  // a trailing "/" does not lead through it
  // Names opened relative to parent are refused when any component is a link, including an inner
  // component as in "linked/inner.req".
  EXPECT_FALSE(OpenDirectoryAt(parent.get(), "linked").valid());
  EXPECT_FALSE(OpenRegularFileAt(parent.get(), "linked/inner.req", O_RDONLY).valid());
  EXPECT_TRUE(OpenDirectoryAt(parent.get(), "real").valid());
  ExpectOutsideUntouched();
  // A configured folder may be a link its administrator made.
  EXPECT_TRUE(OpenDirectory(link, true).valid());
}

TEST_F(SafeOpenTest, ReadingStopsAtTheLimit) {
  std::string path = dir_ / "big";
  std::ofstream(path, std::ios::binary) << std::string(100, 'x');
  std::string content;
  // The limit is inclusive: a 100-byte file fails with EFBIG under 99 but reads whole under 100.
  EXPECT_FALSE(ReadRegularFile(path, content, 99));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(ReadRegularFile(path, content, 100));
  EXPECT_EQ(content.size(), 100u);
}

}  // namespace

TEST(ResolvesInside, LinksAndDotsAreResolvedFirst) {
  // mkdtemp fills in the XXXXXX in place, so base afterwards holds the created folder's path.
  char base[] = "/tmp/tarsk-test-inside-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  const std::string root = std::string(base) + "/root";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(base, (root + "/out").c_str()), 0);
  // "rootx" shares "root" as a string prefix, so it checks that a sibling only counts when
  // separated by a path boundary.
  ASSERT_EQ(::mkdir((std::string(base) + "/rootx").c_str(), 0700), 0);
  EXPECT_TRUE(ResolvesInside(root, root + "/sub"));
  EXPECT_TRUE(ResolvesInside(root, root + "/sub/.."));
  // With the third argument true, a path that resolves to root itself is refused, whereas the same
  // path is accepted without it.
  EXPECT_FALSE(ResolvesInside(root, root + "/sub/..", true));   // root itself
  EXPECT_FALSE(ResolvesInside(root, root + "/out"));            // a link leading out
  EXPECT_FALSE(ResolvesInside(root, root + "/../rootx"));       // a sibling sharing the prefix
  EXPECT_FALSE(ResolvesInside(root, root + "/missing"));
  ASSERT_EQ(::system(("rm -rf " + std::string(base)).c_str()), 0);
}
