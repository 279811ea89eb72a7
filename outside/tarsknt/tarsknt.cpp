// Tarsknt, the service host: runs a service program (the gateway Tarsks) and
// starts it again whenever it exits, until it is itself asked to stop.
// An exit with 0 is a restart for a configuration update and is followed by a
// new start at once; a failing exit waits first (1 s, doubling up to 60 s, back
// to 1 s once a run lasted 60 s) so that a program failing at start does not
// spin. It gives up (exit 1) only where a new start cannot help: the program
// cannot be run at all, or it keeps refusing at once because another instance
// of it is active. SIGTERM, SIGINT, SIGQUIT and SIGHUP (the terminal closed)
// are passed on to the program; Tarsknt then waits for it (killing it after
// the stop timeout, default 120 s) and exits 0.
// The program's standard error passes through the host, which reads the
// refusal there.
// With --service NAME it is that service's host: it holds the service's lock
// in the data directory for its whole life (so the service counts as
// running exactly while it lives), keeps its state word beside it, and makes
// the service's record when there is none (so `make run` installs it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "platform/service_state.h"
#include "platform/sleep.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace {

constexpr const char* kUsage =
    "usage: Tarsknt [--stop-timeout=SECONDS] [--service NAME] <program> [arguments...]\n"
    "Runs the program and starts it again whenever it exits: at once after an exit\n"
    "with 0 (a restart for a configuration update), after a growing pause otherwise.\n"
    "SIGINT (Ctrl-C), SIGTERM, SIGQUIT and SIGHUP stop the program and the host; the\n"
    "program is killed when it has not stopped within the stop timeout (default 120).\n"
    "With --service NAME it runs as the host of that service (QivSMS, QivPAVO): the\n"
    "service counts as running while it lives, and is installed when it was not.\n"
    "Exit status: 0 after a stop, 1 when the program cannot be started or refuses\n"
    "again and again because another instance of it is active or the service has a\n"
    "host already, 2 on a usage error.\n";

constexpr int kGaveUp = 1;
constexpr int kUsageError = 2;
// A refusal counts when the run ended within this time and said so.
constexpr double kQuickExitSeconds = 10;
constexpr int kRefusalsBeforeGivingUp = 3;
constexpr const char* kRefusalText = " is already active";
constexpr size_t kTailBytes = 4096;

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int sig) { g_stopSignal = sig; }

void Handle(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a pause ends on the signal
  ::sigaction(sig, &sa, nullptr);
}

double Now() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Ends early on a stop signal (looked at every 100 ms).
void Pause(double seconds) {
  (void)SleepUntil(Deadline::After(std::chrono::duration<double>(seconds)), nullptr, [] { return g_stopSignal != 0; });
}

// Failures of exec that a later attempt may not meet again.
bool TransientStartError(int error) {
  return error == ENOMEM || error == EAGAIN || error == ETXTBSY || error == EMFILE || error == ENFILE;
}

// One run of the program: its process, the read end of its standard error,
// and the last part of what it wrote there.
struct Run {
  pid_t pid = -1;
  int startError = 0;  // errno of a failed fork or exec
  UniqueFd errors;
  std::string tail;

  // Passes what the program wrote on to our standard error. Waits up to
  // waitMs for something to arrive; never blocks once the program has gone.
  void Forward(int waitMs) {
    if (!errors) {
      if (waitMs > 0) Pause(waitMs / 1000.0);
      return;
    }
    const Deadline wait = waitMs < 0 ? Deadline::Never() : Deadline::After(std::chrono::milliseconds(waitMs));
    if (net::WaitReadable(errors.get(), wait) != net::Status::kOk) return;
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(errors.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        errors.reset();
        return;
      }
      // A closed terminal (EIO) or a closed stream loses the text, not the program.
      (void)WriteAll(2, std::string_view(buffer, static_cast<size_t>(n)));
      tail.append(buffer, static_cast<size_t>(n));
      if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
    }
  }
};

