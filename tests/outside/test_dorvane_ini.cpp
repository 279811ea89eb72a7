// Tests of the INI layer of Dorvane: the profile-reader contract, re-reading
// changed files, read batches, writes that keep the rest of the file,
// concurrent writers, and the data folders the configuration files live in.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_publish.h"
#include "tests/outside/dorvane_test_util.h"

namespace {

using dorvane_test::DataFolder;

class DorvaneIni : public DataFolder {};

// Lines of the sample file; joined with LF or CR LF (and a BOM) below.
const std::vector<std::string> kSampleLines = {
    "; a comment before any section",
    "[Main]",
    "Key1 = value one ",
    "Empty=",
    "Quoted = \"  spaced  \"",
    "HalfQuote = \"abc",
    "Dup=first",
    "dup=second",
    ";Commented=yes",
    "Long=0123456789abcdef",
    "NoEquals",
    "  Indented  =  x  ",
    "Eq=a=b",
    "[ Other ]",
    "Key1=other",
    "[main]",
    "Extra=second section of the same name",
};

struct Case {
  const char* section;
  const char* key;
  const char* def;
  size_t size;
  const char* expected;
};

const Case kCases[] = {
    {"Main", "Key1", "d", 64, "value one"},
    {"MAIN", "kEY1", "d", 64, "value one"},
    {" Main ", " Key1 ", "d", 64, "value one"},
    {"Main", "Missing", "def", 64, "def"},
    {"Missing", "Key1", "def", 64, "def"},
    {"Main", "Missing", nullptr, 64, ""},
    {"Main", "Empty", "def", 64, ""},
    {"Main", "Quoted", "d", 64, "  spaced  "},
    {"Main", "HalfQuote", "d", 64, "\"abc"},
    {"Main", "DUP", "d", 64, "first"},
    {"Main", "Commented", "d", 64, "d"},
    {"Main", ";Commented", "d", 64, "d"},
    {"Main", "Long", "d", 5, "0123"},
    {"Main", "Long", "d", 17, "0123456789abcdef"},
    {"Main", "Long", "d", 16, "0123456789abcde"},
    {"Main", "Long", "d", 1, ""},
    {"Main", "Missing", "defaultlong", 4, "def"},
    {"Main", "NoEquals", "d", 64, ""},
    {"Main", "Indented", "d", 64, "x"},
    {"Main", "Eq", "d", 64, "a=b"},
    {"Other", "key1", "d", 64, "other"},
    {"Main", "Extra", "d", 64, "d"},
};

std::string Join(const std::vector<std::string>& lines, const char* eol) {
  std::string text;
  for (const auto& l : lines) text += l + eol;
  return text;
}

TEST_F(DorvaneIni, ProfileContractTable) {
  for (bool windowsStyle : {false, true}) {
    std::string path = Path(windowsStyle ? "CRLF.INI" : "LF.INI");
    WriteFile(path, windowsStyle ? "\xEF\xBB\xBF" + Join(kSampleLines, "\r\n") : Join(kSampleLines, "\n"));
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(windowsStyle ? "CRLF " : "LF ") + c.section + "/" + c.key + " size " +
                   std::to_string(c.size));
      std::vector<char> out(c.size + 8, '#');
      int n = IniGetProfileString(path.c_str(), c.section, c.key, c.def, out.data(), c.size);
      EXPECT_STREQ(out.data(), c.expected);
      EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
      EXPECT_EQ(out[c.size], '#') << "wrote past the buffer";
      EXPECT_EQ(IniGetString(path.c_str(), c.section, c.key, c.def).substr(0, c.size ? c.size - 1 : 0), c.expected);
    }
    // A key before the first section and the BOM itself never become names.
    EXPECT_EQ(IniGetSectionNames(path.c_str()), (std::vector<std::string>{"Main", "Other", "main"}));
  }
}

TEST_F(DorvaneIni, SizeZeroWritesNothingAndMissingFileGivesDefault) {
  std::string path = Path("NONE.INI");
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(IniGetProfileString(path.c_str(), "S", "K", "default", out, 0), 0);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(IniGetProfileString(path.c_str(), "S", "K", "default", out, sizeof out), 3);
  EXPECT_STREQ(out, "def");
  EXPECT_EQ(IniGetString(path.c_str(), "S", "K", "whole default"), "whole default");
  EXPECT_TRUE(IniGetSection(path.c_str(), "S").empty());
}

// A name that is a link or a FIFO is never opened: it reads as absent (a
// FIFO would hold the reader for good) and a write to it is refused, leaving
// what the link points at as it was.
TEST_F(DorvaneIni, LinksAndFifosReadAsAbsentAndAreNotWritten) {
  const std::string target = Path("TARGET.INI"), link = Path("LINK.INI"), fifo = Path("FIFO.INI");
  WriteFile(target, "[S]\nK=target\n");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {link, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(IniGetString(path.c_str(), "S", "K", "none"), "none");
    EXPECT_EQ(IniWriteProfileString(path.c_str(), "S", "K", "written"), 0);
  }
  EXPECT_EQ(IniGetString(target.c_str(), "S", "K", "none"), "target");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A link at the lock's name, dangling or not, is neither made nor locked.
  const std::string guarded = Path("GUARDED.INI"), elsewhere = Path("ELSEWHERE");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (guarded + ".lock").c_str()), 0);
  EXPECT_EQ(IniWriteProfileString(guarded.c_str(), "S", "K", "written"), 0);
  EXPECT_NE(::lstat(elsewhere.c_str(), &st), 0);
  ASSERT_EQ(::symlink(target.c_str(), (target + ".lock").c_str()), 0);
  EXPECT_EQ(IniWriteProfileString(target.c_str(), "S", "K", "written"), 0);
  EXPECT_EQ(IniGetString(target.c_str(), "S", "K", "none"), "target");
}

