// Stop signals through a self-pipe and watcher thread, fatal signals straight
// to the frame's handler. See signals.h.
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace {

// The flag the handler sets at once; it is null until InstallStopSignalHandlers stores one, and
// until then the handler only writes the pipe.
std::atomic<std::atomic<int>*> g_stopFlag{nullptr};
std::atomic<StopSignalCallback> g_stopCallback{nullptr};
// Read end for the watcher thread, write end for the handler. Both stay -1 when pipe2 fails, and
// then the handler's write just fails and is ignored.
int g_stopPipe[2] = {-1, -1};

// Saves and restores errno so the interrupted code never sees the write's error, and uses only an
// atomic store and one write.
void OnStopSignal(int sig) {
  int saved = errno;
  if (std::atomic<int>* flag = g_stopFlag.load()) flag->store(1);
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &b, 1);
  errno = saved;
}

// Runs on the detached thread for the life of the process, one byte (one signal) at a time. It
// returns only at end of pipe or on a read error other than EINTR.
void WatchStopSignals() {
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(g_stopPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // The callback is loaded for each byte, so one swapped in by a later install serves the next
    // signal.
    if (StopSignalCallback cb = g_stopCallback.load()) cb(b);
  }
}

void Handle(int sig, void (*fn)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

std::atomic<FatalSignalHandler> g_fatal{nullptr};

void OnFatalSignal(int sig) {
  if (FatalSignalHandler h = g_fatal.load()) h(sig);
  // The handler should not return; if it does, die of the signal itself.
  Handle(sig, SIG_DFL, 0);
  ::raise(sig);
  ::_exit(128 + sig);
}

// The alternate stack of one thread, released when the thread ends.
struct AltStack {
  void* base = nullptr;
  size_t size = 0;
  // Disables the stack only while it is still this one, so a stack set meanwhile by others is left
  // in place.
  ~AltStack() {
    if (!base) return;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
      stack_t off {};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(base, size);
  }
};

}  // namespace

void InstallStopSignalHandlers(std::atomic<int>* stopFlag, StopSignalCallback callback) {
  g_stopFlag.store(stopFlag);
  g_stopCallback.store(callback);
  // Pipe, watcher thread and handlers are set up once per process; later calls only swap the flag
  // and the callback.
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_stopPipe[1], F_SETFL, O_NONBLOCK);  // a flood of signals must never block the handler
    std::thread(WatchStopSignals).detach();
    Handle(SIGINT, OnStopSignal, SA_RESTART);
    Handle(SIGTERM, OnStopSignal, SA_RESTART);
    Handle(SIGQUIT, OnStopSignal, SA_RESTART);
    Handle(SIGHUP, OnStopSignal, SA_RESTART);
  });
  IgnoreBrokenPipe();
}

void IgnoreBrokenPipe() { Handle(SIGPIPE, SIG_IGN, 0); }

void InstallFatalSignalHandlers(FatalSignalHandler handler) {
  g_fatal.store(handler);
  EnsureAltSignalStack();
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(sig, OnFatalSignal, SA_ONSTACK);
}

void EnsureAltSignalStack() {
  // thread_local: each thread gets its own, unmapped by AltStack's destructor when that thread
  // ends.
  thread_local AltStack mine;
  if (mine.base) return;
  stack_t current {};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone set one
  size_t size = 64 * 1024;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  stack_t st {};
  st.ss_sp = p;
  st.ss_size = size;
  // On failure the mapping is released and mine.base stays null, so a later call tries again.
  if (::sigaltstack(&st, nullptr) != 0) {
    ::munmap(p, size);
    return;
  }
  mine.base = p;
  mine.size = size;
}
