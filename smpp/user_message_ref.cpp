// UMSGREF.DAT counters. The sequence-counter lock keeps two threads of the
// process apart; an flock keeps two programs (gateway, configuration
// program) apart.
#include "smpp/user_message_ref.h"

#include "shared/queue/queue_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "platform/file_lock.h"
#include "smpp/sequence.h"

namespace corvale {
namespace {

void TrimTrailing(std::string& s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.pop_back();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The other program holds the file for one read and one write; one that
// hangs while holding it must not stall every submission of this one.
constexpr int kLockWaitMs = 2000;


}  // namespace

std::string UserMessageReferenceConnection(std::string_view section) {
  std::string name(section.substr(0, 249));
  TrimTrailing(name);
  size_t hash = name.find('#');
  if (hash != std::string::npos) {
    size_t end = hash + 1;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end > hash + 1 && end < name.size() && name[end] == ':') name.erase(hash, end - hash);
  }
  TrimTrailing(name);
  for (char& c : name) {
    if (c == '*' || c == '?' || c == ':' || c == '/' || c == '\\' || c == '"' || c == '\'') c = '_';
  }
  return name;
}

uint16_t NextUserMessageReference(std::string_view section) {
  std::string connection = UserMessageReferenceConnection(section);
  if (connection.empty() || connection == "." || connection == "..") return 0;
  std::lock_guard<std::mutex> guard(SequenceCounterLock());
  std::string folder = GetPrivateDataDirectory() + kSmppDataFolder;
  ::mkdir(folder.c_str(), 0777);
  folder += connection + "/";
  ::mkdir(folder.c_str(), 0777);
  Fd fd(::open((folder + "UMSGREF.DAT").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return 0;
  if (!LockWithin(fd.get(), LOCK_EX, Deadline::After(std::chrono::milliseconds(kLockWaitMs)))) return 0;
  uint8_t stored[2] = {0, 0};
  ssize_t got = ::pread(fd.get(), stored, 2, 0);
  uint16_t value = got == 2 ? static_cast<uint16_t>((stored[0] | (stored[1] << 8)) + 1) : 0;
  uint8_t out[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  if (::pwrite(fd.get(), out, 2, 0) != 2) return 0;
  return value;
}

}  // namespace corvale