TEST_F(DorvaneIni, WholeSectionAndNameLists) {
  std::string path = Path("S.INI");
  WriteFile(path, Join(kSampleLines, "\n"));
  auto section = IniGetSection(path.c_str(), "other");
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0], (std::pair<std::string, std::string>{"Key1", "other"}));
  auto main = IniGetSection(path.c_str(), "Main");
  ASSERT_GE(main.size(), 3u);
  EXPECT_EQ(main[0].first, "Key1");
  EXPECT_EQ(main[1], (std::pair<std::string, std::string>{"Empty", ""}));

  // The Windows forms: a null key lists keys, a null section lists sections,
  // each name NUL-terminated and the list closed by another NUL.
  char list[64];
  int n = IniGetProfileString(path.c_str(), nullptr, nullptr, "", list, sizeof list);
  EXPECT_EQ(std::string(list, static_cast<size_t>(n) + 1), std::string("Main\0Other\0main\0\0", 17));
  n = IniGetProfileString(path.c_str(), "Other", nullptr, "", list, sizeof list);
  EXPECT_EQ(std::string(list, static_cast<size_t>(n) + 1), std::string("Key1\0\0", 6));
  n = IniGetProfileString(path.c_str(), nullptr, nullptr, "", list, 7);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::string(list, 7), std::string("Main\0\0\0", 7));
}

TEST_F(DorvaneIni, ChangedFileIsReadAgain) {
  std::string path = Path("CHANGE.INI");
  WriteFile(path, "[A]\nK=1\n");
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "1");
  // Same size, same inode, written at once: the change must still be seen.
  WriteFile(path, "[A]\nK=2\n");
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "2");
  // Replaced by another file (as the configuration program does).
  WriteFile(path + ".new", "[A]\nK=three\n");
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "three");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K", "gone"), "gone");
  WriteFile(path, "[A]\nK=back\n");
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "back");
}

