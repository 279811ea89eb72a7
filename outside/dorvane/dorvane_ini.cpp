// INI files with the contract of the Windows profile functions, for every
// deliverable and the configuration program. Files are parsed once and kept
// until they change on disk (inside a read batch, checked once per batch);
// writes go through a temporary file and a rename under a lock, so readers
// never see half a file and writers lose nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/dorvane_internal.h"
#include "platform/deferred_flush.h"
#include "platform/file_lock.h"
#include "platform/file_publish.h"
#include "platform/write_all.h"

namespace dorvane {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;  // names compared mostly share their case
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

int CopyOut(std::string_view text, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ---- One line of an INI file ----
enum class LineKind { Blank, Comment, Section, Entry };
struct LineInfo {
  LineKind kind = LineKind::Blank;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // entry value, trimmed and unquoted
};

LineInfo ClassifyLine(std::string_view raw) {
  LineInfo info;
  std::string_view line = Trim(raw);
  if (line.empty()) return info;
  if (line.front() == ';') {
    info.kind = LineKind::Comment;
    return info;
  }
  if (line.front() == '[') {
    info.kind = LineKind::Section;
    std::string_view rest = line.substr(1);
    size_t close = rest.find(']');
    info.name = Trim(close == std::string_view::npos ? rest : rest.substr(0, close));
    return info;
  }
  info.kind = LineKind::Entry;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    info.name = line;  // a key without "=": present, empty value (as Windows reads it)
    return info;
  }
  info.name = Trim(line.substr(0, eq));
  std::string_view value = Trim(line.substr(eq + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  info.value = value;
  return info;
}

// Calls fn with each line of the text (a BOM at the start already dropped)
// without its end, until fn returns false.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line) || nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// Lines without their ends; a BOM at the start is dropped (bom says so).
std::vector<std::string_view> SplitLines(std::string_view text, bool* bom, bool* crlf) {
  if (bom) *bom = false;
  if (text.substr(0, kBom.size()) == kBom) {
    text.remove_prefix(kBom.size());
    if (bom) *bom = true;
  }
  if (crlf) {
    size_t nl = text.find('\n');
    *crlf = nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r';
  }
  std::vector<std::string_view> lines;
  ForEachLine(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

// ---- The parsed form ----
// Transparent: names are looked up as views, without a copy for each read.
struct NoCaseHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    size_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      h = (h ^ c) * 1099511628211ull;
    }
    return h;
  }
};
struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return EqualNoCase(a, b); }
};
template <typename T>
using NoCaseMap = std::unordered_map<std::string, T, NoCaseHash, NoCaseEqual>;

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;  // file order, duplicates kept
  NoCaseMap<size_t> first;                                   // key -> index of its first occurrence
};
// Names are looked up in the first section of that name, as the Windows reader does.
struct Parsed {
  std::vector<Section> sections;
  NoCaseMap<size_t> first;

  const Section* Find(std::string_view name) const {
    auto it = first.find(name);
    return it == first.end() ? nullptr : &sections[it->second];
  }
};

Parsed Parse(std::string_view text) {
  Parsed parsed;
  Section* current = nullptr;
  for (std::string_view raw : SplitLines(text, nullptr, nullptr)) {
    LineInfo info = ClassifyLine(raw);
    if (info.kind == LineKind::Section) {
      parsed.sections.push_back(Section{std::string(info.name), {}, {}});
      parsed.first.emplace(parsed.sections.back().name, parsed.sections.size() - 1);
      current = &parsed.sections.back();
    } else if (info.kind == LineKind::Entry && current != nullptr) {
      current->entries.emplace_back(std::string(info.name), std::string(info.value));
      current->first.emplace(current->entries.back().first, current->entries.size() - 1);
    }
  }
  return parsed;
}

// One key's value and one section's entries as Parse would give them (the
// first section of each name, the first entry of the key), found in one
// walk of the text without parsing the rest; the key's line (without its
// end) in keyLine.
void LookUp(std::string_view text, std::string_view section, std::string_view key, std::optional<std::string>* value,
            std::string_view* keyLine, std::string_view heldSection,
            std::vector<std::pair<std::string, std::string>>* held) {
  bool inSection = false, inHeld = false, sawSection = false, sawHeld = false;
  for (std::string_view raw : SplitLines(text, nullptr, nullptr)) {
    const LineInfo info = ClassifyLine(raw);
    if (info.kind == LineKind::Section) {
      inSection = !sawSection && EqualNoCase(info.name, section);
      sawSection = sawSection || inSection;
      inHeld = held != nullptr && !sawHeld && EqualNoCase(info.name, heldSection);
      sawHeld = sawHeld || inHeld;
    } else if (info.kind == LineKind::Entry) {
      if (inSection && !*value && EqualNoCase(info.name, key)) {
        *value = std::string(info.value);
        *keyLine = raw;
      }
      if (inHeld) held->emplace_back(std::string(info.name), std::string(info.value));
    }
  }
}

