// File and directory helpers (see file_util.h). The directory walk works
// with descriptors (openat with O_NOFOLLOW) so that a link planted in a tree
// being deleted can never lead the deletion outside it.
#include "shared/text/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shared/text/text_util.h"

namespace {

// ---- Wildcards --------------------------------------------------------------------

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Calls visit(dirfd, name) for each entry of the pattern's folder whose name
// matches; visit returns false to stop.
template <typename Visit>
void ForEachMatch(const char* pattern, Visit visit) {
  // The pattern is split at its last slash. The folder keeps that slash, and a bare name searches
  // the working directory.
  if (!pattern || !*pattern) return;
  std::string_view all(pattern);
  size_t slash = all.rfind('/');
  std::string folder = slash == std::string_view::npos ? "." : std::string(all.substr(0, slash + 1));
  std::string_view namePattern = slash == std::string_view::npos ? all : all.substr(slash + 1);
  // A name without * or ? is checked directly with fstatat without following links, so a dangling
  // symbolic link still counts. The visitor then gets the whole pattern, relative to AT_FDCWD.
  if (!HasWildcard(namePattern)) {
    struct stat st;
    if (!namePattern.empty() && ::fstatat(AT_FDCWD, pattern, &st, AT_SYMLINK_NOFOLLOW) == 0) visit(AT_FDCWD, pattern);
    return;
  }
  // After fdopendir succeeds the stream owns fd and closedir closes it; only a failed fdopendir
  // leaves fd to close here.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The visitor gets the stream's descriptor, so the entry name resolves inside the pattern's
    // folder.
    if (MatchFilePattern(namePattern, e->d_name) && !visit(::dirfd(d), e->d_name)) break;
  }
  ::closedir(d);
}

bool IsDirectoryEntry(int dirfd, const char* name) {
  struct stat st;
  // Flags of 0 follow links, so a link to a folder counts as a folder here.
  return ::fstatat(dirfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// ---- Reading ----------------------------------------------------------------------

// Reads up to n bytes, retrying short reads; the count read, -1 on error.
ssize_t ReadUpTo(int fd, char* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buffer + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // An error after some bytes returns the partial count; the error then shows up on the next
    // call.
    if (r < 0) return got ? static_cast<ssize_t>(got) : -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

constexpr size_t kMaxLineRead = 4095;

// The line rules over the bytes from a line's start (at most maxTake + 3 of
// them, fewer only at the end of the text): the line into line, the count of
// bytes it consumes returned. maxTake is the most bytes a line may have;
// cutAtBlank applies the long-line rule.
// Where the next line of buf lies: its text from skip to length (the octet
// before length read as a blank when blankForCr), consumed octets in all.
struct LineBounds {
  size_t skip = 0, length = 0, consumed = 0;
  bool blankForCr = false;
};

LineBounds FindLine(std::string_view buf, size_t maxTake, bool cutAtBlank) {
  const size_t r = buf.size();
  // Line ends are searched for in maxTake+1 bytes, so a line end right behind the longest allowed
  // line still ends that line.
  const size_t limit = r < maxTake + 1 ? r : maxTake + 1;
  // The first line end: an LF looked for at library speed, then a CR before it.
  size_t e = limit;
  if (limit > 0) {
    const char* at = buf.data();
    if (const void* lf = std::memchr(at, '\n', limit)) e = static_cast<size_t>(static_cast<const char*>(lf) - at);
    // Searching for a CR only before the LF picks whichever end comes first.
    if (const void* cr = std::memchr(at, '\r', e)) e = static_cast<size_t>(static_cast<const char*>(cr) - at);
  }
  size_t length, consumed;
  bool blankForCr = false;
  if (e < limit) {
    length = e;
    consumed = e + 1;
    // CR LF consumes both bytes. CR CR keeps the first CR in the line, to be made a blank, and
    // consumes the second CR plus any LF behind it. For example, "ab\r\r\ncd" gives length 3 and
    // consumed 5, so the line is "ab ".
    if (buf[e] == '\r' && e + 1 < r) {
      if (buf[e + 1] == '\n') {
        consumed = e + 2;
      } else if (buf[e + 1] == '\r' && e + 1 <= maxTake) {
        blankForCr = true;
        length = e + 1;
        consumed = e + 2 + ((e + 2 < r && buf[e + 2] == '\n') ? 1 : 0);
      }
    }
  } else {
    // With no line end inside the limit, up to maxTake bytes are taken. With cutAtBlank and more
    // text behind, the line is cut after the last space. For example, with maxTake 10, "hello
    // world again" yields "hello " and consumes 6 bytes; with no space the hard cut stays.
    length = consumed = r < maxTake ? r : maxTake;
    if (cutAtBlank && r > maxTake) {
      // More follows: cut after the last blank so no word is split.
      size_t b = length;
      while (b > 0 && buf[b - 1] != ' ') --b;
      if (b > 0) length = consumed = b;
    }
  }
  // Leading 0x1A bytes are left out of the line but still consumed. If they fill the whole line,
  // the CR-to-blank flag is dropped.
  size_t skip = 0;
  while (skip < length && buf[skip] == 0x1A) ++skip;
  return {skip, length, consumed, blankForCr && length > skip};
}

size_t TakeLine(std::string_view buf, std::string& line, size_t maxTake, bool cutAtBlank) {
  const LineBounds b = FindLine(buf, maxTake, cutAtBlank);
  line.assign(buf.data() + b.skip, b.length - b.skip);
  // The last character is the kept CR, which becomes a blank.
  if (b.blankForCr) line.back() = ' ';
  return b.consumed;
}

// The line reader behind ReadFileLine and ReadShortFileLine.
bool ReadLine(int fd, std::string& line, size_t maxTake, bool cutAtBlank) {
  line.clear();
  if (fd < 0 || maxTake == 0) return false;
  // A block is read and the position is then set just past the consumed bytes, so the descriptor
  // must be seekable and is left at the next line.
  off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return false;
  // Three bytes more than a line may take, so that a line end just behind
  // the longest line (CR LF, CR CR LF) is seen and consumed with it.
  std::vector<char> buf(maxTake + 3);
  ssize_t got = ReadUpTo(fd, buf.data(), buf.size());
  if (got <= 0) {
    ::lseek(fd, start, SEEK_SET);
    return false;
  }
  const size_t consumed = TakeLine(std::string_view(buf.data(), static_cast<size_t>(got)), line, maxTake, cutAtBlank);
  ::lseek(fd, start + static_cast<off_t>(consumed), SEEK_SET);
  return true;
}

// This is how many bytes a line may take for a caller buffer of size bytes: one less for the NUL,
// capped at 4095. Callers pass a size of at least 2.
size_t LineTake(size_t size) { return size - 1 < kMaxLineRead ? size - 1 : kMaxLineRead; }

// ---- Deleting ---------------------------------------------------------------------

constexpr int kMaxTreeDepth = 256;

// Names are collected first through a duplicate descriptor, so closedir leaves dirfd open and
// removing entries does not disturb the listing.
void EmptyDirectory(int dirfd, int depth) {
  std::vector<std::string> names;
  {
    int copy = ::dup(dirfd);
    if (copy < 0) return;
    DIR* d = ::fdopendir(copy);
    if (!d) {
      ::close(copy);
      return;
    }
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string& name : names) {
    struct stat st;
    // Without following links, a symbolic link is removed as an entry itself and is never
    // followed.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Folders deeper than kMaxTreeDepth are skipped and stay with their contents, so the folders
      // above them stay non-empty and their removal fails.
      if (depth >= kMaxTreeDepth) continue;
      // O_NOFOLLOW makes the open fail if the entry became a link after the fstatat check.
      UniqueFd child(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) continue;
      EmptyDirectory(child.get(), depth + 1);
      ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dirfd, name.c_str(), 0);
    }
  }
}

}  // namespace