TEST_F(DorvaneIni, UnchangedFileIsNotParsedAgain) {
  // A file whose size, inode and time are unchanged is served from memory:
  // rewrite it in place and put its old time back, the old value stays.
  std::string path = Path("CACHE.INI");
  WriteFile(path, "[A]\nK=1\n");
  struct timespec old[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "1");
  WriteFile(path, "[A]\nK=2\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "1");
  old[1].tv_nsec = 6;  // one nanosecond later is a change
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  EXPECT_EQ(IniGetString(path.c_str(), "A", "K"), "2");
}

TEST_F(DorvaneIni, WritesKeepCommentsAndOrder) {
  std::string path = Path("W.INI");
  WriteFile(path,
            "; header comment\n"
            "[Links]\n"
            "; about the first link\n"
            "First = 1\n"
            "Second=2\n"
            "; trailing comment of Links\n"
            "\n"
            "[Other]\n"
            "X=y\n");
  EXPECT_NE(IniWriteProfileString(path.c_str(), "links", "SECOND", "two"), 0);
  EXPECT_NE(IniWriteProfileString(path.c_str(), "Links", "Third", "3"), 0);
  EXPECT_NE(IniWriteProfileString(path.c_str(), "New", "K", "v"), 0);
  EXPECT_NE(IniWriteProfileString(path.c_str(), "Other", "X", nullptr), 0);
  EXPECT_NE(IniWriteProfileString(path.c_str(), "Other", "Missing", nullptr), 0);
  EXPECT_EQ(ReadFile(path),
            "; header comment\n"
            "[Links]\n"
            "; about the first link\n"
            "First = 1\n"
            "Second=two\n"
            "Third=3\n"
            "; trailing comment of Links\n"
            "\n"
            "[Other]\n"
            "\n"
            "[New]\n"
            "K=v\n");
  EXPECT_NE(IniWriteProfileString(path.c_str(), "LINKS", nullptr, nullptr), 0);
  EXPECT_EQ(ReadFile(path),
            "; header comment\n"
            "[Other]\n"
            "\n"
            "[New]\n"
            "K=v\n");
  EXPECT_EQ(IniGetString(path.c_str(), "Links", "First", "none"), "none");
  EXPECT_EQ(IniGetString(path.c_str(), "New", "K"), "v");
}

// A key is allowed exactly when a write of it reads back under that key.
TEST_F(DorvaneIni, AnAllowedKeyReadsBackAsItself) {
  const struct {
    std::string key;
    bool allowed;
  } cases[] = {
      {"+4930111", true},   {"a b", true},      {"x]", true},       {"k;", true},       {"\xC3\xA4", true},
      {"", false},          {" k", false},      {"k ", false},      {"\tk", false},     {"k\t", false},
      {"k\r", false},       {"a\nb", false},    {"a=b", false},     {"=", false},       {"[k", false},
      {";k", false},        {"a\x01", false},   {"a\x7F", false},   {std::string("a\0b", 3), false},
  };
  const std::string path = Path("KEYS.INI");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    EXPECT_EQ(IniKeyAllowed(c.key), c.allowed);
    if (!c.allowed) continue;
    ASSERT_EQ(IniWriteProfileStrings(path.c_str(), {{"T", c.key, "w"}}, nullptr), 1);
    EXPECT_EQ(IniGetSection(path.c_str(), "T"), (std::vector<std::pair<std::string, std::string>>{{c.key, "w"}}));
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_F(DorvaneIni, WritesRoundTripAndKeepTheFileStyle) {
  std::string path = Path("STYLE.INI");
  WriteFile(path, "\xEF\xBB\xBF[A]\r\nK=1\r\n");
  const char* values[] = {" leading and trailing ", "\"quoted\"", "", "plain", "a\"b", "\""};
  for (const char* v : values) {
    ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "K", v), 0);
    EXPECT_EQ(IniGetString(path.c_str(), "A", "K", "default"), v);
  }
  std::string text = ReadFile(path);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  // Nothing may smuggle in other lines or names that do not read back.
  EXPECT_EQ(IniWriteProfileString(path.c_str(), "A", "K", "x\n[B]\nY=1"), 0);
  EXPECT_EQ(IniWriteProfileString(path.c_str(), "A", "K=", "x"), 0);
  EXPECT_EQ(IniWriteProfileString(path.c_str(), "A]", "K", "x"), 0);
  EXPECT_EQ(IniWriteProfileString(path.c_str(), "", "K", "x"), 0);
  EXPECT_EQ(IniWriteProfileString(Path("no/such/folder/X.INI").c_str(), "A", "K", "x"), 0);
  EXPECT_EQ(IniGetSectionNames(path.c_str()), std::vector<std::string>{"A"});
  // A new file is created, its mode kept on rewrite.
  std::string fresh = Path("FRESH.INI");
  ASSERT_NE(IniWriteProfileString(fresh.c_str(), "S", "K", "v"), 0);
  EXPECT_EQ(ReadFile(fresh), "[S]\nK=v\n");
  ASSERT_EQ(::chmod(fresh.c_str(), 0600), 0);
  ASSERT_NE(IniWriteProfileString(fresh.c_str(), "S", "K", "w"), 0);
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Renames into the folder seen by inotify: one per rewrite of a file there.
class RenameCounter {
 public:
  explicit RenameCounter(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~RenameCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Count() {
    alignas(inotify_event) char buffer[65536];
    int n = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return n;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

TEST_F(DorvaneIni, BatchWriteMakesEveryChangeInOneRewrite) {
  const std::string path = Path("BATCH.INI");
  WriteFile(path, "; kept\r\n[TARSK]\r\nUnknownKey=kept\r\nModem1=old\r\n[Gone]\r\nA=1\r\n[Routes]\r\nR1=x\r\n");
  std::vector<IniChange> changes = {
      {"TARSK", "Modem1", "new"},
      {"TARSK", "Modem2", "second"},
      {"TARSK", "Bad=Key", "x"},          // refused: "=" in a key
      {"TARSK", "Line", "a\r\n[Evil]"},   // refused: a line break in a value
      {"Gone", std::nullopt, std::nullopt},  // the section deleted
      {"Routes", "R1", std::nullopt},       // the key deleted
      {"TARSK", ";Comment", "x"},           // refused: a key read as a comment
      {"Gone", std::nullopt, "value"},      // refused: a section is deleted, never given a value
  };
  for (int i = 1; i <= 10000; ++i) changes.push_back({"Routes", "Route" + std::to_string(i), std::to_string(i)});
  RenameCounter renames(Path(""));
  std::vector<int> results;
  EXPECT_EQ(IniWriteProfileStrings(path.c_str(), changes, &results), 0);  // not all written
  EXPECT_EQ(renames.Count(), 1);
  ASSERT_EQ(results.size(), changes.size());
  EXPECT_EQ(std::vector<int>(results.begin(), results.begin() + 8), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(std::count(results.begin() + 8, results.end(), 1), 10000);
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.substr(0, 52), "; kept\r\n[TARSK]\r\nUnknownKey=kept\r\nModem1=new\r\nModem2");
  EXPECT_EQ(text.find("[Gone]"), std::string::npos);
  EXPECT_EQ(text.find("Evil"), std::string::npos);
  EXPECT_EQ(IniGetString(path.c_str(), "Routes", "R1", "none"), "none");
  EXPECT_EQ(IniGetString(path.c_str(), "Routes", "Route10000"), "10000");

  // Only good changes: the result says so; nothing to do is no rewrite.
  EXPECT_EQ(IniWriteProfileStrings(path.c_str(), {{"TARSK", "Modem2", std::nullopt}}, &results), 1);
  EXPECT_EQ(results, std::vector<int>{1});
  EXPECT_EQ(IniWriteProfileStrings(path.c_str(), {{"TARSK", "K=", "v"}}, &results), 0);
  EXPECT_EQ(renames.Count(), 1);
  EXPECT_EQ(IniWriteProfileStrings(Path("no/such/folder/X.INI").c_str(), {{"A", "K", "v"}}, &results), 0);
  EXPECT_EQ(results, std::vector<int>{0});
}

// Many changes in one rewrite give the file that one rewrite per change
// gives: what a change does to a section is seen by the next change of the
// same rewrite (duplicate sections and keys, a section made and then changed,
// keys deleted and written again).
TEST_F(DorvaneIni, ChangesInOneRewriteEqualOneRewriteEach) {
  const std::string start =
      "; c\n[A]\nK=1\nk=dup\n; note\n\n[B]\nX=1\n[A]\nK=second\nL=2\n[C]\nY=1\n";
  const std::vector<std::vector<IniChange>> cases = {
      {{"A", "K", "new"}, {"A", "M", "3"}, {"A", "K", std::nullopt}, {"A", "K", "again"}},
      {{"N", "P", "1"}, {"N", "Q", "2"}, {"n", "P", "changed"}, {"N", "Q", std::nullopt}, {"N", "R", "3"}},
      {{"B", std::nullopt, std::nullopt}, {"B", "X", "back"}, {"C", "Y", "2"}, {"C", "Z", "3"}},
      {{"a", "k", std::nullopt}, {"A", "L", "only in the second [A]"}, {"A", "New", "v"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string once = Path("ONCE.INI"), each = Path("EACH.INI");
    WriteFile(once, start);
    WriteFile(each, start);
    ASSERT_EQ(IniWriteProfileStrings(once.c_str(), cases[i], nullptr), 1);
    for (const IniChange& c : cases[i]) ASSERT_EQ(IniWriteProfileStrings(each.c_str(), {c}, nullptr), 1);
    EXPECT_EQ(ReadFile(once), ReadFile(each));
  }
}

TEST_F(DorvaneIni, TwoProcessesWritingLoseNothing) {
  std::string path = Path("SHARED.INI");
  WriteFile(path, "; shared by two writers\n[Keep]\nK=v\n");
  constexpr int kCount = 40;
  auto writer = [&](const char* prefix) {
    return [&path, prefix]() -> int {
      for (int i = 0; i < kCount; ++i) {
        std::string key = prefix + std::to_string(i);
        if (!IniWriteProfileString(path.c_str(), "Race", key.c_str(), key.c_str())) return 1;
      }
      return 0;
    };
  };
  ASSERT_TRUE(dorvane_test::RunInChildren({writer("A"), writer("B")}));
  auto section = IniGetSection(path.c_str(), "Race");
  EXPECT_EQ(section.size(), 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    for (const char* prefix : {"A", "B"}) {
      std::string key = prefix + std::to_string(i);
      EXPECT_EQ(IniGetString(path.c_str(), "Race", key.c_str()), key);
    }
  }
  EXPECT_EQ(IniGetString(path.c_str(), "Keep", "K"), "v");
  EXPECT_EQ(ReadFile(path).substr(0, 24), "; shared by two writers\n");
}

// A test and set decides on the file as it stands under the lock: of many
// threads and two processes turning one "Pending" into "Delivered", one wins;
// a change deferred for the group flush is seen by the decision.
TEST_F(DorvaneIni, TestAndSetHasOneWinnerAcrossThreadsAndProcesses) {
  const std::string path = Path("STATUS.INI");
  auto pending = [](const std::optional<std::string>& v) { return v && *v == "Pending"; };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    WriteFile(path, "[Message]\r\nSender=x\r\n[Recipient Status]\r\n+1=Pending\r\n");
    // Each winner notes itself in a file both processes append to.
    const std::string wins = Path("wins");
    ::unlink(wins.c_str());
    auto racer = [&]() -> int {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
          if (IniTestAndSet(path.c_str(), "Recipient Status", "+1", "Delivered", pending, nullptr) != 1) return;
          const int fd = ::open(wins.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
          (void)!::write(fd, "W", 1);
          ::close(fd);
        });
      for (std::thread& t : threads) t.join();
      return 0;
    };
    ASSERT_TRUE(dorvane_test::RunInChildren({racer, racer}));
    EXPECT_EQ(ReadFile(wins), "W");
    EXPECT_EQ(IniGetString(path.c_str(), "Recipient Status", "+1"), "Delivered");
  }
  // Missing file, refusal and a deferred change.
  errno = 0;
  EXPECT_EQ(IniTestAndSet(Path("NONE.INI").c_str(), "S", "K", "v", pending, nullptr), 0);
  EXPECT_EQ(errno, ENOENT);
  WriteFile(path, "[S]\nK=Delivered\n");
  EXPECT_EQ(IniTestAndSet(path.c_str(), "S", "K", "v", pending, nullptr), 0);
  EXPECT_EQ(errno, 0);
  uint64_t ticket = 0;
  ASSERT_EQ(IniWriteProfileStrings(path.c_str(), {{"S", "K", "Pending"}}, nullptr, &ticket), 1);
  EXPECT_EQ(IniTestAndSet(path.c_str(), "S", "K", "Delivered", pending, &ticket), 1);
  EXPECT_TRUE(WaitForFlush(ticket));
  EXPECT_EQ(ReadFile(path), "[S]\nK=Delivered\n");
}

// The section a test and set hands back is the one its decision saw, read
// as IniGetString reads: first section and first key of a name, case
// ignored, quotes taken off, this process's deferred changes applied; given
// when the decision refuses, not when the file is missing.
TEST_F(DorvaneIni, TestAndSetHandsBackTheSectionItRead) {
  const std::string path = Path("HELD.INI");
  WriteFile(path,
            "[message]\r\nSender=+491\r\nSUBJECT=\" two words \"\r\nsubject=second\r\n[Recipient Status]\r\n+1=Pending\r\n"
            "[Message]\r\nSender=later\r\nOriginalMessageID=later\r\n");
  uint64_t ticket = 0;
  ASSERT_EQ(IniWriteProfileStrings(path.c_str(), {{"Message", "RecipApplicID", "app"}}, nullptr, &ticket), 1);
  auto pending = [](const std::optional<std::string>& v) { return v && *v == "Pending"; };
  for (const char* value : {"Delivered", "Again"}) {  // the second one is refused
    IniHeldSection held;
    held.section = "MESSAGE";
    const int set = IniTestAndSet(path.c_str(), "Recipient Status", "+1", value, pending, &ticket, &held);
    EXPECT_EQ(set, std::string(value) == "Delivered" ? 1 : 0) << value;
    EXPECT_TRUE(held.read) << value;
    for (const char* key : {"Sender", "subject", "RecipApplicID", "OriginalMessageID", "None"})
      EXPECT_EQ(held.Get(key), IniGetString(path.c_str(), "Message", key, "")) << value << " " << key;
    EXPECT_EQ(held.Get("Subject"), " two words ");
    EXPECT_EQ(held.Get("RecipApplicID"), "app");
  }
  EXPECT_TRUE(WaitForFlush(ticket));
  IniHeldSection held;
  held.section = "Message";
  held.entries = {{"stale", "x"}};
  EXPECT_EQ(IniTestAndSet(Path("NONE.INI").c_str(), "S", "K", "v", pending, nullptr, &held), 0);
  EXPECT_FALSE(held.read);
  EXPECT_TRUE(held.entries.empty());
}

// A test and set writes the file a plain write of the same key writes, byte
// for byte, whatever the file's line ends, spelling and layout.
TEST_F(DorvaneIni, TestAndSetWritesWhatAPlainWriteWrites) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"[A]\nK=1\nL=2\n", "K", "new"},
      {"\xEF\xBB\xBF[A]\r\nK=1\r\n\r\n[B]\r\nK=x\r\n", "k", "new"},
      {"[A]\r\nK=1\nL=2\r\n", "K", "mixed ends"},
      {"[A]\nK=1\r\nL=2\n", "K", "a CR in a file of LF"},
      {"[A]\nL=2\nK=1", "K", "no end on the last line"},
      {"[a]\n  K = 1 \n", "K", " padded "},
      {"[A]\nK=1\n[A]\nK=2\nM=3\n", "K", "first section"},
      {"[A]\nL=2\n; note\n\n[B]\nK=1\n", "K", "added to its section"},
      {"[A]\r\nK=1\r\r\n", "K", "two CRs"},
  };
  const auto yes = [](const std::optional<std::string>&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string set = Path("SET.INI"), plain = Path("PLAIN.INI");
    WriteFile(set, c.text);
    WriteFile(plain, c.text);
    ASSERT_EQ(IniTestAndSet(set.c_str(), "A", c.key, c.value, yes, nullptr), 1);
    ASSERT_EQ(IniWriteProfileString(plain.c_str(), "A", c.key, c.value), 1);
    EXPECT_EQ(ReadFile(set), ReadFile(plain));
  }
}

// Changes kept for the flush wait and written out together give the bytes
// that one plain rewrite per call gives: whether they are made on their
// lines alone (new values of keys the file holds) or by a whole rewrite.
TEST_F(DorvaneIni, DeferredChangesWriteWhatPlainWritesWrite) {
  using Calls = std::vector<std::vector<IniChange>>;
  struct Case {
    const char* name;
    std::string text;
    Calls calls;
  };
  const Case cases[] = {
      {"two keys", "[A]\nK=1\nL=2\n", {{{"A", "K", "new"}}, {{"A", "L", "x"}}}},
      {"BOM and CR LF", "\xEF\xBB\xBF[A]\r\nK=1\r\n\r\n[B]\r\nK=x\r\n", {{{"a", "k", "new"}, {"B", "K", "y"}}}},
      {"names padded in the call", "[A]\nK=1\n", {{{" A ", " K ", "v"}}}},
      {"padded key, quoted value", "[a]\n  K = 1 \n", {{{"A", "K", " padded "}}}},
      {"header with blanks and a comment", "[ A ] ; c\nK=1\n", {{{"A", "K", "v"}}}},
      {"a key without =", "[A]\nNoEquals\nL=1\n", {{{"A", "NoEquals", "v"}}}},
      {"the first of two keys", "[A]\nK=1\nk=2\n", {{{"A", "K", "a"}}, {{"A", "k", "b"}}}},
      {"the same key twice in a call", "[A]\nK=1\nL=2\n", {{{"A", "L", "a"}, {"A", "K", "b"}, {"A", "L", "c"}}}},
      {"the first of two sections", "[A]\nK=1\n[A]\nK=2\n", {{{"A", "K", "first"}}}},
      {"a key only in the second section", "[A]\nX=1\n[B]\nY=1\n[A]\nK=2\n", {{{"A", "K", "v"}}}},
      {"a key before any section", "K=0\n[A]\nK=1\n", {{{"A", "K", "v"}}}},
      {"a CR inside a line", "[A]\nK=a\rb\nL=1\n", {{{"A", "K", "v"}, {"A", "L", "w"}}}},
      {"a value cut at a NUL", "[A]\nK=1\n", {{{"A", "K", std::string("a\0b", 3)}}}},
      {"a new key", "[A]\nK=1\n\n[B]\nX=1\n", {{{"A", "K", "v"}}, {{"A", "New", "n"}}}},
      {"a new section", "[A]\nK=1\n", {{{"A", "K", "v"}, {"C", "K", "c"}}}},
      {"a key deleted", "[A]\nK=1\nL=2\n", {{{"A", "K", "v"}}, {{"A", "L", std::nullopt}}}},
      {"mixed line ends", "[A]\r\nK=1\nL=2\r\n", {{{"A", "K", "v"}}}},
      {"no end on the last line", "[A]\nL=2\nK=1", {{{"A", "K", "v"}}}},
      {"an empty file", "", {{{"A", "K", "1"}, {"B", "X", " 2 "}}, {{"a", "L", "3"}, {" A ", "k", "4"}}}},
      {"an empty file, a key deleted", "", {{{"A", "K", "1"}, {"A", "L", "2"}}, {{"A", "K", std::nullopt}}}},
      {"no file", "", {{{"Message", "Sender", "x"}, {"Recipient Status", "+4930", "Pending"}, {"message", "S", "y"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deferred = Path("DEFERRED.INI"), plain = Path("PLAIN.INI");
    WriteFile(deferred, c.text);
    WriteFile(plain, c.text);
    if (std::string_view(c.name) == "no file") {  // nor a lock file: made as the file's first version
      for (const std::string& gone : {deferred, plain, deferred + ".lock", plain + ".lock"})
        ASSERT_EQ(::unlink(gone.c_str()), 0) << gone;
    }
    FlushTicket ticket = kNothingToFlush;
    for (const std::vector<IniChange>& call : c.calls)
      ASSERT_EQ(IniWriteProfileStrings(deferred.c_str(), call, nullptr, &ticket), 1);
    EXPECT_EQ(ReadFile(deferred), c.text);  // kept for the wait (a missing file reads as empty)
    for (const std::vector<IniChange>& call : c.calls) ASSERT_EQ(IniWriteProfileStrings(plain.c_str(), call, nullptr), 1);
    ASSERT_TRUE(WaitForFlush(ticket));
    EXPECT_EQ(ReadFile(deferred), ReadFile(plain));
  }
}

// Sections appended to a file whose changes wait for the flush wait with
// them: the file is written once, with the bytes the calls made one by one
// would have left, and a read in between sees the sections.
TEST_F(DorvaneIni, AppendsJoinTheChangesWaitingForTheirFile) {
  struct Step {
    std::vector<IniChange> changes;
    std::vector<IniSectionLines> sections;  // an append when not empty
  };
  const std::vector<IniSectionLines> recipients = {{"Recipient Status", {{"+4930222", "Pending"}, {"+4930333", "Pending"}}},
                                                   {"NotifyID", {{"+4930333", "7"}}}};
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file nor lock file
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a new file: made, appended to, marked",
       std::nullopt,
       {{{{"Message", "Sender", "x"}, {"Message", "Subject", " s "}}, {}},
        {{}, recipients},
        {{{"Recipient Status", "+4930333", "Delivered"}}, {}},
        {{{"NotifyID", "+4930333", "8"}}, {}}}},
      {"CR LF kept", "[Message]\r\nSender=x\r\n", {{{{"Message", "Subject", "s"}}, {}}, {{}, recipients}}},
      {"two appends, a key deleted between",
       "[Message]\nSender=x\n",
       {{{{"Message", "Sender", "y"}}, {}},
        {{}, {{"A", {{"K", "1"}}}}},
        {{{"Message", "Sender", std::nullopt}}, {}},
        {{}, {{"B", {{"L", "2"}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deferred = Path("DEFERRED.INI"), plain = Path("PLAIN.INI");
    for (const std::string& path : {deferred, plain}) {
      if (c.text) {
        WriteFile(path, *c.text);
      } else {
        for (const std::string& gone : {path, path + ".lock"}) (void)::unlink(gone.c_str());
      }
    }
    const auto apply = [](const std::string& path, const Step& step, uint64_t* ticket) {
      return step.sections.empty() ? IniWriteProfileStrings(path.c_str(), step.changes, nullptr, ticket)
                                   : IniAppendSections(path.c_str(), step.sections, ticket);
    };
    const FlushCounts before = GetFlushCounts();
    FlushTicket ticket = kNothingToFlush;
    for (const Step& step : c.steps) ASSERT_EQ(apply(deferred, step, &ticket), 1);
    EXPECT_EQ(GetFlushCounts().tickets, before.tickets) << "nothing written before the wait";
    ASSERT_TRUE(WaitForFlush(ticket));
    EXPECT_EQ(GetFlushCounts().tickets - before.tickets, 1u) << "written once";
    for (const Step& step : c.steps) ASSERT_EQ(apply(plain, step, nullptr), 1);
    EXPECT_EQ(ReadFile(deferred), ReadFile(plain));
  }
  // A read between the append and the wait sees the appended sections.
  const std::string file = Path("READ.INI");
  FlushTicket ticket = kNothingToFlush;
  ASSERT_EQ(IniWriteProfileStrings(file.c_str(), {{"Message", "Sender", "x"}}, nullptr, &ticket), 1);
  ASSERT_EQ(IniAppendSections(file.c_str(), recipients, &ticket), 1);
  EXPECT_EQ(IniGetString(file.c_str(), "NotifyID", "+4930333", ""), "7");
  EXPECT_TRUE(WaitForFlush(ticket));
  // Without waiting changes the append is made at once, and only to a file that is there.
  const std::string missing = Path("MISSING.INI");
  EXPECT_EQ(IniAppendSections(missing.c_str(), recipients, &ticket), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DorvaneIni, ReadersNeverSeeAHalfWrittenFile) {
  std::string path = Path("LIVE.INI");
  ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "N", "0"), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int last = 0;
      while (!stop) {
        int n = std::stoi(IniGetString(path.c_str(), "A", "N", "-1"));
        if (n < last) ++bad;  // missing (-1) or going backwards
        last = n;
      }
    });
  }
  for (int i = 1; i <= 200; ++i) ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "N", std::to_string(i).c_str()), 0);
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(IniGetString(path.c_str(), "A", "N"), "200");
}

// Read batches: one check of each file per batch on this thread.
class DorvaneIniBatch : public DataFolder {
 protected:
  // As the configuration program changes a file: a new file renamed into place.
  void Replace(const std::string& path, const std::string& text) {
    WriteFile(path + ".new", text);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  }
  static std::string K(const std::string& path) { return IniGetString(path.c_str(), "A", "K", "none"); }
};

TEST_F(DorvaneIniBatch, ChangeOnDiskWaitsForTheEndOfTheBatch) {
  std::string path = Path("B.INI"), other = Path("OTHER.INI"), absent = Path("ABSENT.INI");
  WriteFile(path, "[A]\nK=1\n");
  WriteFile(other, "[A]\nK=x\n");
  EXPECT_EQ(K(other), "x");
  {
    IniReadBatch batch;
    EXPECT_EQ(K(path), "1");
    EXPECT_EQ(K(absent), "none");
    Replace(path, "[A]\nK=2\nNew=yes\n[B]\n");
    Replace(other, "[A]\nK=y\n");
    WriteFile(absent, "[A]\nK=now\n");
    // Every kind of read of the checked files gives the content the batch saw.
    EXPECT_EQ(K(path), "1");
    char out[16];
    EXPECT_EQ(IniGetProfileString(path.c_str(), "A", "K", "d", out, sizeof out), 1);
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(IniGetString(path.c_str(), "A", "New", "no"), "no");
    EXPECT_EQ(IniGetSection(path.c_str(), "A").size(), 1u);
    EXPECT_EQ(IniGetSectionNames(path.c_str()), std::vector<std::string>{"A"});
    EXPECT_EQ(K(absent), "none");
    // A file first read in the batch is checked then: its change is seen.
    EXPECT_EQ(K(other), "y");
  }
  EXPECT_EQ(K(path), "2");
  EXPECT_EQ(IniGetString(path.c_str(), "A", "New", "no"), "yes");
  EXPECT_EQ(K(absent), "now");
  // The next batch checks again.
  Replace(path, "[A]\nK=3\n");
  IniReadBatch next;
  EXPECT_EQ(K(path), "3");
}

TEST_F(DorvaneIniBatch, WritesOfThisProcessAreSeenAtOnce) {
  std::string path = Path("W.INI");
  WriteFile(path, "[A]\nK=1\n");
  IniReadBatch batch;
  EXPECT_EQ(K(path), "1");
  ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "K", "2"), 0);
  EXPECT_EQ(K(path), "2");
  // From another thread of the process as well.
  std::thread([&] { EXPECT_NE(IniWriteProfileString(path.c_str(), "A", "K", "3"), 0); }).join();
  EXPECT_EQ(K(path), "3");
  ASSERT_NE(IniWriteProfileString(path.c_str(), "A", nullptr, nullptr), 0);
  EXPECT_EQ(K(path), "none");
  // After the write the batch holds again: a change by another program waits.
  ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "K", "4"), 0);
  EXPECT_EQ(K(path), "4");
  Replace(path, "[A]\nK=5\n");
  EXPECT_EQ(K(path), "4");
  // Writes of other files (a status file beside the settings) keep the
  // batch's look at this one, from this thread or another.
  const std::string other = Path("OTHER.INI");
  ASSERT_NE(IniWriteProfileString(other.c_str(), "A", "K", "x"), 0);
  std::thread([&] { EXPECT_NE(IniWriteProfileString(other.c_str(), "A", "K", "y"), 0); }).join();
  EXPECT_EQ(K(path), "4");
  EXPECT_EQ(K(other), "y");
}

