// Tests of the file helpers: the line reader's end-of-line, long-line and
// Ctrl-Z rules, copying the rest of a file, wildcard counts, unique and safe
// names, and DeleteDirectoryTree on empty, hostile and linked paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/file_util.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

// Each test gets a fresh temporary root folder. Write and Open create files under it. Descriptors
// from Open stay open until the destructor, which gtest runs after TearDown has already removed
// the folder.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("fileutil");
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes files against an
    // empty root.
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = root_ + name;
    // Parent folders are created so nested names such as "tree/sub/deeper/c.txt" work. Binary mode
    // keeps CR, LF and Ctrl-Z bytes exactly as given. The temporary stream is closed at the end of
    // the statement, before the path is opened.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  int Open(const std::string& name, const std::string& bytes) {
    // O_RDWR lets one helper supply both source and target descriptors for CopyFileContents. Each
    // descriptor is recorded in fds_ so it gets closed.
    int fd = ::open(Write(name, bytes).c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  static std::vector<std::string> Lines(int fd, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    // The guard caps the loop at 100000 lines, so a reader that never reports the end cannot hang
    // the test.
    for (int guard = 0; guard < 100000 && ReadFileLine(fd, line, size); ++guard) lines.push_back(line);
    // After the final false return the output line must be empty.
    EXPECT_EQ(line, "");
    return lines;
  }
  // The same rules over text in memory.
  static std::vector<std::string> TextLines(std::string_view text, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    // TakeTextLine consumes from this local view of the text. Its lines are compared with the file
    // reader's lines for the same bytes.
    for (int guard = 0; guard < 100000 && TakeTextLine(text, line, size); ++guard) lines.push_back(line);
    return lines;
  }
  ~Files() override {
    for (int fd : fds_) ::close(fd);
  }
  std::string root_;
  std::vector<int> fds_;
};

TEST_F(Files, ReadFileLineEndings) {
  using V = std::vector<std::string>;
  // Per the table, a lone CR ends a line, yet CR CR LF yields "abc " with one blank. Pieces hold
  // at most size-1 bytes: 7 for size 8. A long line is cut after its last blank ("ab cd "). A CR
  // LF right behind a full 7-byte piece is consumed without giving an empty line. Leading Ctrl-Z
  // bytes are skipped.
  struct Case { const char* name; std::string bytes; size_t size; V lines; } cases[] = {
      {"crcr", "abc\r\r\ndef", 4096, {"abc ", "def"}},
      {"mixed", "a\nb\rc\r\nd\r\n", 4096, {"a", "b", "c", "d"}},
      {"empty_lines", "\r\n\n\r", 4096, {"", "", ""}},
      {"ctrlz", "\x1A\x1Ax\r\n\x1A", 4096, {"x", ""}},
      {"no_blank", "abcdefghijkl\n", 8, {"abcdefg", "hijkl"}},
      {"cut_after_blank", "ab cd efgh ij\n", 8, {"ab cd ", "efgh ij"}},
      {"exact_fit", "abcdefg\r\nxyz", 8, {"abcdefg", "xyz"}},     // a CR LF just behind a full line
      {"crlf_at_edge", "abcdef\r\nxy", 8, {"abcdef", "xy"}},
      {"empty", "", 4096, {}},
  };
  for (const Case& c : cases) {
    int fd = Open(c.name, c.bytes);
    EXPECT_EQ(Lines(fd, c.size), c.lines) << c.name;
    EXPECT_EQ(TextLines(c.bytes, c.size), c.lines) << c.name << " in memory";
  }
}