// ---- The cache of parsed files ----
// What tells one version of a file from the next. Writers always rename a new
// file into place, so the inode changes too.
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
  return Identity{true, st.st_dev, st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// A link or anything but a plain file is absent, as Reload reads it.
Identity StatIdentity(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Identity{};
  return IdentityOf(st);
}

struct IniFile {
  std::shared_mutex lock;  // guards everything below
  bool loaded = false;
  // File times tick coarsely: a file changed within the last moments may change
  // again without its identity changing, so such a parse is not trusted.
  bool racy = false;
  Identity identity;
  // Replaced whole on each parse, never changed in place: a read batch may
  // still hold the previous one.
  std::shared_ptr<const Parsed> parsed = std::make_shared<const Parsed>();
  // Set once this entry is dropped from the cache (a write through this
  // process, or a reset): read batches holding it read the file again.
  std::atomic<bool> dropped{false};
};

constexpr int64_t kRacyWindowNs = 200'000'000;
constexpr int64_t kFutureSlackNs = 2'000'000'000;

class IniCache {
 public:
  std::shared_ptr<IniFile> Get(const std::string& path) {
    {
      std::shared_lock lock(filesLock_);
      auto it = files_.find(path);
      if (it != files_.end()) return it->second;
    }
    std::unique_lock lock(filesLock_);
    // Every message's status file passes through here: past the bound the
    // cache starts again rather than growing for as long as the service runs.
    if (files_.size() >= kMaxCachedFiles && files_.find(path) == files_.end()) DropAll();
    auto& slot = files_[path];
    if (!slot) slot = std::make_shared<IniFile>();
    return slot;
  }
  void Forget(const std::string& path) {
    std::unique_lock lock(filesLock_);
    auto it = files_.find(path);
    if (it == files_.end()) return;
    it->second->dropped.store(true, std::memory_order_release);
    files_.erase(it);
  }
  void Clear() {
    std::unique_lock lock(filesLock_);
    DropAll();
  }

 private:
  static constexpr size_t kMaxCachedFiles = 4096;

  // Batches holding a dropped entry read its file again, so a later write
  // through this process is never missed for want of an entry to mark.
  void DropAll() {
    for (auto& [path, file] : files_) file->dropped.store(true, std::memory_order_release);
    files_.clear();
  }

  std::shared_mutex filesLock_;  // guards files_
  std::unordered_map<std::string, std::shared_ptr<IniFile>> files_;
};

IniCache& Cache() {
  static IniCache* cache = new IniCache();  // never destroyed: readers may run during exit
  return *cache;
}

// Reads the file, whose status said size bytes: one read asks for a byte more
// than that, and a short read once the size is reached is the end, so a file
// that did not change costs one read rather than a second one that finds the
// end. A file that says it is empty is read until a read finds nothing.
bool ReadWholeFd(int fd, off_t size, std::string* text) {
  text->clear();
  size_t want = size > 0 ? static_cast<size_t>(size) + 1 : 4096;
  for (;;) {
    const size_t at = text->size();
    text->resize(at + want);
    const ssize_t n = ::read(fd, text->data() + at, want);
    if (n < 0) {
      text->resize(at);
      if (errno == EINTR) continue;
      return false;
    }
    text->resize(at + static_cast<size_t>(n));
    if (n == 0) return true;
    if (size > 0 && static_cast<size_t>(n) < want && text->size() >= static_cast<size_t>(size)) return true;
    want = 65536;
  }
}

// Reads the file into `file`; the caller holds its lock exclusively.
void Reload(const std::string& path, IniFile& file) {
  file.loaded = true;
  file.racy = false;
  file.parsed = std::make_shared<const Parsed>();
  file.identity = Identity{};
  // Never through a link nor from a FIFO or device: such a name reads as absent.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;  // absent or unreadable: every read gives the default
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  bool ok = ReadWholeFd(fd, st.st_size, &text);
  ::close(fd);
  if (!ok) {
    file.racy = true;  // try again next time
    return;
  }
  file.identity = IdentityOf(st);
  file.parsed = std::make_shared<const Parsed>(Parse(text));
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec);
  // A time far in the future (a copied file, a clock set back) is not racy:
  // such a file would otherwise be parsed on every read.
  file.racy = age < kRacyWindowNs && age > -kFutureSlackNs;
}

// The current content of the file; a file that has not changed costs one
// stat. With entry, the cache entry it came from.
std::shared_ptr<const Parsed> CurrentParsed(const std::string& path, std::shared_ptr<IniFile>* entry = nullptr) {
  std::shared_ptr<IniFile> file = Cache().Get(path);
  if (entry) *entry = file;
  Identity now = StatIdentity(path);
  {
    std::shared_lock lock(file->lock);
    if (file->loaded && !file->racy && file->identity == now) return file->parsed;
  }
  std::unique_lock lock(file->lock);
  if (!(file->loaded && !file->racy && file->identity == StatIdentity(path))) Reload(path, *file);
  return file->parsed;
}

// The read batch of this thread: the content each file had when the batch
// last checked it. A handful of files at most, so a plain list. A file
// written through this process meanwhile (its cache entry dropped) is read
// again at once; other files' writes leave it alone.
struct BatchFile {
  std::string path;
  std::shared_ptr<IniFile> entry;
  std::shared_ptr<const Parsed> parsed;
  int64_t checkedNs = 0;  // coarse monotonic time of the check
};
struct ReadBatch {
  int depth = 0;
  int64_t recheckNs = 0;  // 0: each file is checked once for the whole batch
  std::vector<BatchFile> files;
};
thread_local ReadBatch t_batch;

// A coarse clock is enough for a bound of many milliseconds, and costs no
// system call.
int64_t CoarseNowNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void WriteOutDeferred(std::string_view path);

// Runs fn(const Parsed&) on the content of the file: the current one, or
// inside a read batch the one the batch first saw.
template <typename Fn>
auto WithParsed(std::string_view path, Fn fn) {
  WriteOutDeferred(path);
  ReadBatch& batch = t_batch;
  if (batch.depth == 0) return fn(*CurrentParsed(std::string(path)));
  const int64_t now = batch.recheckNs > 0 ? CoarseNowNs() : 0;
  for (BatchFile& file : batch.files) {
    if (file.path != path) continue;
    if (file.entry->dropped.load(std::memory_order_acquire) ||
        (batch.recheckNs > 0 && now - file.checkedNs > batch.recheckNs)) {
      file.parsed = CurrentParsed(file.path, &file.entry);
      file.checkedNs = now;
    }
    return fn(*file.parsed);
  }
  BatchFile file{std::string(path), nullptr, nullptr, now};
  file.parsed = CurrentParsed(file.path, &file.entry);
  batch.files.push_back(std::move(file));
  return fn(*batch.files.back().parsed);
}

// Writes names, each followed by a NUL, and a closing NUL, as the Windows
// reader lists sections or keys; cut to fit with the double NUL kept.
int ListOut(const std::vector<std::string>& names, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  std::string all;
  for (const auto& n : names) {
    all += n;
    all.push_back('\0');
  }
  if (all.size() + 1 <= size) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return static_cast<int>(all.size());
  }
  std::memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return static_cast<int>(size - 2);
}

