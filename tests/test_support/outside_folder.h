// A folder outside every data folder, with read-only decoy files and
// sub-folders, watched with inotify: tests plant links to it in the queues
// and then check that nothing opened, read, changed or removed anything in
// it. Used by the platform and gateway tests of link-proof file handling.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support/temp_folder.h"

namespace test_support {

class OutsideFolder {
 public:
  OutsideFolder() {
    path_ = MakeTempFolder("outside");
  }
  ~OutsideFolder() {
    if (watch_ >= 0) ::close(watch_);
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  // A read-only decoy file (relative name, folders made as needed).
  std::string Decoy(const std::string& name, const std::string& content) {
    std::string full = path_ + name;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    ::chmod(full.c_str(), 0444);
    decoys_[full] = content;
    return full;
  }

  // From now on every open, read, change or removal in the folder and its
  // sub-folders is recorded, and the decoys' times are the reference.
  void Watch() {
    // An access time long past: any later read moves it, whatever the mount's atime rule.
    for (auto& [file, content] : decoys_) {
      struct timespec times[2] = {{946684800, 0}, {0, UTIME_OMIT}};
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    if (watch_ >= 0) ::close(watch_);
    names_.clear();
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const uint32_t mask = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                          IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    std::vector<std::string> folders{path_.substr(0, path_.size() - 1)};
    for (auto& e : std::filesystem::recursive_directory_iterator(path_))
      if (e.is_directory() && !e.is_symlink()) folders.push_back(e.path().string());
    for (const std::string& f : folders) names_[::inotify_add_watch(watch_, f.c_str(), mask)] = f;
    times_.clear();
    for (auto& [file, content] : decoys_) {
      struct stat st {};
      ::stat(file.c_str(), &st);
      times_[file] = st;
    }
  }

  // What happened in the folder since Watch, one text an event.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    if (watch_ < 0) return out;
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
      ssize_t n = ::read(watch_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        std::ostringstream text;
        text << names_[e->wd] << "/" << (e->len ? e->name : "") << " mask 0x" << std::hex << e->mask;
        if (!(e->mask & IN_IGNORED)) out.push_back(text.str());
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return out;
  }

  // Everything that touched the folder since Watch (events, then decoys not
  // as they were); empty when nothing did. Watches afresh afterwards, so its
  // own reading of the decoys is not counted by the next call.
  std::vector<std::string> Touched() {
    std::vector<std::string> out = Events();
    for (std::string& c : Changed()) out.push_back(std::move(c));
    Watch();
    return out;
  }

 private:
  // Each decoy that is not as it was at Watch: bytes, or a time moved. It
  // reads the decoys, so it comes after Events.
  std::vector<std::string> Changed() const {
    std::vector<std::string> out;
    for (auto& [file, content] : decoys_) {
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.push_back(file + ": gone or replaced");
        continue;
      }
      const struct stat& was = times_.at(file);
      auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
      if (!same(st.st_atim, was.st_atim)) out.push_back(file + ": read (access time moved)");
      if (!same(st.st_mtim, was.st_mtim) || !same(st.st_ctim, was.st_ctim)) out.push_back(file + ": changed");
      std::ifstream in(file, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      if (s.str() != content) out.push_back(file + ": content differs");
    }
    return out;
  }

  std::string path_;
  int watch_ = -1;
  std::map<int, std::string> names_;
  std::map<std::string, std::string> decoys_;
  std::map<std::string, struct stat> times_;
};

}  // namespace test_support
