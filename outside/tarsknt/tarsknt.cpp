// Tarsknt, the service host: runs a service program (the gateway Tarsks) and
// starts it again whenever it exits, until it is itself asked to stop.
//   Tarsknt [--stop-timeout=SECONDS] <program> [arguments...]
// An exit with 0 is a restart for a configuration update and is followed by a
// new start at once; a failing exit waits first (1 s, doubling up to 60 s, back
// to 1 s once a run lasted 60 s) so that a program failing at start does not
// spin. SIGTERM, SIGINT and SIGQUIT are passed on to the program; Tarsknt then
// waits for it (killing it after the stop timeout, default 120 s) and exits 0.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

void Pause(double seconds) {
  timespec ts {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  ::nanosleep(&ts, nullptr);
}

pid_t Start(char** argv) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: its own process group (so a stop can end its helpers too),
  // default signal dispositions, and an end when the host dies.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv);
  std::fprintf(stderr, "Tarsknt: cannot start %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(127);
}

// Waits for the child; returns its wait status, or -1 when a stop signal came first.
int WaitForChild(pid_t pid, int* status) {
  for (;;) {
    pid_t w = ::waitpid(pid, status, WNOHANG);
    if (w == pid) return 0;
    if (w < 0 && errno != EINTR) return 0;
    if (g_stopSignal) return -1;
    Pause(0.1);
  }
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
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    if (std::strncmp(argv[first], "--stop-timeout=", 15) == 0) {
      stopTimeout = std::atof(argv[first] + 15);
      if (stopTimeout <= 0) stopTimeout = 120;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      std::fprintf(stderr, "Tarsknt: unknown option %s\n", argv[first]);
      return 2;
    }
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: Tarsknt [--stop-timeout=SECONDS] <program> [arguments...]\n");
    return 2;
  }
  char** program = argv + first;
  Handle(SIGTERM, OnStopSignal);
  Handle(SIGINT, OnStopSignal);
  Handle(SIGQUIT, OnStopSignal);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  double backoff = 1;
  int quickCleanExits = 0;
  while (!g_stopSignal) {
    double started = Now();
    pid_t pid = Start(program);
    if (pid < 0) {
      std::fprintf(stderr, "Tarsknt: cannot start %s: %s\n", program[0], std::strerror(errno));
      Pause(backoff);
      continue;
    }
    int status = 0;
    if (WaitForChild(pid, &status) < 0) {
      // Pass the stop on and wait for the orderly end, within bounds.
      int sig = g_stopSignal;
      ::kill(pid, sig);
      double deadline = Now() + stopTimeout;
      pid_t w = 0;
      while ((w = ::waitpid(pid, &status, WNOHANG)) == 0 && Now() < deadline) Pause(0.1);
      if (w == 0) {
        std::fprintf(stderr, "Tarsknt: %s did not stop within %.0f s; killing it\n", program[0], stopTimeout);
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      std::fprintf(stderr, "Tarsknt: %s %s; stopped\n", program[0], Describe(status).c_str());
      return 0;
    }
    double ran = Now() - started;
    if (ran >= 60) backoff = 1;
    bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A restart for a configuration update follows at once; only a program that
    // keeps exiting cleanly at start is slowed down like a failing one.
    quickCleanExits = clean && ran < 1 ? quickCleanExits + 1 : 0;
    if (clean && quickCleanExits < 3) {
      std::fprintf(stderr, "Tarsknt: %s exited with 0; starting it again\n", program[0]);
      continue;
    }
    std::fprintf(stderr, "Tarsknt: %s %s; starting it again in %.0f s\n", program[0], Describe(status).c_str(),
                 backoff);
    double until = Now() + backoff;
    while (!g_stopSignal && Now() < until) Pause(0.1);
    backoff = backoff * 2 > 60 ? 60 : backoff * 2;
  }
  return 0;
}