// ---- Writing ----
// A lock file beside the INI file: the INI file itself is replaced by rename,
// so a lock on it would not be seen by the next writer.
//
// Where the lock file is missing and the caller allows it, the lock file is
// made as an unnamed draft, locked, and then named: should the INI file be
// missing too, its first version is written into that same file and linked
// in beside it (FirstVersion), so that a new file costs one inode, not two.
// The lock file then keeps that first version's bytes once later rewrites
// replace the INI file; nothing reads a lock file, and it cannot be emptied
// then, since a reader may still be reading it as the INI file. Settings
// files are not made this way, so that no old value stays in their lock.
class WriteLock {
 public:
  WriteLock(const std::string& path, bool mayBeFirstVersion) {
    const std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 && errno == ENOENT && mayBeFirstVersion) {
      FileDraft draft;
      if (draft.Open(path, 0644) && ::flock(draft.fd(), LOCK_EX | LOCK_NB) == 0 && draft.NameAlso(lockPath)) {
        first_ = std::move(draft);
        locked_ = true;
        return;
      }
    }
    if (fd_ < 0) fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return;
    // Writers hold the lock for one small rewrite; ten seconds means a stuck peer.
    locked_ = LockWithin(fd_, LOCK_EX, Deadline::After(std::chrono::seconds(10)));
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    // A published file's descriptor may have been copied for the group flush,
    // which keeps it open: the lock is let go by name, not by closing.
    if (first_.valid()) (void)::flock(first_.fd(), LOCK_UN);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool Locked() const { return locked_; }
  // The lock file made here, while it may still become the INI file's first version.
  FileDraft* FirstVersion() { return first_.valid() && !first_.published() && !spent_ ? &first_ : nullptr; }
  // The INI file was there after all: the lock file stays a lock only, its
  // bytes (never seen as the INI file) dropped.
  void SpendFirstVersion() {
    if (FirstVersion() == nullptr) return;
    spent_ = true;
    (void)::ftruncate(first_.fd(), 0);
  }

 private:
  int fd_ = -1;
  FileDraft first_;
  bool spent_ = false;
  bool locked_ = false;
};

// Two scans: find_first_of would look each character up in the set.
bool HasLineBreak(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// A value that the reader would change (surrounding blanks, enclosing quotes)
// is written in quotes, so what is written reads back the same.
void AppendEncodedValue(std::string& out, std::string_view value) {
  bool quote = !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                                  value.back() == '\t' ||
                                  (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  if (quote) out += '"';
  out += value;
  if (quote) out += '"';
}

std::string EncodeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  AppendEncodedValue(out, value);
  return out;
}

// An entry line given a new value, its key as the file spells it.
void AppendEntryLine(std::string& out, std::string_view line, std::string_view value) {
  out += ClassifyLine(line).name;
  out += '=';
  AppendEncodedValue(out, value);
}

std::string EntryLine(std::string_view line, std::string_view value) {
  std::string out;
  AppendEntryLine(out, line, value);
  return out;
}

// The lines of a file while changes are made to it: each section block with
// its lines and an index of its keys, so that a batch of many changes (an
// apply writing 10,000 route keys) costs about one look per change rather
// than a walk of the file each. A block's index is made when a change first
// looks into it: the sections no change touches cost no index. Deleted lines
// are marked, not erased, so the indices stay valid; a new key goes after the
// last live entry of its section, where only comments and blank lines follow.
class EditableIni {
 public:
  explicit EditableIni(std::vector<std::string> lines) {
    for (std::string& line : lines) {
      const LineInfo info = ClassifyLine(line);
      if (info.kind == LineKind::Section) {
        blocks_.emplace_back();
        sections_[Lower(info.name)].push_back(blocks_.size() - 1);
      }
      Block& block = blocks_.back();
      // The preamble's entries belong to no section; a line without a key name is no entry's.
      if (info.kind == LineKind::Entry && blocks_.size() > 1 && !info.name.empty())
        block.lastEntry = block.lines.size();
      block.lines.push_back(std::move(line));
      block.kinds.push_back(info.kind);
      block.dead.push_back(false);
    }
  }

  // Section and key are trimmed and valid; key nullptr deletes the section,
  // value nullptr the key.
  void Apply(std::string_view section, const char* key, const char* value) {
    auto found = sections_.find(Lower(section));
    if (key == nullptr) {
      if (found == sections_.end()) return;
      for (size_t b : found->second) blocks_[b].deleted = true;
      sections_.erase(found);
      return;
    }
    const std::string keyName(Trim(key));
    const std::string lowerKey = Lower(keyName);
    if (value == nullptr) {
      if (found != sections_.end()) DeleteKey(blocks_[found->second.front()], lowerKey);
      return;
    }
    const std::string encoded = EncodeValue(value);
    if (found == sections_.end()) {
      std::string* last = LastLiveLine();
      if (last != nullptr && !Trim(*last).empty()) AppendToLastBlock("");
      blocks_.emplace_back();
      blocks_.back().indexed = true;
      sections_[Lower(section)].push_back(blocks_.size() - 1);
      Append(blocks_.back(), "[" + std::string(section) + "]", LineKind::Section, {});
      Append(blocks_.back(), keyName + "=" + encoded, LineKind::Entry, lowerKey);
      return;
    }
    Block& block = Indexed(blocks_[found->second.front()]);
    auto at = block.keys.find(lowerKey);
    if (at != block.keys.end()) {
      std::string& line = block.lines[at->second.front()];
      line = std::string(ClassifyLine(line).name) + "=" + encoded;  // the key as the file spells it
      return;
    }
    const size_t insertAt = block.lastEntry + 1;
    block.lines.insert(block.lines.begin() + static_cast<ptrdiff_t>(insertAt), keyName + "=" + encoded);
    block.kinds.insert(block.kinds.begin() + static_cast<ptrdiff_t>(insertAt), LineKind::Entry);
    block.dead.insert(block.dead.begin() + static_cast<ptrdiff_t>(insertAt), false);
    block.keys[lowerKey].push_back(insertAt);
    block.lastEntry = insertAt;
  }

  // The live lines, each followed by eol.
  void AppendTo(std::string& out, std::string_view eol) const {
    for (const Block& block : blocks_) {
      if (block.deleted) continue;
      for (size_t i = 0; i < block.lines.size(); ++i) {
        if (block.dead[i]) continue;
        out += block.lines[i];
        out += eol;
      }
    }
  }

 private:
  // The lines before the first section form a block of their own, which no
  // change touches.
  struct Block {
    std::vector<std::string> lines;
    std::vector<LineKind> kinds;
    std::vector<bool> dead;
    std::unordered_map<std::string, std::vector<size_t>> keys;  // lower-case key -> its live entry lines, once indexed
    size_t lastEntry = 0;  // the last live entry; 0 (the header) when there is none
    bool indexed = false;
    bool deleted = false;
  };

  static Block& Indexed(Block& block) {
    if (block.indexed) return block;
    block.indexed = true;
    for (size_t i = 1; i < block.lines.size(); ++i) {
      if (block.kinds[i] != LineKind::Entry || block.dead[i]) continue;
      const std::string_view name = ClassifyLine(block.lines[i]).name;
      if (!name.empty()) block.keys[Lower(name)].push_back(i);
    }
    return block;
  }

  static std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }

  // lowerKey: the key of an entry line of a section, else empty. Into a
  // block that is indexed (or made new, so indexed while empty).
  static void Append(Block& block, std::string line, LineKind kind, const std::string& lowerKey) {
    const size_t index = block.lines.size();
    if (!lowerKey.empty()) {
      block.keys[lowerKey].push_back(index);
      block.lastEntry = index;
    }
    block.lines.push_back(std::move(line));
    block.kinds.push_back(kind);
    block.dead.push_back(false);
  }

  void DeleteKey(Block& block, const std::string& lowerKey) {
    Indexed(block);
    auto at = block.keys.find(lowerKey);
    if (at == block.keys.end()) return;
    for (size_t i : at->second) block.dead[i] = true;
    block.keys.erase(at);
    while (block.lastEntry > 0 && (block.dead[block.lastEntry] || block.kinds[block.lastEntry] != LineKind::Entry))
      --block.lastEntry;
  }

  std::string* LastLiveLine() {
    for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b) {
      if (b->deleted) continue;
      for (size_t i = b->lines.size(); i-- > 0;)
        if (!b->dead[i]) return &b->lines[i];
    }
    return nullptr;
  }

  void AppendToLastBlock(std::string line) {
    for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b) {
      if (!b->deleted) return Append(*b, std::move(line), LineKind::Blank, {});
    }
  }

  std::vector<Block> blocks_ = std::vector<Block>(1);  // the lines before any section first
  std::unordered_map<std::string, std::vector<size_t>> sections_;  // lower-case name -> its blocks, in order
};

}  // namespace