Run Start(char** argv) {
  Run run;
  int errorPipe[2], execPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    run.startError = errno;
    return run;
  }
  UniqueFd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    run.startError = errno;
    return run;
  }
  UniqueFd execRead(execPipe[0]), execWrite(execPipe[1]);
  pid_t pid = ::fork();
  if (pid < 0) {
    run.startError = errno;
    return run;
  }
  if (pid == 0) {
    // The child: its own process group (so a stop can end its helpers too),
    // default signal dispositions, and an end when the host dies.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (errorWrite.get() == 2) ::fcntl(2, F_SETFD, 0);  // our own stderr was closed
    else ::dup2(errorWrite.get(), 2);
    ::execvp(argv[0], argv);
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(execWrite.get(), &error, sizeof error);
    ::_exit(127);
  }
  execWrite.reset();
  errorWrite.reset();
  // The exec pipe closes on a successful exec; a failed one writes its errno.
  int error = 0;
  ssize_t n;
  while ((n = ::read(execRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  run.pid = pid;
  if (n == static_cast<ssize_t>(sizeof error)) run.startError = error;
  ::fcntl(errorRead.get(), F_SETFL, O_NONBLOCK);
  run.errors = std::move(errorRead);
  return run;
}

// Waits for the program while passing its output on; returns its wait status,
// or -1 when a stop signal came first.
int WaitForChild(Run& run, int* status) {
  for (;;) {
    pid_t w = ::waitpid(run.pid, status, WNOHANG);
    if (w == run.pid || (w < 0 && errno != EINTR)) {
      run.Forward(0);  // what is left; helpers that hold the stream are not waited for
      run.errors.reset();
      return 0;
    }
    if (g_stopSignal) return -1;
    run.Forward(100);
  }
}

// The host's lock and state while it serves a service; nothing otherwise.
service::HostLock g_host;

void SetHostState(service::State state) { g_host.SetState(state); }

// The service's record when it has none: this host and the program.
void InstallWhenMissing(const std::string& data, const std::string& name, const char* program) {
  if (service::RecordExists(data, name)) return;
  const service::Definition* definition = service::FindDefinition(name);
  service::Record record;
  record.name = definition ? definition->name : name;
  record.displayName = definition ? definition->displayName : name;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  record.executable = n > 0 ? std::string(self, static_cast<size_t>(n)) : "Tarsknt";
  record.program = program;
  if (record.program.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) record.program = std::string(cwd) + "/" + record.program;
  }
  if (const int error = service::WriteRecord(data, record))
    std::fprintf(stderr, "Tarsknt: cannot write the record of service %s: %s\n", name.c_str(), std::strerror(error));
}

std::string Describe(int status) {
  char text[64];
  if (WIFEXITED(status)) std::snprintf(text, sizeof text, "exited with %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) std::snprintf(text, sizeof text, "ended by signal %d", WTERMSIG(status));
  else std::snprintf(text, sizeof text, "ended");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  double stopTimeout = 120;
  std::string serviceName;
  while (first < argc && std::strncmp(argv[first], "-", 1) == 0) {
    if (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[first], "--service") == 0 && first + 1 < argc && argv[first + 1][0] != '\0') {
      serviceName = argv[++first];
    } else if (std::strncmp(argv[first], "--stop-timeout=", 15) == 0) {
      stopTimeout = std::atof(argv[first] + 15);
      if (stopTimeout <= 0) stopTimeout = 120;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      std::fprintf(stderr, "Tarsknt: unknown option %s\n%s", argv[first], kUsage);
      return kUsageError;
    }
    ++first;
  }
  if (first >= argc) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  char** program = argv + first;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) Handle(sig, OnStopSignal);
  ::signal(SIGPIPE, SIG_IGN);
  if (!serviceName.empty()) {
    const std::string data = GetProgramDataDirectory();
    int error = 0;
    // A look at the lock by a controlling program holds it for a moment.
    if (!g_host.Acquire(data, serviceName, Deadline::After(std::chrono::seconds(3)), &error)) {
      if (error == EWOULDBLOCK)
        std::fprintf(stderr, "Tarsknt: service %s has a host already; giving up\n", serviceName.c_str());
      else
        std::fprintf(stderr, "Tarsknt: cannot take the lock of service %s: %s; giving up\n", serviceName.c_str(),
                     std::strerror(error));
      return kGaveUp;
    }
    SetHostState(service::State::kStartPending);
    InstallWhenMissing(data, serviceName, program[0]);
  }

  double backoff = 1;
  int quickCleanExits = 0;
  int refusals = 0;
  while (!g_stopSignal) {
    double started = Now();
    Run run = Start(program);
    if (run.startError == 0) SetHostState(service::State::kRunning);
    int status = 0;
    if (run.startError != 0) {
      if (run.pid > 0) {
        while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      if (!TransientStartError(run.startError)) {
        std::fprintf(stderr, "Tarsknt: cannot start %s: %s; giving up\n", program[0], std::strerror(run.startError));
        return kGaveUp;
      }
      std::fprintf(stderr, "Tarsknt: cannot start %s: %s; trying again in %.0f s\n", program[0],
                   std::strerror(run.startError), backoff);
    } else if (WaitForChild(run, &status) < 0) {
      // Pass the stop on and wait for the orderly end, within bounds.
      SetHostState(service::State::kStopPending);
      int sig = g_stopSignal;
      ::kill(run.pid, sig);
      double deadline = Now() + stopTimeout;
      pid_t w = 0;
      while ((w = ::waitpid(run.pid, &status, WNOHANG)) == 0 && Now() < deadline) run.Forward(100);
      if (w == 0) {
        std::fprintf(stderr, "Tarsknt: %s did not stop within %.0f s; killing it\n", program[0], stopTimeout);
        ::kill(-run.pid, SIGKILL);
        ::kill(run.pid, SIGKILL);
        while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      run.Forward(0);
      std::fprintf(stderr, "Tarsknt: %s %s; stopped\n", program[0], Describe(status).c_str());
      return 0;
    } else {
      double ran = Now() - started;
      if (ran >= 60) backoff = 1;
      bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // Another instance holds the program's place: a new start meets it
      // again, unless it was just stopping, which a few tries allow for.
      bool refused = !clean && ran < kQuickExitSeconds && run.tail.find(kRefusalText) != std::string::npos;
      refusals = refused ? refusals + 1 : 0;
      if (refusals >= kRefusalsBeforeGivingUp) {
        std::fprintf(stderr,
                     "Tarsknt: %s refused to start %d times in a row as another instance of it is active; "
                     "giving up (stop the other instance first)\n",
                     program[0], refusals);
        return kGaveUp;
      }
      // A restart for a configuration update follows at once; only a program that
      // keeps exiting cleanly at start is slowed down like a failing one.
      quickCleanExits = clean && ran < 1 ? quickCleanExits + 1 : 0;
      if (clean && quickCleanExits < 3) {
        std::fprintf(stderr, "Tarsknt: %s exited with 0; starting it again\n", program[0]);
        continue;
      }
      std::fprintf(stderr, "Tarsknt: %s %s; starting it again in %.0f s\n", program[0], Describe(status).c_str(),
                   backoff);
    }
    double until = Now() + backoff;
    while (!g_stopSignal && Now() < until) Pause(0.1);
    backoff = backoff * 2 > 60 ? 60 : backoff * 2;
  }
  return 0;
}