bool MatchFilePattern(std::string_view pattern, std::string_view name) {
  // "*.*" and "*" match every name, including names without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  // Matching ignores case. After a mismatch the last * absorbs one more name character and
  // matching resumes behind it. For example, "*.txt" against "a.txt" first fails '.' against 'a',
  // then the star takes "a" and the rest matches.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || CharToLower(pattern[p]) == CharToLower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match nothing, so the name matches only if the whole pattern was used.
  return p == pattern.size();
}

int FileExists(const char* pathOrWildcard) {
  int found = 0;
  // The walk stops at the first match.
  ForEachMatch(pathOrWildcard, [&](int, const char*) {
    found = 1;
    return false;
  });
  return found;
}

int CountFiles(const char* wildcard) {
  int count = 0;
  ForEachMatch(wildcard, [&](int dirfd, const char* name) {
    // Only non-folders are counted; IsDirectoryEntry follows links, so a link to a folder is not
    // counted.
    if (!IsDirectoryEntry(dirfd, name)) ++count;
    return true;
  });
  return count;
}

int CountMatchingFiles(const char* pattern) { return CountFiles(pattern); }

int IsExistingFile(const char* path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts as a file.
  return (path && *path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) ? 1 : 0;
}

int64_t SetFilePosition(int fd, int64_t distance, int method) {
  off_t r = ::lseek(fd, static_cast<off_t>(distance), method);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool ReadFileLine(int fd, std::string& line, size_t size) {
  if (size < 2) {
    line.clear();
    return false;
  }
  // The cut at a blank applies only when the 4095 cap does not shorten the line. Size 256 takes
  // 255 bytes and cuts at a blank; size 10000 takes 4095 bytes and cuts hard.
  return ReadLine(fd, line, LineTake(size), size - 1 <= kMaxLineRead);
}

bool TakeTextLine(std::string_view& rest, std::string& line, size_t size) {
  line.clear();
  if (size < 2 || rest.empty()) return false;
  const size_t take = LineTake(size);
  // FindLine sees only take+3 bytes, the same window the file reader reads, so text and file lines
  // split alike.
  rest.remove_prefix(TakeLine(rest.substr(0, take + 3), line, take, size - 1 <= kMaxLineRead));
  return true;
}

bool TakeTextLineView(std::span<char>& rest, std::string_view& line, size_t size) {
  line = {};
  if (size < 2 || rest.empty()) return false;
  const size_t take = LineTake(size);
  const LineBounds b =
      FindLine(std::string_view(rest.data(), std::min(rest.size(), take + 3)), take, size - 1 <= kMaxLineRead);
  // The CR is overwritten in the caller's buffer, and line points into that buffer, so it is valid
  // only as long as the buffer is.
  if (b.blankForCr) rest[b.length - 1] = ' ';
  line = std::string_view(rest.data() + b.skip, b.length - b.skip);
  rest = rest.subspan(b.consumed);
  return true;
}

bool ReadRestOfFile(int fd, std::string& out, size_t limit) {
  out.clear();
  char block[8192];
  for (;;) {
    const ssize_t got = ReadUpTo(fd, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    // Going over the limit returns false, with out holding only the blocks read before.
    if (out.size() + static_cast<size_t>(got) > limit) return false;
    out.append(block, static_cast<size_t>(got));
  }
}

int ReadFileLine(int fd, char* out, size_t size) {
  if (!out || size == 0) return 0;
  std::string line;
  bool ok = ReadFileLine(fd, line, size);
  // out receives the line even on false, which is then empty.
  CopyBounded(out, line, size);
  return ok ? 1 : 0;
}

int ReadShortFileLine(int fd, char* out, size_t size) {
  if (!out || size == 0) return 0;
  std::string line;
  // Short lines are capped at 511 bytes and cut hard, never at a blank.
  size_t take = size - 1 < 511 ? size - 1 : 511;
  bool ok = take > 0 && ReadLine(fd, line, take, false);
  CopyBounded(out, line, size);
  return ok ? 1 : 0;
}

void SkipUTF8BOM(int fd) {
  off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0) return;
  unsigned char b[3];
  // When the three bytes are a BOM, the position stays behind them; otherwise it returns to where
  // it was.
  if (ReadUpTo(fd, reinterpret_cast<char*>(b), 3) == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return;
  ::lseek(fd, start, SEEK_SET);
}

int CopyFileContents(int source, int target) {
  std::vector<char> buf(32768);
  for (;;) {
    ssize_t got = ::read(source, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) break;
    if (!WriteAll(target, std::string_view(buf.data(), static_cast<size_t>(got)))) return 0;
  }
  // Copying starts at each descriptor's current position. The target is truncated at its final
  // position, so older, longer content behind the copy is dropped.
  off_t end = ::lseek(target, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(target, end) != 0) return 0;
  return 1;
}

bool DeleteDirectoryTree(const char* path) {
  if (!path || !*path) return false;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return false;
  // Refuse ".." anywhere and "." as the last component: such paths name a
  // folder other than the one the caller built.
  for (size_t begin = 0; begin <= p.size();) {
    size_t end = p.find('/', begin);
    if (end == std::string::npos) end = p.size();
    std::string_view part(p.data() + begin, end - begin);
    if (part == ".." || (end == p.size() && part == ".")) return false;
    begin = end + 1;
  }
  size_t slash = p.rfind('/');
  // For example, "/tmp/x" gives parent "/tmp" and base "x", "/x" gives "/", and a bare "x" gives
  // ".".
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  // The parent path is opened following links; only the last component is opened with O_NOFOLLOW.
  UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd) return false;
  {
    UniqueFd dir(::openat(parentFd.get(), base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return false;  // missing, not a directory, or a symbolic link
    // Failures inside the tree are not reported; only the final removal decides the result.
    EmptyDirectory(dir.get(), 1);
  }
  return ::unlinkat(parentFd.get(), base.c_str(), AT_REMOVEDIR) == 0;
}

std::string GetModuleDirectory() {
  // This is computed once per process from /proc/self/exe and keeps its trailing slash; if there
  // is no link or no slash, the result is "./".
  static const std::string directory = [] {
    std::string exe(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) return std::string("./");
    exe.resize(static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  }();
  return directory;
}

void GetModuleDirectory(char* out, size_t size) { CopyBounded(out, GetModuleDirectory(), size); }

// ---- Files shipped beside the programs ------------------------------------------------

namespace {

// The entry of dirFd spelt name, else one that differs from it only in case.
std::string EntryNameNoCase(int dirFd, const std::string& name) {
  // An entry with the exact spelling is used first; otherwise the first entry that matches
  // ignoring case, in directory order.
  if (EntryKindAt(dirFd, name) != EntryKind::Missing) return name;
  DirectoryReader reader(dirFd);
  DirectoryItem item;
  while (reader.valid() && reader.Next(item)) {
    if (TextEqualsNoCase(item.name, name)) return item.name;
  }
  return {};
}

}  // namespace

namespace {

// The names of relative, or none when one of them is "." or "..".
std::vector<std::string> PathNames(std::string_view relative) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = relative.find_first_of("\\/", start);
    const std::string_view name = relative.substr(start, end == std::string_view::npos ? relative.npos : end - start);
    // A "." or ".." component rejects the whole path. Both separators are accepted, and the empty
    // names that doubled separators produce are skipped.
    if (name == "." || name == "..") return {};
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

// Opens the folders of names but the last in turn, each handed to step; the
// last one opened, or none when one is missing.
template <class Step>
UniqueFd WalkFoldersNoCase(const std::string& folder, const std::vector<std::string>& names, Step step) {
  UniqueFd dir = OpenDirectory(folder);
  // step runs on each folder before the walk descends from it, so OpenFoldersNoCase keeps every
  // folder on the way except the last.
  for (size_t i = 0; dir && i + 1 < names.size(); ++i) {
    step(dir);
    const std::string found = EntryNameNoCase(dir.get(), names[i]);
    dir = found.empty() ? UniqueFd() : OpenDirectoryAt(dir.get(), found);
  }
  return dir;
}

}  // namespace

UniqueFd OpenFileNoCase(const std::string& folder, std::string_view relative) {
  const std::vector<std::string> names = PathNames(relative);
  if (names.empty()) return UniqueFd();
  const UniqueFd dir = WalkFoldersNoCase(folder, names, [](const UniqueFd&) {});
  if (!dir) return UniqueFd();
  const std::string found = EntryNameNoCase(dir.get(), names.back());
  return found.empty() ? UniqueFd() : OpenRegularFileAt(dir.get(), found, O_RDONLY);
}

std::vector<UniqueFd> OpenFoldersNoCase(const std::string& folder, std::string_view relative) {
  const std::vector<std::string> names = PathNames(relative);
  std::vector<UniqueFd> folders;
  if (names.empty()) return folders;
  UniqueFd last = WalkFoldersNoCase(folder, names, [&folders](const UniqueFd& dir) {
    // The duplicate outlives the walk, which replaces dir at the next step.
    folders.push_back(UniqueFd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0)));
  });
  if (last) folders.push_back(std::move(last));
  return folders;
}

UniqueFd OpenProgramFile(std::string_view relative) { return OpenFileNoCase(GetRealProgramDirectory(), relative); }

namespace {
constexpr std::string_view kFileNameReserved = "?*:/\\|";
bool ReplacedInFileName(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Control characters are replaced as well, though IsValidFileName checks only the reserved set.
  return u < 0x20 || u == 0x7F || kFileNameReserved.find(c) != std::string_view::npos;
}
}  // namespace

bool IsValidFileName(std::string_view text) { return text.find_first_of(kFileNameReserved) == std::string_view::npos; }

char* SanitizeFileName(char* text) {
  if (!text) return nullptr;
  for (; *text; ++text)
    if (ReplacedInFileName(*text)) *text = '-';
  // The returned pointer is at the terminating NUL, not at the text's start.
  return text;
}

void SanitizeFileName(std::string& text) {
  for (char& c : text)
    if (ReplacedInFileName(c)) c = '-';
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot inside a folder name is not an extension. For example, "dir.v/file" with ".txt" gives
  // "dir.v/file.txt".
  const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  std::string out(hasExtension ? path.substr(0, dot) : path);
  out += extension;
  return out;
}

void MakeUniqueFileName(std::string& path) {
  size_t nameStart = path.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind('.');
  bool hasExtension = dot != std::string::npos && dot >= nameStart;
  std::string base = hasExtension ? path.substr(0, dot) : path;
  std::string extension = hasExtension ? path.substr(dot) : std::string();
  // Numbers 1 to 100 go before the extension, so "out.txt" first tries "out1.txt". Only a name
  // that lstat reports as missing is taken; if none is, path stays unchanged.
  for (int n = 1; n <= 100; ++n) {
    std::string candidate = base + std::to_string(n) + extension;
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
      path = candidate;
      return;
    }
  }
}

void MakeUniqueFileName(char* path, size_t size) {
  if (!path || size == 0) return;
  std::string p(path, strnlen(path, size));
  MakeUniqueFileName(p);
  // The name is written back only if it fits with its NUL; otherwise the buffer keeps the old
  // name.
  if (p.size() < size) CopyBounded(path, p, size);
}