std::string IniGetString(std::string_view file, const char* section, const char* key, const char* def) {
  if (section == nullptr || key == nullptr) return def ? def : "";
  std::string_view sectionName = Trim(section), keyName = Trim(key);
  return WithParsed(file, [&](const Parsed& parsed) {
    if (const Section* s = parsed.Find(sectionName)) {
      auto it = s->first.find(keyName);
      if (it != s->first.end()) return s->entries[it->second].second;
    }
    return std::string(def ? def : "");
  });
}

void ResetIniCache() { Cache().Clear(); }

}  // namespace dorvane

using dorvane::CopyOut;

IniReadBatch::IniReadBatch() : IniReadBatch(std::chrono::milliseconds(0)) {}

IniReadBatch::IniReadBatch(std::chrono::milliseconds recheck) {
  dorvane::ReadBatch& batch = dorvane::t_batch;
  if (batch.depth++ == 0) {
    batch.files.clear();
    batch.recheckNs = recheck.count() > 0 ? static_cast<int64_t>(recheck.count()) * 1'000'000 : 0;
  }
}

IniReadBatch::~IniReadBatch() {
  dorvane::ReadBatch& batch = dorvane::t_batch;
  if (--batch.depth == 0) {
    batch.files.clear();  // lets go of old versions at once
    batch.recheckNs = 0;
  }
}

int IniGetProfileString(const char* file, const char* section, const char* key, const char* def, char* out,
                        size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::string_view fallback = def ? def : "";
  if (file == nullptr || *file == '\0') return CopyOut(fallback, out, size);
  if (section == nullptr) return dorvane::ListOut(IniGetSectionNames(file), out, size);
  if (key == nullptr) {
    std::vector<std::string> keys;
    for (auto& entry : IniGetSection(file, section)) keys.push_back(std::move(entry.first));
    return dorvane::ListOut(keys, out, size);
  }
  std::string_view sectionName = dorvane::Trim(section), keyName = dorvane::Trim(key);
  return dorvane::WithParsed(file, [&](const dorvane::Parsed& parsed) {
    if (const dorvane::Section* s = parsed.Find(sectionName)) {
      auto it = s->first.find(keyName);
      if (it != s->first.end()) return CopyOut(s->entries[it->second].second, out, size);
    }
    return CopyOut(fallback, out, size);
  });
}

std::string IniGetString(const char* file, const char* section, const char* key, const char* def) {
  if (file == nullptr || *file == '\0') return def ? def : "";
  return dorvane::IniGetString(file, section, key, def);
}

std::vector<std::pair<std::string, std::string>> IniGetSection(const char* file, const char* section) {
  if (file == nullptr || *file == '\0' || section == nullptr) return {};
  std::string_view sectionName = dorvane::Trim(section);
  return dorvane::WithParsed(file, [&](const dorvane::Parsed& parsed) {
    const dorvane::Section* s = parsed.Find(sectionName);
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
  });
}

std::vector<std::string> IniGetSectionNames(const char* file) {
  if (file == nullptr || *file == '\0') return {};
  return dorvane::WithParsed(file, [](const dorvane::Parsed& parsed) {
    std::vector<std::string> names;
    for (const auto& s : parsed.sections) names.push_back(s.name);
    return names;
  });
}