// A write of this process to one file sends the batch back to that file
// alone: the settings it read stay the version it saw while other files (a
// message's status, on many threads) are written.
TEST_F(DorvaneIniBatch, AWriteToOneFileLeavesTheBatchsOtherFiles) {
  std::string settings = Path("S.INI"), status = Path("STATUS.INI");
  WriteFile(settings, "[A]\nK=1\n");
  IniReadBatch batch;
  EXPECT_EQ(K(settings), "1");
  Replace(settings, "[A]\nK=2\n");
  ASSERT_NE(IniWriteProfileString(status.c_str(), "A", "K", "s1"), 0);
  std::thread([&] { EXPECT_NE(IniWriteProfileString(status.c_str(), "A", "K", "s2"), 0); }).join();
  EXPECT_EQ(K(status), "s2");
  EXPECT_EQ(K(settings), "1");
  ASSERT_NE(IniWriteProfileString(settings.c_str(), "A", "Other", "x"), 0);
  EXPECT_EQ(K(settings), "2");  // its own write reads the file as it is now
}

// The cache of parsed files is bounded (a service reads every message's
// status file once): files read past the bound start it again, and a batch
// that held a file from before still sees this process's later write of it.
TEST_F(DorvaneIniBatch, ReadsPastTheCachesBoundKeepWritesSeen) {
  const std::string held = Path("HELD.INI");
  WriteFile(held, "[A]\nK=1\n");
  IniReadBatch batch;
  EXPECT_EQ(K(held), "1");
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(K(Path("MISSING" + std::to_string(i) + ".INI")), "none") << i;
  ASSERT_NE(IniWriteProfileString(held.c_str(), "A", "K", "2"), 0);
  EXPECT_EQ(K(held), "2");
  Replace(held, "[A]\nK=3\n");
  EXPECT_EQ(K(held), "2");  // the batch holds again after its own write
}

