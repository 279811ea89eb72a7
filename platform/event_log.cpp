// The shared event-log file and its syslog mirror. See event_log.h.
#include "platform/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace {

// Read by every append and set by SetEventLogSyslog, possibly from other threads, hence atomic.
std::atomic<bool> g_syslog{true};

// Any type that is neither error nor warning is written as Information.
const char* TypeName(int type) {
  switch (type) {
    case kEventError: return "Error";
    case kEventWarning: return "Warning";
    default: return "Information";
  }
}

// The inverse of TypeName; a name it does not know reads back as Information.
int TypeFromName(const std::string& name) {
  if (name == "Error") return kEventError;
  if (name == "Warning") return kEventWarning;
  return kEventInformation;
}

// Holds an flock for the life of the object.
class FileLock {
 public:
  FileLock(int fd, int how) : fd_(fd) {
    while (::flock(fd_, how) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { ::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Fills out with exactly length bytes from offset, retrying on EINTR; a read that ends early (0
// returned) or fails makes it false.
bool PRead(int fd, std::string& out, off_t offset, size_t length) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The number of the last complete record, read from the end of the file, and
// where that record ends (a crashed writer may have left half a line after it).
struct Tail {
  uint64_t number = 0;
  off_t completeEnd = 0;
  off_t size = 0;
};

// Reads the file's end in chunks doubling from 4096 bytes until one holds the last newline and the
// start of its line. Example: a 10000-byte file whose last line is 5000 bytes finds the newline in
// 4096 bytes but not the line start, so 8192 are read. A file with no newline gives number 0 and
// completeEnd 0.
Tail ReadTail(int fd) {
  Tail t;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return t;
  t.size = st.st_size;
  std::string tail;
  for (off_t chunk = 4096;; chunk *= 2) {
    off_t take = chunk < t.size ? chunk : t.size;
    off_t base = t.size - take;
    if (!PRead(fd, tail, base, static_cast<size_t>(take))) return t;
    size_t end = tail.rfind('\n');  // end of the last complete line
    if (end == std::string::npos) {
      if (take == t.size) return t;
      continue;
    }
    size_t prev = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
    // With the whole file read, no earlier newline means the line starts at byte 0.
    if (prev == std::string::npos && take < t.size) continue;  // its start lies further back
    size_t start = prev == std::string::npos ? 0 : prev + 1;
    t.number = std::strtoull(tail.c_str() + start, nullptr, 10);
    t.completeEnd = base + static_cast<off_t>(end) + 1;
    return t;
  }
}

bool ParseLine(const std::string& line, EventRecord& rec) {
  // Four tabs are needed; the text is everything after the fourth, and a first field that is not
  // wholly a number, or is 0, rejects the line.
  size_t a = line.find('\t');
  if (a == std::string::npos) return false;
  size_t b = line.find('\t', a + 1);
  if (b == std::string::npos) return false;
  size_t c = line.find('\t', b + 1);
  if (c == std::string::npos) return false;
  size_t d = line.find('\t', c + 1);
  if (d == std::string::npos) return false;
  char* endp = nullptr;
  rec.number = std::strtoull(line.c_str(), &endp, 10);
  if (endp != line.c_str() + a || rec.number == 0) return false;
  rec.time = line.substr(a + 1, b - a - 1);
  rec.type = TypeFromName(line.substr(b + 1, c - b - 1));
  rec.source = line.substr(c + 1, d - c - 1);
  rec.text = UnescapeEventText(line.substr(d + 1));
  return true;
}

void MirrorToSyslog(int type, const std::string& text) {
  if (!g_syslog.load()) return;
  static std::once_flag once;
  // openlog runs once per process; LOG_NDELAY connects to syslog right away rather than at the
  // first message.
  std::call_once(once, [] { ::openlog(kEventLogSource, LOG_PID | LOG_NDELAY, LOG_DAEMON); });
  int priority = type == kEventError ? LOG_ERR : type == kEventWarning ? LOG_WARNING : LOG_INFO;
  ::syslog(priority, "%s", text.c_str());
}

}  // namespace

std::string EventLogPath(const std::string& directory) {
  std::string dir = directory.empty() ? "./" : directory;
  if (dir.back() != '/') dir += '/';
  return dir + "EVENTLOG.LOG";
}

std::string EscapeEventText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // The backslash itself is doubled, so that text holding a backslash followed by n is written
      // as three characters and reads back unchanged rather than as a line feed.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeEventText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An unknown escape keeps both characters, and a backslash at the very end is kept as it is.
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      switch (n) {
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += n;
      }
    } else {
      out += c;
    }
  }
  return out;
}

uint64_t EventLogAppend(const std::string& directory, int type, const std::string& text) {
  // The syslog mirror comes first, so an event reaches syslog even when the file cannot be opened
  // or written.
  MirrorToSyslog(type, text);
  UniqueFd fd(::open(EventLogPath(directory).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return 0;
  // The exclusive lock spans reading the last number and writing the new line, so two processes
  // never take the same number.
  FileLock lock(fd.get(), LOCK_EX);
  Tail tail = ReadTail(fd.get());
  // Half a line of a writer that died mid-write is dropped, not glued to ours.
  if (tail.completeEnd < tail.size && ::ftruncate(fd.get(), tail.completeEnd) != 0) return 0;
  // Example: a log ending in record 41 gets 42; an empty or cleared log, with tail number 0,
  // starts at 1.
  uint64_t number = tail.number + 1;
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&now, &tm);
  char head[96];
  std::snprintf(head, sizeof head, "%llu\t%04d-%02d-%02d %02d:%02d:%02d\t%s\t%s\t",
                static_cast<unsigned long long>(number), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, TypeName(type), kEventLogSource);
  if (!WriteAll(fd.get(), head + EscapeEventText(text) + "\n")) return 0;
  return number;
}

bool EventLogRead(const std::string& directory, uint64_t fromRecord, std::vector<EventRecord>& out) {
  out.clear();
  UniqueFd fd(::open(EventLogPath(directory).c_str(), O_RDONLY | O_CLOEXEC));
  // A missing log reads as empty and succeeds; any other open failure is false.
  if (!fd) return errno == ENOENT;
  FileLock lock(fd.get(), LOCK_SH);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  std::string all;
  if (st.st_size > 0 && !PRead(fd.get(), all, 0, static_cast<size_t>(st.st_size))) return false;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) break;  // half a line from a crashed writer
    EventRecord rec;
    if (ParseLine(all.substr(pos, nl - pos), rec) && rec.number >= fromRecord) out.push_back(std::move(rec));
    pos = nl + 1;
  }
  return true;
}