namespace dorvane {
namespace {

// Names and values that would not read back as written, or would break the
// file into other lines, are refused.
bool KeyNameAllowed(std::string_view key) {
  const std::string_view keyName = Trim(key);
  return !keyName.empty() && !HasLineBreak(keyName) && keyName.find('=') == std::string_view::npos &&
         keyName.front() != '[' && keyName.front() != ';';
}

bool ChangeAllowed(std::string_view section, const char* key, const char* value) {
  std::string_view sectionName = Trim(section);
  if (sectionName.empty() || HasLineBreak(sectionName) || sectionName.find(']') != std::string_view::npos) return false;
  if (key != nullptr && !KeyNameAllowed(key)) return false;
  return value == nullptr || !HasLineBreak(value);
}

// Reads the file for a rewrite; a missing file is empty (exists false).
bool ReadForRewrite(const std::string& path, std::string* text, mode_t* mode, bool* exists) {
  *exists = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;  // a link (ELOOP) is refused, not rewritten
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadWholeFd(fd, st.st_size, text);
  ::close(fd);
  if (ok) *mode = st.st_mode & 07777;
  *exists = ok;
  return ok;
}

// Puts the new content in place, with the file's mode, published for the
// group flush (its ticket in published); readers of this process see it at
// once. A file that was missing is linked in, one step where a replace takes
// two; should one have appeared meanwhile (a writer that does not lock), it
// is replaced, as any rewrite does. A file only guessed missing is never
// replaced: false with EEXIST when the name is taken. Never waits for a sync:
// the caller may hold the order of writes.
bool PutInPlace(const std::string& path, const std::string& content, mode_t mode, bool missing, bool guessed,
                WriteLock& lock, FlushTicket* published) {
  FileDraft* first = missing ? lock.FirstVersion() : nullptr;
  FileDraft draft;
  bool ok;
  if (first != nullptr && first->Write(content) && first->LinkAs(path)) {
    ok = true;
    *published = first->ticket();
  } else if (guessed && errno == EEXIST) {
    ok = false;
    *published = kNothingToFlush;
  } else {
    ok = draft.Open(path, static_cast<int>(mode)) && draft.Write(content) &&
         ((missing && draft.LinkAs(path)) || (!guessed && !draft.published() && draft.ReplaceAs(path)));
    *published = ok ? draft.ticket() : kNothingToFlush;
  }
  const int failure = errno;
  Cache().Forget(path);
  errno = failure;
  return ok;
}

// Whether the text stands as ChangedText writes it: every line ended, each
// as the first line ends. Then a change of one line's text leaves the rest
// as a whole rewrite would.
bool InWrittenForm(std::string_view text) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  if (text.empty()) return true;
  if (text.back() != '\n') return false;
  const size_t first = text.find('\n');
  const bool crlf = first > 0 && text[first - 1] == '\r';
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1)
    if ((nl > 0 && text[nl - 1] == '\r') != crlf) return false;
  return true;
}

// The text with the changes applyAll makes to its lines, in the file's own
// line ends (and BOM).
template <typename Apply>
std::string ChangedText(const std::string& text, Apply applyAll) {
  bool bom = false, crlf = false;
  std::vector<std::string> raw;
  for (std::string_view line : SplitLines(text, &bom, &crlf)) raw.emplace_back(line);
  EditableIni ini(std::move(raw));
  applyAll(ini);
  std::string content = bom ? std::string(kBom) : std::string();
  content.reserve(content.size() + text.size() + 256);
  ini.AppendTo(content, crlf ? "\r\n" : "\n");
  return content;
}

void ApplyChanges(EditableIni& ini, const std::vector<IniChange>& changes) {
  for (const IniChange& c : changes)
    ini.Apply(Trim(c.section), c.key ? c.key->c_str() : nullptr, c.value ? c.value->c_str() : nullptr);
}

// Appends the sections in the layout of IniAppendSections, with the line
// ends of the file's first line, so that later rewrites keep every line.
void AppendSectionsTo(std::string& text, const std::vector<IniSectionLines>& sections) {
  const size_t firstEnd = text.find('\n');
  const bool lf = firstEnd != std::string::npos && (firstEnd == 0 || text[firstEnd - 1] != '\r');
  const char* eol = lf ? "\n" : "\r\n";
  text += eol;
  for (const IniSectionLines& section : sections) {
    if (section.lines.empty()) continue;
    text += "[" + section.name + "]" + eol;
    for (const auto& [key, value] : section.lines) text += key + "=" + EncodeValue(value) + eol;
    text += eol;
  }
}

// ---- Deferred rewrites ----
// Writes given a flush ticket may wait in memory until their writer waits
// on a ticket (or a read or another write of the same file here), so that
// the changes a message's file gets before its writer waits cost one
// rewrite. The lock is taken, and the file read and replaced, when they are
// made; a failure then fails their tickets. Sections appended to a file
// whose changes wait already wait with them, so that a new message's status
// file is written once, whole.
struct DeferredChange {
  FlushTicket ticket = kNothingToFlush;
  std::vector<IniChange> changes;
  bool append = false;  // sections appended instead of changes
  std::vector<IniSectionLines> sections;
};
struct DeferredFile {
  uint64_t round = 0;  // the sync round of the file's first waiting change
  std::vector<DeferredChange> changes;
};

std::mutex g_deferredLock;  // guards g_deferred, g_writing and g_round
std::unordered_map<std::string, DeferredFile> g_deferred;
// Files whose taken changes are being rewritten, with the number of rewrites.
std::unordered_map<std::string, int> g_writing;
uint64_t g_round = 0;  // syncs begun in this process
// Per group of paths, the files of the group in g_deferred or g_writing:
// a read of a file whose group has none takes no lock at all.
std::atomic<int> g_busy[1024];
std::atomic<int>& BusyOf(std::string_view path) {
  return g_busy[std::hash<std::string_view>{}(path) % std::size(g_busy)];
}
// The files this thread deferred changes to and has not yet written out.
thread_local std::vector<std::string> t_deferredFiles;

// Held from taking a file's changes until its rewrite is in place, so that
// changes reach each file in the order they were made. One per group of
// paths: rewrites of different files run side by side, and no thread ever
// holds two.
std::mutex& FileOrderLock(const std::string& path) {
  static std::mutex locks[1024];
  return locks[std::hash<std::string>{}(path) % std::size(locks)];
}

std::vector<DeferredChange> TakeDeferred(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_deferredLock);
  auto found = g_deferred.find(path);
  if (found == g_deferred.end()) return {};
  std::vector<DeferredChange> taken = std::move(found->second.changes);
  if (++g_writing[path] == 1) ++BusyOf(path);  // before the decrement: the group never looks idle
  g_deferred.erase(found);
  --BusyOf(path);
  return taken;
}

// The taken changes of the file are in place, or failed.
void TakenWritten(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_deferredLock);
  auto found = g_writing.find(path);
  if (found != g_writing.end() && --found->second == 0) {
    g_writing.erase(found);
    --BusyOf(path);
  }
}

// Whether a change of the file is deferred or being written: only then need
// a read of it wait for the file's order lock, which the rewrites of other
// files of its group hold for a while.
bool DeferredOrWriting(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_deferredLock);
  return g_deferred.count(path) != 0 || g_writing.count(path) != 0;
}