TEST_F(DorvaneIniBatch, RecheckingBatchSeesChangesOnDiskWithinItsTime) {
  std::string path = Path("R.INI");
  WriteFile(path, "[A]\nK=1\n");
  {
    // A long recheck time holds the version like a plain batch, writes of
    // this process excepted.
    IniReadBatch batch(std::chrono::hours(1));
    EXPECT_EQ(K(path), "1");
    Replace(path, "[A]\nK=2\n");
    EXPECT_EQ(K(path), "1");
    ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "K", "3"), 0);
    EXPECT_EQ(K(path), "3");
  }
  // A short one sees another program's change once the time has passed,
  // while the batch lasts; a batch nested in it does not stop that.
  IniReadBatch batch(std::chrono::milliseconds(20));
  EXPECT_EQ(K(path), "3");
  Replace(path, "[A]\nK=4\n");
  IniReadBatch inner;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (K(path) != "4" && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(K(path), "4");
}

TEST_F(DorvaneIniBatch, NestedBatchesEndWithTheOutermost) {
  std::string path = Path("N.INI");
  WriteFile(path, "[A]\nK=1\n");
  {
    IniReadBatch outer;
    EXPECT_EQ(K(path), "1");
    {
      IniReadBatch inner;
      Replace(path, "[A]\nK=2\n");
      EXPECT_EQ(K(path), "1");
    }
    EXPECT_EQ(K(path), "1");  // the inner end does not end the outer batch
    {
      IniReadBatch inner;
      EXPECT_EQ(K(path), "1");
    }
  }
  EXPECT_EQ(K(path), "2");
}

