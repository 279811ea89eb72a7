// Loading and keeping page templates and site files (see page_templates.h).
#include "shared/text/page_templates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "shared/frame/trace_log.h"
#include "shared/text/file_util.h"
#include "shared/text/site_files.h"
#include "shared/text/text_util.h"

namespace page {

namespace {

constexpr const char* kTag = "PageTemplate";
constexpr int kMostIncludeDepth = 8;
constexpr size_t kMostKept = 512;          // templates and texts kept at once
constexpr size_t kMostKeptBytes = 1u << 20;  // a larger text is read each time
constexpr std::string_view kIncludeStart = "<!@@Include ";
constexpr std::string_view kIncludeEnd = "@@>";

// What a kept result was made of: a file or folder as it was when read.
struct Dependency {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  static Dependency Of(std::string path) {
    struct stat st{};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    return Made(std::move(path), exists ? &st : nullptr);
  }
  // An open file: its identity now, and its real path for the later checks.
  static Dependency OfOpen(int fd) {
    struct stat st{};
    char real[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
    const bool known = ::fstat(fd, &st) == 0 && n > 0;
    return Made(known ? std::string(real, static_cast<size_t>(n)) : std::string(), known ? &st : nullptr);
  }
  static Dependency Made(std::string path, const struct stat* st) {
    Dependency d;
    d.path = std::move(path);
    if (st) {
      d.exists = true;
      d.device = st->st_dev;
      d.inode = st->st_ino;
      d.size = st->st_size;
      d.modified = st->st_mtim;
      d.changed = st->st_ctim;
    }
    return d;
  }
  bool Unchanged() const {
    if (path.empty()) return false;  // not known when read: read again
    const Dependency now = Of(path);
    return now.exists == exists && now.device == device && now.inode == inode && now.size == size &&
           now.modified.tv_sec == modified.tv_sec && now.modified.tv_nsec == modified.tv_nsec &&
           now.changed.tv_sec == changed.tv_sec && now.changed.tv_nsec == changed.tv_nsec;
  }
};

struct Loaded {
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const Template> parsed;
  std::vector<Dependency> made;
};

std::mutex g_keptMutex;  // guards g_kept
// Checked outside the lock: a page answers every request, and every
// answering thread waited while another looked at its files.
std::unordered_map<std::string, std::shared_ptr<const Loaded>> g_kept;

// A folder looked in for each include is one dependency, not one per include.
void AddDependency(std::vector<Dependency>& made, Dependency d) {
  for (const Dependency& m : made) {
    if (!d.path.empty() && m.path == d.path) return;
  }
  made.push_back(std::move(d));
}

enum class Found { kRead, kMissing, kUnreadable };

// The file's path and content from the first folder that holds it; the
// folders looked in are dependencies too (a file added to an earlier one
// shadows the later).
Found ReadFound(const std::vector<std::string>& folders, std::string_view subfolder, std::string_view name,
                size_t limit, std::string& text, std::vector<Dependency>& made) {
  const std::string relative = std::string(subfolder) + std::string(name);
  for (const std::string& folder : folders) {
    AddDependency(made, Dependency::Of(folder.empty() ? folder : folder.substr(0, folder.size() - 1)));
    UniqueFd fd = OpenSiteFile(folder, relative);
    if (!fd) continue;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > limit) return Found::kUnreadable;
    if (!ReadRestOfFile(fd.get(), text, limit)) return Found::kUnreadable;
    made.push_back(Dependency::OfOpen(fd.get()));
    return Found::kRead;
  }
  // The folders looked through, so that the miss is kept until a file
  // appears or a folder is renamed.
  for (const std::string& folder : folders) {
    for (const UniqueFd& dir : OpenFoldersNoCase(folder, relative)) AddDependency(made, Dependency::OfOpen(dir.get()));
  }
  return Found::kMissing;
}

void PutIncludes(const Source& source, std::string& text, int depth, std::vector<Dependency>& made) {
  for (size_t from = 0;;) {
    const size_t found = FindStringNoCase(std::string_view(text).substr(from), kIncludeStart);
    if (found == std::string_view::npos) return;
    const size_t start = from + found;
    const size_t nameAt = start + kIncludeStart.size();
    const size_t end = text.find(kIncludeEnd, nameAt);
    if (end == std::string::npos) return;
    std::string name = text.substr(nameAt, end - nameAt);
    TrimTrailingBlanks(name);
    std::string included;
    if (depth < kMostIncludeDepth) {
      const bool fromRoot = !name.empty() && name.front() == '/';
      const std::vector<std::string> folders = fromRoot ? std::vector<std::string>{source.root} : source.folders;
      if (ReadFound(folders, fromRoot ? std::string_view() : std::string_view(source.subfolder),
                    fromRoot ? std::string_view(name).substr(1) : std::string_view(name), source.limit, included,
                    made) == Found::kRead) {
        PutIncludes(source, included, depth + 1, made);
      } else {
        WriteDebugLogF(kTag, "Include not found: %s", name.c_str());
      }
    } else {
      WriteDebugLogF(kTag, "Includes nested too deep at %s", name.c_str());
    }
    // The marker's own line end ends the included text.
    if (included.ends_with("\n")) included.pop_back();
    if (included.ends_with("\r")) included.pop_back();
    text.replace(start, end + kIncludeEnd.size() - start, included);
    from = start + included.size();
  }
}

std::string KeyOf(const Source& source, std::string_view name, bool parsed) {
  std::string key;
  for (const std::string& folder : source.folders) key.append(folder).append("\n");
  key.append(source.subfolder).append("\n").append(source.root).append("\n").append(name).append("\n");
  key += std::to_string(source.rules.lineChars) + (source.rules.noCrlfMarkers ? "n" : "-") +
         (source.includes ? "i" : "-") + (parsed ? "p" : "t") + std::to_string(source.limit);
  return key;
}

bool StillValid(const std::vector<Dependency>& made) {
  for (const Dependency& d : made) {
    if (!d.Unchanged()) return false;
  }
  return true;
}

void Keep(const std::string& key, std::shared_ptr<const Loaded> loaded) {
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  if (g_kept.size() >= kMostKept) g_kept.clear();
  g_kept[key] = std::move(loaded);
}

// The kept result of the key while its files are as they were (null for a
// name found nowhere), else read afresh.
std::shared_ptr<const Loaded> Load(const Source& source, std::string_view name, bool parse) {
  const std::string key = KeyOf(source, name, parse);
  std::shared_ptr<const Loaded> kept;
  {
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    auto it = g_kept.find(key);
    if (it != g_kept.end()) kept = it->second;
  }
  if (kept) {
    // A few lstat calls; the result they judge is immutable.
    if (StillValid(kept->made)) return kept;
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    auto it = g_kept.find(key);
    if (it != g_kept.end() && it->second == kept) g_kept.erase(it);
  }
  auto loaded = std::make_shared<Loaded>();
  std::string text;
  const Found found = ReadFound(source.folders, source.subfolder, name, source.limit, text, loaded->made);
  if (found != Found::kRead) {
    // A page the site leaves to the built-in one is looked for once, not on every answer.
    if (found == Found::kMissing) Keep(key, std::make_shared<const Loaded>(Loaded{{}, {}, std::move(loaded->made)}));
    return nullptr;
  }
  if (source.includes) PutIncludes(source, text, 1, loaded->made);
  if (parse) {
    loaded->parsed = std::make_shared<const Template>(std::move(text), source.rules);
  } else {
    loaded->text = std::make_shared<const std::string>(std::move(text));
  }
  const size_t bytes = parse ? loaded->parsed->text().size() : loaded->text->size();
  if (bytes <= kMostKeptBytes) Keep(key, loaded);
  return loaded;
}

}  // namespace

std::shared_ptr<const Template> LoadTemplate(const Source& source, std::string_view name) {
  const std::shared_ptr<const Loaded> loaded = Load(source, name, true);
  return loaded ? loaded->parsed : nullptr;
}

std::shared_ptr<const std::string> LoadText(const Source& source, std::string_view name) {
  const std::shared_ptr<const Loaded> loaded = Load(source, name, false);
  return loaded ? loaded->text : nullptr;
}

void ForgetTemplatesForTests() {
  const std::lock_guard<std::mutex> lock(g_keptMutex);
  g_kept.clear();
}

}  // namespace page