// The text with the deferred changes made on their lines alone, when every
// change gives a new value to a key that the first section of its name
// holds and the text stands in written form: then the other lines are as
// ChangedText would write them, and a status file's marks cost a walk of
// the text up to their last key instead of an index of every line. Nothing
// when a change would add or delete a line.
std::optional<std::string> ChangedInPlace(const std::string& text, std::span<const DeferredChange> deferred) {
  if (!InWrittenForm(text)) return std::nullopt;
  struct Wanted {
    std::string_view name;
    int state = 0;  // 0: not reached, 1: in its first block, 2: past it
  };
  struct Set {
    size_t section;  // in wanted
    std::string_view key, value;
    std::string_view line;  // the key's line, once found
  };
  std::vector<Wanted> wanted;
  std::vector<Set> sets;
  for (const DeferredChange& d : deferred)
    for (const IniChange& c : d.changes) {
      if (!c.key || !c.value) return std::nullopt;
      const std::string_view section = Trim(c.section);
      size_t at = 0;
      while (at < wanted.size() && !EqualNoCase(wanted[at].name, section)) ++at;
      if (at == wanted.size()) wanted.push_back(Wanted{section, 0});
      // As ApplyChanges hands them on: key and value end at a NUL.
      sets.push_back(Set{at, Trim(c.key->c_str()), c.value->c_str(), {}});
    }
  size_t open = 0, unfound = sets.size();
  const std::string_view body = std::string_view(text).substr(text.starts_with(kBom) ? kBom.size() : 0);
  ForEachLine(body, [&](std::string_view raw) {
    const size_t lead = raw.find_first_not_of(" \t");
    if (lead != std::string_view::npos && raw[lead] == '[') {
      const std::string_view name = ClassifyLine(raw).name;
      open = 0;
      for (Wanted& w : wanted) {
        w.state = w.state == 0 ? (EqualNoCase(name, w.name) ? 1 : 0) : 2;
        open += w.state == 1;
      }
      return true;
    }
    if (open == 0) return true;
    const LineInfo info = ClassifyLine(raw);
    if (info.kind != LineKind::Entry) return true;
    for (Set& s : sets)
      if (s.line.data() == nullptr && wanted[s.section].state == 1 && EqualNoCase(info.name, s.key)) {
        s.line = raw;
        --unfound;
      }
    return unfound > 0;  // the lines after the last key change nothing
  });
  if (unfound > 0) return std::nullopt;
  // Per line the last value given, in the order of the lines.
  std::vector<const Set*> lines;
  for (const Set& s : sets) {
    auto same = std::find_if(lines.begin(), lines.end(), [&](const Set* l) { return l->line.data() == s.line.data(); });
    if (same != lines.end()) *same = &s;
    else lines.push_back(&s);
  }
  std::sort(lines.begin(), lines.end(), [](const Set* a, const Set* b) { return a->line.data() < b->line.data(); });
  std::string out;
  out.reserve(text.size() + 256);
  const char* at = text.data();
  for (const Set* s : lines) {
    out.append(at, static_cast<size_t>(s->line.data() - at));
    AppendEntryLine(out, s->line, s->value);
    at = s->line.data() + s->line.size();
  }
  out.append(at, static_cast<size_t>(text.data() + text.size() - at));
  return out;
}

// What ChangedText makes of an empty text given only new values, without
// its index: each section once, in the order first named, its keys in the
// order first named with their last values, a blank line between sections.
// A status file's first version is made so. Nothing when a change deletes.
std::optional<std::string> FreshText(std::span<const DeferredChange> deferred) {
  struct Entry {
    std::string_view key, value;
  };
  struct Block {
    std::string_view name;
    std::vector<Entry> entries;
  };
  std::vector<Block> blocks;
  for (const DeferredChange& d : deferred)
    for (const IniChange& c : d.changes) {
      if (!c.key || !c.value) return std::nullopt;
      const std::string_view section = Trim(c.section), key = Trim(c.key->c_str());
      auto block = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return EqualNoCase(b.name, section); });
      if (block == blocks.end()) block = blocks.insert(blocks.end(), Block{section, {}});
      auto entry = std::find_if(block->entries.begin(), block->entries.end(),
                                [&](const Entry& e) { return EqualNoCase(e.key, key); });
      if (entry == block->entries.end()) block->entries.push_back(Entry{key, c.value->c_str()});
      else entry->value = c.value->c_str();
    }
  std::string out;
  for (const Block& block : blocks) {
    if (!out.empty()) out += '\n';
    out += '[';
    out += block.name;
    out += "]\n";
    for (const Entry& entry : block.entries) {
      out += entry.key;
      out += '=';
      AppendEncodedValue(out, entry.value);
      out += '\n';
    }
  }
  return out;
}

// The deferred changes made to the text in their order: each run of key
// changes in one pass, appended sections after what came before them.
void ApplyDeferred(std::string& text, std::span<const DeferredChange> deferred) {
  while (!deferred.empty()) {
    if (deferred.front().append) {
      AppendSectionsTo(text, deferred.front().sections);
      deferred = deferred.subspan(1);
      continue;
    }
    size_t run = 1;
    while (run < deferred.size() && !deferred[run].append) ++run;
    const std::span<const DeferredChange> changes = deferred.first(run);
    std::optional<std::string> quick = text.empty() ? FreshText(changes) : ChangedInPlace(text, changes);
    text = quick ? std::move(*quick) : ChangedText(text, [&](EditableIni& ini) {
      for (const DeferredChange& c : changes) ApplyChanges(ini, c.changes);
    });
    deferred = deferred.subspan(run);
  }
}

std::vector<FlushTicket> TicketsOf(const std::vector<DeferredChange>& changes) {
  std::vector<FlushTicket> tickets;
  for (const DeferredChange& c : changes) tickets.push_back(c.ticket);
  return tickets;
}

