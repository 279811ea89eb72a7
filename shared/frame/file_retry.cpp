// File reads and writes that survive a passing shortage of system resources
// (ENOMEM, ENOBUFS, EAGAIN on a blocking descriptor): up to 20 attempts with
// a growing pause. The queue, log, counter, quota and credit files go through here.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/unique_fd.h"
#include "platform/sleep.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr int kMaxAttempts = 20;
std::atomic<FileIoFaultInjector> g_injector{nullptr};

bool IsResourceShortage(int fd, int error) {
  if (error == ENOMEM || error == ENOBUFS) return true;
  if (error == EAGAIN) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && !(flags & O_NONBLOCK);  // a non-blocking descriptor just has nothing to do
  }
  return false;
}

// One read or write, with the retry rule around it.
template <typename Op>
long WithRetry(int fd, bool isWrite, const char* tag, Op op) {
  unsigned failures = 0;
  long result = -1;
  for (;;) {
    int injected = 0;
    if (FileIoFaultInjector inject = g_injector.load()) injected = inject(isWrite);
    if (injected) {
      errno = injected;
      result = -1;
    } else {
      result = op();
    }
    if (result >= 0) break;
    if (errno == EINTR) continue;
    int error = errno;
    if (!IsResourceShortage(fd, error)) {
      errno = error;
      break;
    }
    ++failures;
    if (failures >= static_cast<unsigned>(kMaxAttempts)) {
      (void)SleepUntil(Deadline::After(std::chrono::seconds(2)));
      break;
    }
    (void)SleepUntil(Deadline::After(std::chrono::milliseconds(100 * failures)));
  }
  if (failures > 0) {
    int saved = errno;
    if (result >= 0)
      WriteDebugLogF(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES triggered %u retry attempt%s", failures,
                     failures == 1 ? "" : "s");
    else
      WriteDebugLog(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES failed");
    errno = saved;
  }
  return result;
}

}  // namespace

void SetFileIoFaultInjector(FileIoFaultInjector injector) { g_injector.store(injector); }

long ReadFileWithRetry(int fd, void* buffer, size_t length) {
  return WithRetry(fd, false, "ReadFileWithRetry", [&] { return static_cast<long>(::read(fd, buffer, length)); });
}

namespace {

// At the file position when offset is negative, else at offset.
long WriteWithRetry(int fd, const void* data, size_t length, off_t offset) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    long n = WithRetry(fd, true, "WriteFileWithRetry", [&] {
      return static_cast<long>(offset < 0 ? ::write(fd, p + done, length - done)
                                          : ::pwrite(fd, p + done, length - done, offset + static_cast<off_t>(done)));
    });
    if (n < 0) return -1;
    if (n == 0) break;  // nothing more will go (a full device reports ENOSPC instead)
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

}  // namespace

long WriteFileWithRetry(int fd, const void* data, size_t length) { return WriteWithRetry(fd, data, length, -1); }

long WriteFileAtWithRetry(int fd, const void* data, size_t length, off_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return WriteWithRetry(fd, data, length, offset);
}

long WriteFileString(int fd, const char* text) {
  if (!text) return 0;
  size_t length = std::char_traits<char>::length(text);
  long n = WriteFileWithRetry(fd, text, length);
  return n == static_cast<long>(length) ? n : 0;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buffer[65536];
  for (;;) {
    long n = ReadFileWithRetry(fd.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}
