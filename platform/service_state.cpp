// The services' state in the data directory (see service_state.h).
#include "platform/service_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_lock.h"
#include "platform/file_publish.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "platform/sleep.h"
#include "platform/status_area.h"

// This is read by Start to copy the caller's environment into the host's.
extern char** environ;

namespace service {
namespace {

// A host takes its lock at once, or gives up within 3 s (tarsknt.cpp).
constexpr auto kHostLockWait = std::chrono::seconds(5);

// Fields of the record, in the order they are written.
struct Field {
  const char* key;
  std::string Record::*member;
};
// Both FormatRecord and ReadRecord walk this table, so a field added here is written and read back
// with no other change.
constexpr Field kFields[] = {
    {"ServiceName", &Record::name},
    {"DisplayName", &Record::displayName},
    {"Type", &Record::type},
    {"StartType", &Record::startType},
    {"ErrorControl", &Record::errorControl},
    {"Executable", &Record::executable},
    {"Program", &Record::program},
    {"LoadOrderGroup", &Record::loadOrderGroup},
    {"Dependencies", &Record::dependencies},
    {"Account", &Record::account},
};

// Compares byte by byte through tolower, and strings of different lengths are unequal at once.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// StateFile uses this, so "gateway" and "GATEWAY" lead to the same state files.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The name is compared without regard to case, and only against kGateway and kCentre. Any other
// name gives nullptr.
const Definition* FindDefinition(std::string_view name) {
  for (const Definition* d : {&kGateway, &kCentre}) {
    if (EqualNoCase(d->name, name)) return d;
  }
  return nullptr;
}

// These words go into the PID file and are searched for again by QueryStatus. A value outside the
// enum falls back to "STOPPED".
const char* StateWord(State state) {
  switch (state) {
    case State::kStopped: return "STOPPED";
    case State::kStartPending: return "START_PENDING";
    case State::kRunning: return "RUNNING";
    case State::kStopPending: return "STOP_PENDING";
  }
  return "STOPPED";
}

// programFolder is joined with no separator, so it has to end in one already. Fields other than
// the four set here keep their defaults.
Record RecordFor(const Definition& definition, const std::string& programFolder) {
  Record r;
  r.name = definition.name;
  r.displayName = definition.displayName;
  r.executable = programFolder + "Tarsknt";
  r.program = programFolder + definition.program;
  return r;
}

// This gives one "[Service]" header, then a "Key=value" line for each field, in table order.
std::string FormatRecord(const Record& record) {
  std::string text = "[Service]\n";
  for (const Field& f : kFields) text.append(f.key).append("=").append(record.*f.member).append("\n");
  return text;
}

std::string StateFolder(const std::string& dataDirectory) { return dataDirectory + "SERVICES/"; }

// For example, a dataDirectory of "/data/" with the name "gateway" and the extension "LCK" gives
// "/data/SERVICES/GATEWAY.LCK".
std::string StateFile(const std::string& dataDirectory, std::string_view name, const char* extension) {
  return StateFolder(dataDirectory) + Upper(name) + "." + extension;
}

// Returns 0, or the errno of the first failing step. The folder is created if missing, and then a
// real file creation shows whether this process may write there. The named fallback is used only
// where O_TMPFILE is unsupported.
int OpenStateFolder(const std::string& dataDirectory) {
  const std::string folder = StateFolder(dataDirectory);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  // A file that is never named tells whether this process may create files there.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR) return errno;
  std::string probe = folder + ".probeXXXXXX";
  // mkostemp replaces the XXXXXX inside probe's own buffer, so probe then holds the real name for
  // the unlink.
  fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

bool RecordExists(const std::string& dataDirectory, std::string_view name) {
  struct stat st;
  return ::stat(StateFile(dataDirectory, name, "INI").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file is read through ReadRegularFile, capped at 64 KiB. Lines split at "\n", and a trailing
// "\r" is dropped. Keys match without regard to case, and the value is everything after the first
// "=". The header, lines with no "=" and unknown keys are ignored. A repeated key keeps its last
// value, and fields missing from the file stay empty.
std::optional<Record> ReadRecord(const std::string& dataDirectory, std::string_view name) {
  std::string text;
  if (!ReadRegularFile(StateFile(dataDirectory, name, "INI"), text, 64 * 1024)) return std::nullopt;
  Record record;
  for (Field f : kFields) record.*f.member = "";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      for (const Field& f : kFields) {
        if (EqualNoCase(line.substr(0, eq), f.key)) record.*f.member = std::string(line.substr(eq + 1));
      }
    }
    start = end + 1;
  }
  return record;
}

int WriteRecord(const std::string& dataDirectory, const Record& record) {
  if (const int error = OpenStateFolder(dataDirectory)) return error;
  FlushTicket ticket = kNothingToFlush;
  // If PublishFile fails with errno still 0, EIO is returned, so a failure is never reported as 0.
  if (!PublishFile(StateFile(dataDirectory, record.name, "INI"), FormatRecord(record), &ticket)) return errno ? errno : EIO;
  return WaitForFlush(ticket) ? 0 : EIO;
}

// A record that is already missing counts as deleted.
int DeleteRecord(const std::string& dataDirectory, std::string_view name) {
  if (::unlink(StateFile(dataDirectory, name, "INI").c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

// A running host holds an exclusive flock on the LCK file. If the shared try-lock succeeds, nobody
// holds it, and the default Status is returned. If the LCK file is missing, the default Status is
// returned too. The PID file only refines a running state: "1234 STOP_PENDING" gives host 1234 and
// kStopPending. Without a PID file the state stays kRunning with the default host.
Status QueryStatus(const std::string& dataDirectory, std::string_view name) {
  Status status;
  UniqueFd lock(::open(StateFile(dataDirectory, name, "LCK").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock) return status;
  if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return status;  // nobody holds it: closing lets go
  if (errno != EWOULDBLOCK) return status;
  status.state = State::kRunning;
  std::string text;
  if (ReadRegularFile(StateFile(dataDirectory, name, "PID"), text, 256)) {
    status.host = static_cast<pid_t>(std::atol(text.c_str()));
    for (State s : {State::kStartPending, State::kRunning, State::kStopPending}) {
      if (text.find(std::string(" ") + StateWord(s)) != std::string::npos) status.state = s;
    }
  }
  return status;
}

int Start(const std::string& dataDirectory, const Record& record) {
  if (IsRunning(QueryStatus(dataDirectory, record.name))) return kAlreadyRunning;
  if (const int error = OpenStateFolder(dataDirectory)) return error;

  // Everything the children need is made before the fork: after it only
  // calls that are safe in a child of a threaded process are made.
  std::vector<std::string> args = {record.executable, "--service", record.name, record.program};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Any TARSK_DATA already set is dropped, so the host sees exactly one TARSK_DATA, the one
    // pushed just below.
    if (std::strncmp(*e, "TARSK_DATA=", 11) != 0) env.emplace_back(*e);
  }
  env.push_back("TARSK_DATA=" + dataDirectory);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  UniqueFd log(::open(StateFile(dataDirectory, record.name, "LOG").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (!log) return errno;
  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null) return errno;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  UniqueFd reportRead(report[0]), reportWrite(report[1]);

  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    // A session of its own, and a second fork so that the host is nobody's
    // child here: it outlives this program and its terminal.
    ::setsid();
    const pid_t host = ::fork();
    // The middle process exits 0 whether the host fork worked or not. A failed fork reports its
    // errno through the pipe instead, and the parent reaps this process at the waitpid below.
    if (host != 0) {
      if (host < 0) {
        int error = errno;
        [[maybe_unused]] ssize_t n = ::write(reportWrite.get(), &error, sizeof error);
      }
      ::_exit(0);
    }
    // fork keeps the signal mask, and execve keeps an ignored SIGPIPE ignored, so both are reset
    // before the exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(null.get(), 0);
    ::dup2(log.get(), 1);
    ::dup2(log.get(), 2);
    [[maybe_unused]] int ignored = ::chdir("/");
    ::execve(argv[0], argv.data(), envp.data());
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(reportWrite.get(), &error, sizeof error);
    ::_exit(127);
  }
  // The parent's write end must close here. Otherwise the read end would never see end-of-file
  // after the host's exec, and the wait would run the full 30 s.
  reportWrite.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The report's pipe closes on the host's exec; a failure writes its errno.
  if (net::WaitReadable(reportRead.get(), Deadline::After(std::chrono::seconds(30))) != net::Status::kOk) return 0;
  int error = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // A full int means a fork or exec failure reported its errno. End-of-file (n == 0) means the
  // exec succeeded.
  if (n == static_cast<ssize_t>(sizeof error)) return error;
  // Returned only once the host holds its lock: a remove just after would
  // otherwise find nothing running, delete the record, and the late host
  // would write it again and run on. The host takes it at once or gives up
  // within its own few seconds; whether it did is read from the state later.
  (void)SleepUntil(Deadline::After(kHostLockWait), nullptr,
                   [&] { return IsRunning(QueryStatus(dataDirectory, record.name)); },
                   std::chrono::milliseconds(10));
  return 0;
}

// Only a host whose lock is held and whose pid is known gets SIGTERM. A host of 0 or less is
// excluded, because kill would then signal a process group.
bool SignalStop(const std::string& dataDirectory, std::string_view name) {
  const Status status = QueryStatus(dataDirectory, name);
  if (!IsRunning(status) || status.host <= 0) return false;
  return ::kill(status.host, SIGTERM) == 0;
}

// Sets byte 0 of the service's status area to 1. If the area cannot be opened, nothing happens.
void SetStopByte(const std::string& dataDirectory, const Definition& definition) {
  StatusArea area;
  if (!area.Open(definition.statusArea, definition.statusAreaSize, dataDirectory)) return;
  area.Set(0, 1);
  area.Close();
}

// Sends SIGTERM once, then runs up to times rounds of stop byte and pause while the host still
// runs. For example, with times 3 and a host that ends during the second pause, two rounds run and
// the final query gives true.
bool StopAndWait(const std::string& dataDirectory, const Definition& definition, int times,
                 const std::function<void()>& pauseOneSecond) {
  (void)SignalStop(dataDirectory, definition.name);  // a host that went already is what we want
  for (int i = 0; i < times && IsRunning(QueryStatus(dataDirectory, definition.name)); ++i) {
    SetStopByte(dataDirectory, definition);
    pauseOneSecond();
  }
  return !IsRunning(QueryStatus(dataDirectory, definition.name));
}

// With times 0 this is just one status query.
bool WaitUntilRunning(const std::string& dataDirectory, std::string_view name, int times,
                      const std::function<void()>& pauseOneSecond) {
  for (int i = 0; i < times && !IsRunning(QueryStatus(dataDirectory, name)); ++i) pauseOneSecond();
  return IsRunning(QueryStatus(dataDirectory, name));
}

// pidFile_ is removed only while the lock is held, so a failed Acquire never removes another
// host's PID file. The lock itself goes when lock_ is destroyed after this body.
HostLock::~HostLock() {
  if (lock_) ::unlink(pidFile_.c_str());
}

// fail resets lock_, so a failed Acquire leaves nothing for the destructor to unlink. LockWithin
// waits for the exclusive lock until the deadline. pidFile_ is set only on success.
bool HostLock::Acquire(const std::string& dataDirectory, std::string_view name, Deadline deadline, int* error) {
  const auto fail = [&](int e) {
    if (error) *error = e;
    lock_.reset();
    return false;
  };
  const std::string folder = StateFolder(dataDirectory);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno);
  lock_.reset(::open(StateFile(dataDirectory, name, "LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!lock_) return fail(errno);
  if (!LockWithin(lock_.get(), LOCK_EX, deadline)) return fail(errno);
  pidFile_ = StateFile(dataDirectory, name, "PID");
  return true;
}

// Writes "pid STATE\n", the form QueryStatus parses. A failed publish is ignored, because the held
// lock alone still shows the host as running.
void HostLock::SetState(State state) {
  if (!lock_) return;
  const std::string text = std::to_string(::getpid()) + " " + StateWord(state) + "\n";
  // A reader that finds no file still reads "running" from the lock.
  (void)PublishFile(pidFile_, text);
}

}  // namespace service