// Rewrites the file under its lock: the deferred changes first, then what
// more(text, exists) makes of it (false: nothing more, and without deferred
// changes nothing is written). The new file is published for the group
// flush, its ticket in published; the deferred tickets are settled. Never
// waits for a sync; the caller holds the file's FileOrderLock. A file written for the group flush (ticketed, or with
// deferred changes: message files, not settings) may be made in its lock
// file's inode.
template <typename More>
bool RewriteWith(const std::string& path, std::vector<DeferredChange> deferred, More more, bool ticketed,
                 FlushTicket* published) {
  *published = kNothingToFlush;
  bool ok = false;
  {
    WriteLock lock(path, ticketed || !deferred.empty());
    // A lock file made just now tells of a new file: it is written without a
    // look for the file, which is read only when its name turns out taken
    // (or when more will not write a file that is not there).
    bool guess = lock.FirstVersion() != nullptr;
    while (lock.Locked()) {
      std::string text;
      mode_t mode = 0644;
      bool exists = false;
      if (!guess && !ReadForRewrite(path, &text, &mode, &exists)) break;
      const bool missing = !exists;
      if (!deferred.empty()) {
        ApplyDeferred(text, deferred);
        exists = true;
      }
      const bool wanted = more(text, exists);
      if (!wanted && guess) {
        guess = false;
        continue;
      }
      // A refused change (a test and set) still writes the changes deferred
      // for the file: they are other writers', not its to drop.
      if (!wanted && deferred.empty()) break;
      ok = PutInPlace(path, text, mode, missing, guess, lock, published);
      if (ok || !guess || errno != EEXIST) break;
      guess = false;
      lock.SpendFirstVersion();
    }
  }
  if (!deferred.empty()) {
    DeferredDone(TicketsOf(deferred), ok);
    TakenWritten(path);
  }
  return ok;
}

// The write's result: its ticket handed to the caller, or, without a place
// for it, waited for here (outside every lock of the writer).
bool Finish(bool ok, FlushTicket published, uint64_t* flushTicket) {
  if (flushTicket) {
    *flushTicket = ok ? published : kNothingToFlush;
    return ok;
  }
  return ok && WaitForFlush(published);
}

// Writes out every deferred change of the file (nothing when none waits).
void WriteOutDeferred(std::string_view path) {
  if (BusyOf(path).load(std::memory_order_acquire) == 0) return;
  const std::string file(path);
  if (!DeferredOrWriting(file)) return;
  std::lock_guard<std::mutex> order(FileOrderLock(file));
  std::vector<DeferredChange> taken = TakeDeferred(file);
  if (taken.empty()) return;
  FlushTicket published = kNothingToFlush;
  (void)RewriteWith(file, std::move(taken), [](std::string&, bool) { return true; }, true, &published);
}

// On a waiting thread: its own files, and the file of the ticket when
// another thread deferred it.
void WriteOutForWaiter(FlushTicket ticket) {
  std::vector<std::string> mine = std::move(t_deferredFiles);
  t_deferredFiles.clear();
  for (const std::string& path : mine) WriteOutDeferred(path);
  std::string other;
  {
    std::lock_guard<std::mutex> hold(g_deferredLock);
    for (const auto& [path, file] : g_deferred)
      for (const DeferredChange& c : file.changes)
        if (c.ticket == ticket) other = path;
  }
  if (!other.empty()) WriteOutDeferred(other);
}

// Before each sync: changes that have waited through a whole sync, whose
// writer has not come to wait for them, are written out, so that none stays
// in memory for long.
void WriteOutStaleDeferred() {
  std::vector<std::string> stale;
  {
    std::lock_guard<std::mutex> hold(g_deferredLock);
    ++g_round;
    for (const auto& [path, file] : g_deferred)
      if (file.round + 2 <= g_round) stale.push_back(path);
  }
  for (const std::string& path : stale) WriteOutDeferred(path);
}

// Keeps the changes for the next write-out; their ticket in flushTicket.
void Defer(const std::string& path, std::vector<IniChange> changes, uint64_t* flushTicket) {
  static const bool added = [] {
    SetDeferredWriter(&WriteOutForWaiter);
    AddFlushPreparer(&WriteOutStaleDeferred);
    return true;
  }();
  (void)added;
  // Taken before the deferred changes' lock, so that the flush's lock is never
  // waited for while holding it; nobody else knows the ticket until it is returned.
  const FlushTicket ticket = TakeDeferredTicket();
  {
    std::lock_guard<std::mutex> hold(g_deferredLock);
    auto [entry, made] = g_deferred.try_emplace(path);
    if (made) {
      entry->second.round = g_round;
      ++BusyOf(path);
    }
    entry->second.changes.push_back(DeferredChange{ticket, std::move(changes), false, {}});
    *flushTicket = ticket;
  }
  if (std::find(t_deferredFiles.begin(), t_deferredFiles.end(), path) == t_deferredFiles.end())
    t_deferredFiles.push_back(path);
}

// Whether changes of the file wait in memory: its folder was there when the
// first of them was kept.
bool HasDeferred(const std::string& path) {
  if (BusyOf(path).load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> hold(g_deferredLock);
  return g_deferred.count(path) != 0;
}

// Keeps sections to append for the next write-out when changes of the file
// wait already: those make the file, so the append finds it, as it would
// now. False, with nothing kept, when none waits (or they were written out
// meanwhile): the caller appends at once, to the file on disk.
bool DeferAppend(const std::string& path, const std::vector<IniSectionLines>& sections, uint64_t* flushTicket) {
  if (!HasDeferred(path)) return false;
  const FlushTicket ticket = TakeDeferredTicket();  // outside the lock, as Defer takes it
  {
    std::lock_guard<std::mutex> hold(g_deferredLock);
    auto entry = g_deferred.find(path);
    if (entry != g_deferred.end()) {
      DeferredChange append{ticket, {}, true, sections};
      entry->second.changes.push_back(std::move(append));
      *flushTicket = ticket;
    }
  }
  if (*flushTicket != ticket) {
    DeferredDone({ticket}, true);  // holds no change: settled, never waited on
    return false;
  }
  // Its writer's wait writes it out, whoever kept the changes before it.
  if (std::find(t_deferredFiles.begin(), t_deferredFiles.end(), path) == t_deferredFiles.end())
    t_deferredFiles.push_back(path);
  return true;
}

bool FolderExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  struct stat st;
  return ::stat(path.substr(0, slash + 1).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Rewrites the file under its lock with the changes applyAll makes to its
// lines, after any deferred ones; false when it could not be read or replaced.
template <typename Apply>
bool RewriteFile(const std::string& path, Apply applyAll, uint64_t* flushTicket = nullptr) {
  FlushTicket published = kNothingToFlush;
  bool ok;
  {
    std::lock_guard<std::mutex> order(FileOrderLock(path));
    ok = RewriteWith(path, TakeDeferred(path), [&](std::string& text, bool) {
      text = ChangedText(text, applyAll);
      return true;
    }, flushTicket != nullptr, &published);
  }
  return Finish(ok, published, flushTicket);
}

}  // namespace
}  // namespace dorvane

