// posix_spawn with a pipe for the output (or a process descriptor) and a
// poll loop for the bounded wait. See run_program.h.
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/sleep.h"
#include "platform/wait_hook.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

long long NowMs() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int StatusToCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = ENOENT;
    return result;
  }
  UniqueFd readEnd, writeEnd;
  if (options.captureOutput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      result.error = errno;
      return result;
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
  }
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
    if (options.captureStderr) ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 2);
  }
  // Not every descriptor of the process is close-on-exec (library code):
  // the program gets its standard descriptors and nothing of ours.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!options.workingDirectory.empty())
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  // The services ignore SIGPIPE and catch the stop signals; their children start with the defaults.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGQUIT);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setpgroup(&setup.attr, 0);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  writeEnd.reset();
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.started = true;
  if (!options.wait) {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return result;
  }

  BeforeWait();
  // Without a pipe, the end of the program is seen through a descriptor of
  // the process where the kernel has them, rather than by checking between pauses.
  UniqueFd ended;
  if (!readEnd) ended.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  long long deadline = NowMs() + static_cast<long long>(options.timeoutSeconds) * 1000;
  int status = 0;
  bool exited = false;
  for (;;) {
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    if (exited && !readEnd) break;
    long long left = deadline - NowMs();
    // A grandchild that keeps writing into the pipe after the program ended
    // must not hold us past the time limit either.
    if (exited && left <= 0) readEnd.reset();
    bool stop = options.stopFlag && options.stopFlag->load() != 0;
    if (!exited && (left <= 0 || stop)) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timedOut = true;
      result.exitCode = StatusToCode(status);
      return result;
    }
    if (readEnd) {
      pollfd p {readEnd.get(), POLLIN, 0};
      // Once the program has ended, only what is already in the pipe is taken:
      // a background grandchild that keeps the pipe open must not hold us.
      int wait = exited ? 0 : static_cast<int>(left < 50 ? (left > 0 ? left : 0) : 50);
      int n = ::poll(&p, 1, wait);
      if (n > 0) {
        char buf[8192];
        ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
        if (got > 0) {
          size_t room = options.maxOutput > result.output.size() ? options.maxOutput - result.output.size() : 0;
          result.output.append(buf, static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room);
          continue;
        }
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) readEnd.reset();
      } else if (exited) {
        readEnd.reset();
      }
    } else if (ended) {
      pollfd p {ended.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left < 50 ? (left > 0 ? left : 0) : 50));
    } else {
      (void)SleepUntil(Deadline::After(std::chrono::milliseconds(20)));
    }
  }
  result.finished = true;
  result.exitCode = StatusToCode(status);
  return result;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    char c = commandLine[i];
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
      word += '"';
      inWord = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

RunResult RunCommandLine(const std::string& commandLine, const RunOptions& options) {
  return RunProgram(SplitCommandLine(commandLine), options);
}