bool EventLogReadFrom(const std::string& directory, uint64_t& offset, size_t maxBytes,
                      std::vector<EventRecord>& out) {
  out.clear();
  UniqueFd fd(::open(EventLogPath(directory).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT;
  FileLock lock(fd.get(), LOCK_SH);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file shorter than the offset was cleared since the last read, so reading starts over at 0.
  if (size < offset) offset = 0;
  while (offset < size && maxBytes > 0) {
    std::string chunk;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(maxBytes, size - offset));
    if (!PRead(fd.get(), chunk, static_cast<off_t>(offset), take)) return false;
    const size_t last = chunk.rfind('\n');
    // Only the lines up to the chunk's last newline are taken; bytes after it are read again next
    // time from the new offset.
    if (last != std::string::npos) {
      for (size_t pos = 0; pos <= last;) {
        const size_t nl = chunk.find('\n', pos);
        EventRecord rec;
        if (ParseLine(chunk.substr(pos, nl - pos), rec)) out.push_back(std::move(rec));
        pos = nl + 1;
      }
      offset += last + 1;
      return true;
    }
    // No line end: half a line from a writer (wait for it), or a line longer than the bound (passed over).
    if (take < maxBytes) return true;
    // Example: maxBytes 100 and 100 bytes with no newline, more following: the offset moves past
    // them and the next chunk is read, passing over the long line.
    offset += take;
  }
  return true;
}

bool EventLogClear(const std::string& directory) {
  // Created if missing, so a clear always leaves an empty log; the exclusive lock keeps it from
  // cutting into an append.
  UniqueFd fd(::open(EventLogPath(directory).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return false;
  FileLock lock(fd.get(), LOCK_EX);
  return ::ftruncate(fd.get(), 0) == 0;
}

void SetEventLogSyslog(bool on) { g_syslog.store(on); }