int IniWriteProfileString(const char* file, const char* section, const char* key, const char* value) {
  using namespace dorvane;
  if (file == nullptr || *file == '\0') return 0;
  if (section == nullptr) return key == nullptr && value == nullptr;  // "flush": nothing is buffered
  if (!ChangeAllowed(section, key, value)) return 0;
  const std::string_view sectionName = Trim(section);
  return RewriteFile(file, [&](EditableIni& ini) { ini.Apply(sectionName, key, value); }) ? 1 : 0;
}

int IniWriteProfileStrings(const char* file, const std::vector<IniChange>& changes, std::vector<int>* results,
                           uint64_t* flushTicket) {
  using namespace dorvane;
  std::vector<int> done(changes.size(), 0);
  bool rewritten = changes.empty();
  if (file != nullptr && *file != '\0' && !changes.empty()) {
    for (size_t i = 0; i < changes.size(); ++i) {
      const IniChange& c = changes[i];
      done[i] = ChangeAllowed(c.section, c.key ? c.key->c_str() : nullptr, c.value ? c.value->c_str() : nullptr) &&
                (c.key || !c.value);  // a section is deleted, never given a value
    }
    std::vector<IniChange> allowed;
    allowed.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i)
      if (done[i]) allowed.push_back(changes[i]);
    const std::string path = file;
    if (allowed.empty()) {
      rewritten = false;
    } else if (flushTicket != nullptr && (HasDeferred(path) || FolderExists(path))) {
      // The caller waits on the ticket before it tells anyone: the rewrite can wait for that.
      Defer(path, std::move(allowed), flushTicket);
      rewritten = true;
    } else {
      rewritten = RewriteFile(path, [&](EditableIni& ini) { ApplyChanges(ini, allowed); }, flushTicket);
    }
    if (!rewritten) std::fill(done.begin(), done.end(), 0);
  }
  const bool all = rewritten && std::find(done.begin(), done.end(), 0) == done.end();
  if (results) *results = std::move(done);
  return all ? 1 : 0;
}

int IniTestAndSet(const char* file, const char* section, const char* key, const char* value,
                  const std::function<bool(const std::optional<std::string>&)>& decide, uint64_t* flushTicket,
                  IniHeldSection* held) {
  using namespace dorvane;
  if (flushTicket) *flushTicket = kNothingToFlush;
  if (held) {
    held->entries.clear();
    held->read = false;
  }
  if (file == nullptr || *file == '\0' || section == nullptr || key == nullptr || value == nullptr ||
      !ChangeAllowed(section, key, value)) {
    errno = EINVAL;
    return 0;
  }
  const std::string path = file;
  const std::string_view sectionName = Trim(section), keyName = Trim(key);
  FlushTicket published = kNothingToFlush;
  bool missing = false, refused = false;
  bool ok;
  {
    // Never deferred: the decision is only sound while the file holds it.
    std::lock_guard<std::mutex> order(FileOrderLock(path));
    ok = RewriteWith(path, TakeDeferred(path), [&](std::string& text, bool exists) {
      missing = !exists;
      if (missing) return false;
      std::optional<std::string> current;
      std::string_view line;
      if (held) held->entries.clear();  // a second look (a guessed-new file that was there) starts afresh
      LookUp(text, sectionName, keyName, &current, &line, held ? Trim(held->section) : std::string_view(),
             held ? &held->entries : nullptr);
      if (held) held->read = true;
      refused = !decide(current);
      if (refused) return false;
      if (current && InWrittenForm(text)) {
        // Only the key's line changes, as the whole rewrite would change it.
        text.replace(static_cast<size_t>(line.data() - text.data()), line.size(), EntryLine(line, value));
      } else {
        text = ChangedText(text, [&](EditableIni& ini) { ini.Apply(sectionName, key, value); });
      }
      return true;
    }, flushTicket != nullptr, &published);
  }
  if (missing || refused) {
    errno = missing ? ENOENT : 0;
    return 0;
  }
  return Finish(ok, published, flushTicket) ? 1 : 0;
}

std::string IniHeldSection::Get(std::string_view key) const {
  const std::string_view name = dorvane::Trim(key);
  for (const auto& [k, v] : entries)
    if (dorvane::EqualNoCase(k, name)) return v;
  return {};
}

// KeyNameAllowed on a key without control characters or blanks around it, in one pass.
bool IniKeyAllowed(std::string_view key) {
  if (key.empty() || key.front() == '[' || key.front() == ';' || key.front() == ' ' || key.back() == ' ') return false;
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7F || c == '=') return false;
  return true;
}

int IniAppendSections(const char* file, const std::vector<IniSectionLines>& sections, uint64_t* flushTicket) {
  using namespace dorvane;
  if (flushTicket) *flushTicket = kNothingToFlush;
  if (file == nullptr || *file == '\0') return 0;
  for (const IniSectionLines& section : sections) {
    if (!ChangeAllowed(section.name, nullptr, nullptr)) return 0;
    for (const auto& [key, value] : section.lines)
      if (!IniKeyAllowed(key) || HasLineBreak(value)) return 0;  // the section is checked above
  }
  const std::string path = file;
  if (flushTicket != nullptr && DeferAppend(path, sections, flushTicket)) return 1;
  // The changes deferred for the file go into the same rewrite.
  FlushTicket published = kNothingToFlush;
  bool missing = false;
  bool ok;
  {
    std::lock_guard<std::mutex> order(FileOrderLock(path));
    ok = RewriteWith(path, TakeDeferred(path), [&](std::string& text, bool exists) {
      missing = !exists;
      if (!missing) AppendSectionsTo(text, sections);
      return !missing;
    }, flushTicket != nullptr, &published);
  }
  if (missing) {
    errno = ENOENT;
    return 0;
  }
  return Finish(ok, published, flushTicket) ? 1 : 0;
}