TEST_F(DorvaneIniBatch, OtherThreadsFollowTheirOwnRule) {
  std::string path = Path("T.INI");
  WriteFile(path, "[A]\nK=1\n");
  IniReadBatch batch;
  EXPECT_EQ(K(path), "1");
  Replace(path, "[A]\nK=2\n");
  std::string unbatched, batched;
  std::thread([&] { unbatched = K(path); }).join();
  std::thread([&] {
    IniReadBatch own;
    batched = K(path);
  }).join();
  EXPECT_EQ(unbatched, "2");
  EXPECT_EQ(batched, "2");
  // Their reads (which parsed the new file) change nothing for this batch.
  EXPECT_EQ(K(path), "1");
}

TEST_F(DorvaneIniBatch, BatchedReadersAmongWritersStayInOrder) {
  std::string path = Path("LIVE.INI");
  ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "N", "0"), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int last = 0;
      while (!stop) {
        IniReadBatch batch;
        for (int i = 0; i < 5; ++i) {
          int n = std::stoi(IniGetString(path.c_str(), "A", "N", "-1"));
          if (n < last) ++bad;
          last = n;
        }
      }
    });
  }
  for (int i = 1; i <= 200; ++i) ASSERT_NE(IniWriteProfileString(path.c_str(), "A", "N", std::to_string(i).c_str()), 0);
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(DorvaneIni, MainFilesFollowTheDataFolderUntilNamed) {
  WriteFile(Path("TARSK.INI"), "[TARSK]\nName=default place\n");
  WriteFile(Path("PAVO.INI"), "[PAVO]\nName=centre\n");
  WriteFile(Path("SHAREDVOLUME.INI"), "[SharedVolume]\nMessageIDPrefix=X1\n");
  char out[32];
  EXPECT_EQ(SMSIniGetProfileString("TARSK", "Name", "", out, sizeof out), 13);
  EXPECT_STREQ(out, "default place");
  EXPECT_EQ(SMSIniGetFilename(), root_ + "TARSK.INI");
  EXPECT_EQ(PavoIniGetString("PAVO", "Name"), "centre");
  EXPECT_EQ(SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "", out, sizeof out), 2);
  EXPECT_STREQ(out, "X1");

  std::string other = Path("elsewhere.ini");
  WriteFile(other, "[TARSK]\nName=named\n");
  SMSIniSetFilename(other.c_str());
  EXPECT_EQ(SMSIniGetString("TARSK", "Name"), "named");
  ASSERT_NE(SMSIniWriteProfileString("TARSK", "Added", "1"), 0);
  EXPECT_EQ(IniGetString(other.c_str(), "TARSK", "Added"), "1");
  ASSERT_NE(PavoIniWriteProfileString("PAVO", "Added", "2"), 0);
  EXPECT_EQ(IniGetString(Path("PAVO.INI").c_str(), "PAVO", "Added"), "2");
  ::unlink(Path("SHAREDVOLUME.INI").c_str());
  EXPECT_EQ(SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "", out, sizeof out), 0);
}