TEST_F(Files, ReadFileLineLongLines) {
  // A 5000-byte line of words with a 4096-byte buffer comes back in pieces cut
  // after blanks; together they are the line.
  std::string words;
  while (words.size() < 5000) words += "word" + std::to_string(words.size()) + " ";
  // Cutting to 5000 bytes makes the line end mid-word rather than on a blank.
  words.resize(5000);
  int fd = Open("words", words + "\r\nnext\r\n");
  std::vector<std::string> lines = Lines(fd, 4096);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "next");
  std::string joined;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // 4095 is one less than the 4096 buffer, leaving room for the terminator.
    EXPECT_LE(lines[i].size(), 4095u);
    // Only pieces before the line's last piece must end in a blank. The last piece, at index
    // size-2, is ended by the CR LF instead.
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].back(), ' ');
    }
    joined += lines[i];
  }
  EXPECT_EQ(joined, words);

  // With a buffer above 4096 bytes a 4095-byte piece is taken as it is.
  std::string solid(5000, 'x');
  // With no blank to cut after, the 5000 x's split into 4095 bytes, then 5000-4095 = 905.
  fd = Open("solid", solid);
  std::vector<std::string> big = Lines(fd, 10000);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].size(), 4095u);
  EXPECT_EQ(big[1].size(), 905u);

  // The buffer form never writes past its size and leaves the position right.
  fd = Open("pos", "first line\r\nsecond\r\n");
  char buf[64];
  ASSERT_EQ(ReadFileLine(fd, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "first line");
  // 12 is "first line" (10 bytes) plus CR LF (2). The position sits just after the line end, not
  // after whatever block was read.
  EXPECT_EQ(SetFilePosition(fd, 0, SEEK_CUR), 12);
  ASSERT_EQ(ReadFileLine(fd, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(ReadFileLine(fd, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(SetFilePosition(-1, 0, SEEK_SET), -1);
}

TEST_F(Files, ReadShortFileLineAndBOM) {
  std::string line(600, 'y');
  int fd = Open("short", line + " z\r\n");
  char buf[512];
  // 600 y's into 512 bytes give 511 y's first, with no cut at a blank. The rest is 89 y's plus "
  // z".
  ASSERT_EQ(ReadShortFileLine(fd, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), std::string(511, 'y'));
  ASSERT_EQ(ReadShortFileLine(fd, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), std::string(89, 'y') + " z");
  EXPECT_EQ(ReadShortFileLine(fd, buf, sizeof buf), 0);

  // EF BB BF is the UTF-8 byte order mark and moves the position to 3. A two-byte prefix or a
  // one-byte file leaves the position at 0.
  fd = Open("bom", "\xEF\xBB\xBFhello\n");
  SkipUTF8BOM(fd);
  EXPECT_EQ(SetFilePosition(fd, 0, SEEK_CUR), 3);
  fd = Open("nobom", "\xEF\xBBhello\n");
  SkipUTF8BOM(fd);
  EXPECT_EQ(SetFilePosition(fd, 0, SEEK_CUR), 0);
  fd = Open("tiny", "a");
  SkipUTF8BOM(fd);
  EXPECT_EQ(SetFilePosition(fd, 0, SEEK_CUR), 0);
}

// The copy starts at the source's position 3, past "HDR", and writes from the target's position 5.
// The target is then cut there, so the 200000 o's beyond the copied bytes are gone.
TEST_F(Files, CopyFileContentsFromPositionsAndCutsTarget) {
  std::string big(100000, 'q');
  int src = Open("src", "HDR" + big);
  int dst = Open("dst", "keep-" + std::string(200000, 'o'));
  ASSERT_EQ(SetFilePosition(src, 3, SEEK_SET), 3);
  ASSERT_EQ(SetFilePosition(dst, 5, SEEK_SET), 5);
  EXPECT_EQ(CopyFileContents(src, dst), 1);
  std::ifstream in(root_ + "dst", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "keep-" + big);
  int empty = Open("empty", "");
  ASSERT_EQ(SetFilePosition(dst, 2, SEEK_SET), 2);
  // Copying an empty source still cuts the target at its position, leaving 2 bytes.
  EXPECT_EQ(CopyFileContents(empty, dst), 1);
  EXPECT_EQ(fs::file_size(root_ + "dst"), 2u);
  // Writing into a read-only descriptor fails, and CopyFileContents returns 0.
  int readOnly = ::open((root_ + "src").c_str(), O_RDONLY);
  ASSERT_EQ(SetFilePosition(src, 0, SEEK_SET), 0);
  EXPECT_EQ(CopyFileContents(src, readOnly), 0);  // a failed write is reported
  ::close(readOnly);
}

TEST_F(Files, WildcardsAndExistence) {
  Write("q/a.req", "1");
  Write("q/b.req", "2");
  Write("q/c.txt", "3");
  Write("q/noext", "4");
  fs::create_directories(root_ + "q/sub.req");
  // The table shows that a folder matching the pattern ("sub.req") makes FileExists true but is
  // not counted. Both "*.*" and "*" count the extensionless file. Matching ignores case. A missing
  // folder gives 0.
  struct Case { const char* pattern; int exists; int count; } cases[] = {
      {"q/*.req", 1, 2}, {"q/*.zip", 0, 0}, {"q/*.*", 1, 4}, {"q/*", 1, 4}, {"q/?.req", 1, 2},
      {"q/a.req", 1, 1}, {"q/sub.req", 1, 0}, {"q/missing", 0, 0}, {"nowhere/*.req", 0, 0}, {"q/*.REQ", 1, 2}, {"q/A.*", 1, 1},
  };
  for (const Case& c : cases) {
    std::string p = root_ + c.pattern;
    EXPECT_EQ(FileExists(p.c_str()), c.exists) << c.pattern;
    EXPECT_EQ(CountFiles(p.c_str()), c.count) << c.pattern;
    EXPECT_EQ(CountMatchingFiles(p.c_str()), c.count) << c.pattern;
  }
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(IsExistingFile((root_ + "q/a.req").c_str()), 1);
  // IsExistingFile is true for the regular file and false for the folder.
  EXPECT_EQ(IsExistingFile((root_ + "q/sub.req").c_str()), 0);
  EXPECT_EQ(IsExistingFile((root_ + "q/none").c_str()), 0);
}

TEST_F(Files, DeleteDirectoryTreeRemovesEverythingInside) {
  Write("tree/a.txt", "a");
  Write("tree/sub/b.txt", "b");
  Write("tree/sub/deeper/c.txt", "c");
  Write("tree/.hidden/d.txt", "d");
  fs::create_directories(root_ + "tree/emptydir");
  // Trailing slashes are accepted, and hidden and empty folders go too. The second call fails
  // because the path no longer exists.
  EXPECT_TRUE(DeleteDirectoryTree((root_ + "tree///").c_str()));
  EXPECT_FALSE(fs::exists(root_ + "tree"));
  EXPECT_FALSE(DeleteDirectoryTree((root_ + "tree").c_str()));  // already gone
}

TEST_F(Files, DeleteDirectoryTreeNeverFollowsLinksOrLeavesItsRoot) {
  Write("outside/precious.txt", "keep");
  Write("outside/inner/also.txt", "keep");
  Write("tree/x.txt", "x");
  // Links inside the tree point outside it; tree-link is itself a link to that outside folder.
  fs::create_directory_symlink(root_ + "outside", root_ + "tree/link-to-dir");
  fs::create_symlink(root_ + "outside/precious.txt", root_ + "tree/link-to-file");
  fs::create_directory_symlink(root_ + "outside", root_ + "tree-link");

  EXPECT_FALSE(DeleteDirectoryTree((root_ + "tree-link").c_str()));  // a link as the path is refused
  EXPECT_TRUE(fs::exists(root_ + "outside/precious.txt"));
  EXPECT_TRUE(fs::is_symlink(root_ + "tree-link"));

  // Deleting the tree removes the links themselves but leaves their targets and the targets'
  // contents.
  EXPECT_TRUE(DeleteDirectoryTree((root_ + "tree").c_str()));
  EXPECT_FALSE(fs::exists(root_ + "tree"));
  EXPECT_TRUE(fs::exists(root_ + "outside/precious.txt"));
  EXPECT_TRUE(fs::exists(root_ + "outside/inner/also.txt"));

  // Empty and hostile paths do nothing.
  Write("tree2/sub/keep.txt", "k");
  // These cover the root, bare dots, paths with "." or ".." parts even where they name a real
  // folder, and a regular file. Each call returns false and keep.txt survives.
  const std::string hostile[] = {"", "/", "///", ".", "..", root_ + "tree2/sub/..", root_ + "tree2/sub/../sub",
                                 root_ + "tree2/.", root_ + "tree2/sub/keep.txt"};
  for (const std::string& p : hostile) EXPECT_FALSE(DeleteDirectoryTree(p.c_str())) << p;
  EXPECT_FALSE(DeleteDirectoryTree(nullptr));
  EXPECT_TRUE(fs::exists(root_ + "tree2/sub/keep.txt"));
}

TEST_F(Files, SanitizeAndUniqueNames) {
  std::string name = "a?b*c:d/e\\f|g.txt";
  SanitizeFileName(name);
  EXPECT_EQ(name, "a-b-c-d-e-f-g.txt");
  char buf[] = "x:y";
  // The buffer form returns a pointer to the terminating NUL, buf + 3.
  EXPECT_EQ(SanitizeFileName(buf), buf + 3);
  EXPECT_STREQ(buf, "x-y");
  // A name copied into a text file must not start a line of its own.
  name = std::string("a\r\nX-Forged: 1\tb\x7F\x01.txt");
  SanitizeFileName(name);
  // CR, LF, tab, DEL and 0x01 each become '-', and so does ':'. The blank stays, and UTF-8 bytes
  // above 0x7F pass unchanged.
  EXPECT_EQ(name, "a--X-Forged- 1-b--.txt");
  name = std::string("caf\xC3\xA9.jpg");  // UTF-8 stays
  SanitizeFileName(name);
  EXPECT_EQ(name, "caf\xC3\xA9.jpg");
  for (const char* bad : {"a?b", "a*b", "a:b", "a/b", "a\\b", "a|b"}) EXPECT_FALSE(IsValidFileName(bad)) << bad;
  // ".." passes, so this check looks at characters rather than dot segments.
  for (const char* good : {"abc", "a.b.c", "..", "a b"}) EXPECT_TRUE(IsValidFileName(good)) << good;

  Write("u/pic.jpg", "");
  Write("u/pic1.jpg", "");
  std::string p = root_ + "u/pic.jpg";
  MakeUniqueFileName(p);
  // Because pic.jpg and pic1.jpg exist, a number goes before the extension, counting up to the
  // first free one: 2.
  EXPECT_EQ(p, root_ + "u/pic2.jpg");
  Write("u.d/noext", "");
  p = root_ + "u.d/noext";  // a dot in the folder is no extension
  MakeUniqueFileName(p);
  // Here the number is appended to the end of the name.
  EXPECT_EQ(p, root_ + "u.d/noext1");
  for (int i = 1; i <= 100; ++i) Write("full/f" + std::to_string(i) + ".bin", "");
  Write("full/f.bin", "");
  p = root_ + "full/f.bin";
  MakeUniqueFileName(p);
  // With f1 to f100 taken, the name is left unchanged.
  EXPECT_EQ(p, root_ + "full/f.bin");  // all hundred taken: left as it was
  std::string small = root_ + "u/pic.jpg";
  std::vector<char> exact(small.begin(), small.end());
  exact.push_back('\0');
  // The buffer holds exactly the path and its NUL, so there is no room for a digit.
  MakeUniqueFileName(exact.data(), exact.size());  // no room for a digit: left as it was
  EXPECT_EQ(std::string(exact.data()), small);
}

TEST(ModuleDirectory, IsTheProgramFolder) {
  std::string dir = GetModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The folder holds this test program, shared_test_file_util, and ends in '/'.
  EXPECT_TRUE(fs::exists(dir + "shared_test_file_util"));
  char small[4];
  GetModuleDirectory(small, sizeof small);
  // The buffer form copies size-1 = 3 characters and terminates them.
  EXPECT_EQ(std::string(small), dir.substr(0, 3));
}

TEST_F(Files, ReadFileLineRandomInputAlwaysProgresses) {
  std::mt19937 rng(777);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 300, 'a');
    // Random mixes of a, b, blank, CR, LF and Ctrl-Z go through buffers of 2 to 41 bytes. Each
    // line must fit below size. The line count may not exceed the byte count, so each successful
    // read consumes input.
    for (char& c : bytes) c = "ab \r\n\x1A"[rng() % 6];
    int fd = Open("rand" + std::to_string(round), bytes);
    size_t size = 2 + rng() % 40;
    std::vector<char> out(size);
    int lines = 0;
    while (ReadFileLine(fd, out.data(), size) == 1) {
      ASSERT_LT(std::strlen(out.data()), size);
      ASSERT_LE(++lines, static_cast<int>(bytes.size())) << "no progress";
    }
    // After the loop the position is at the end of the file. The file is then rewound so both
    // readers see the same bytes.
    EXPECT_EQ(SetFilePosition(fd, 0, SEEK_CUR), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(SetFilePosition(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(TextLines(bytes, size), Lines(fd, size)) << "round " << round;
  }
}

TEST_F(Files, ReadRestOfFileStopsAtItsLimit) {
  int fd = Open("rest", "head\r\n" + std::string(20000, 'r'));
  char head[6];
  // Reading the 6 bytes "head\r\n" directly leaves the position where ReadRestOfFile must start.
  ASSERT_EQ(::read(fd, head, sizeof head), 6);
  std::string rest;
  ASSERT_TRUE(ReadRestOfFile(fd, rest, 20000));
  EXPECT_EQ(rest, std::string(20000, 'r')) << "from the position, in several reads";
  ASSERT_EQ(SetFilePosition(fd, 0, SEEK_SET), 0);
  // From position 0 the rest is 20006 bytes, one more than the 20005 limit, so the call fails.
  EXPECT_FALSE(ReadRestOfFile(fd, rest, 20005)) << "one byte more than the limit";
  EXPECT_FALSE(ReadRestOfFile(-1, rest, 10));
}