TEST_F(DorvaneIni, FoldersEndWithSlashAndExist) {
  struct Folder {
    std::string (*get)();
    const char* expected;
  };
  const Folder folders[] = {
      {GetProgramDataDirectory, ""},   {GetPrivateDataDirectory, "Private/"}, {GetLogDirectory, "Logs/"},
      {GetDebugLogDirectory, "Logs/"}, {GetPavoLogDirectory, "PavoLogs/"},   {GetPavoDebugLogDirectory, "PavoLogs/"},
  };
  for (const auto& f : folders) {
    std::string path = f.get();
    EXPECT_EQ(path, root_ + f.expected);
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  }
  std::string program = GetRealProgramDirectory();
  EXPECT_EQ(program.front(), '/');
  EXPECT_EQ(program.back(), '/');

  // A relative TARSK_DATA is taken from the current folder and made absolute;
  // a missing folder is made.
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  ::setenv("TARSK_DATA", "sub/deeper", 1);
  ::setenv("TARSK_PROGRAM_DIR", "/opt/tarsk", 1);
  DorvaneResetForTests();
  std::string sub = GetLogDirectory();
  std::string program2 = GetRealProgramDirectory();
  ASSERT_EQ(::chdir(here), 0);
  ::unsetenv("TARSK_PROGRAM_DIR");
  char real[4096];
  ASSERT_NE(::realpath(root_.c_str(), real), nullptr);
  EXPECT_TRUE(sub == root_ + "sub/deeper/Logs/" || sub == std::string(real) + "/sub/deeper/Logs/") << sub;
  EXPECT_EQ(program2, "/opt/tarsk/");
  struct stat st;
  EXPECT_EQ(::stat(sub.c_str(), &st), 0);
}

}  // namespace
