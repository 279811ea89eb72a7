// The services as this system keeps them on Linux, in place of a service
// control manager, in the data directory's folder SERVICES/:
//   <NAME>.INI  the service's record (installed = the record exists)
//   <NAME>.LCK  the lock its host Tarsknt holds for its whole life
//               (running = the lock is held, whatever the other files say)
//   <NAME>.PID  the host's process number and its state word
//   <NAME>.LOG  what the host and its program write while detached
// NAME is the service name in capitals. Used by Tarsknt (the host), the
// configuration program (the gateway's service) and Pavodll (the centre's).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/unique_fd.h"

namespace service {

// A service this system installs: its names, its program and the status area
// whose byte 0 asks the running program to stop.
struct Definition {
  const char* name;
  const char* displayName;
  const char* program;  // the file in the program folder
  const char* statusArea;
  size_t statusAreaSize;
};
inline constexpr Definition kGateway{"QivSMS", "Qiv SMS/MMS Gateway", "Tarsks", "QIV_TARSK_ShMem", 512};
inline constexpr Definition kCentre{"QivPAVO", "Qiv MMS Centre", "Pavo", "QIV_PAVO_ShMem", 512};
// The definition of that name (without regard to case), or none.
const Definition* FindDefinition(std::string_view name);

// Start pending: the host runs but its program has not started yet; stop
// pending: the host was asked to stop and waits for its program.
enum class State { kStopped, kStartPending, kRunning, kStopPending };
const char* StateWord(State state);  // "STOPPED", "START_PENDING", "RUNNING", "STOP_PENDING"

// The record: the service as registered. Written whole, one "Key=Value" a line.
struct Record {
  std::string name;
  std::string displayName;
  std::string type = "SERVICE_WIN32_OWN_PROCESS";
  std::string startType = "SERVICE_AUTO_START";
  std::string errorControl = "SERVICE_ERROR_NORMAL";
  std::string executable;  // the host, <program folder>Tarsknt
  std::string program;     // what the host runs, a separate argument
  std::string loadOrderGroup;
  std::string dependencies;
  std::string account = "LocalSystem";
  bool operator==(const Record&) const = default;
};
// The record of a definition for the programs of programFolder (ending in "/").
Record RecordFor(const Definition& definition, const std::string& programFolder);
std::string FormatRecord(const Record& record);

// Paths; dataDirectory ends with "/".
std::string StateFolder(const std::string& dataDirectory);
std::string StateFile(const std::string& dataDirectory, std::string_view name, const char* extension);

// The stand-in for opening the manager with all access: the state folder
// exists (made when missing) and this process may create files in it.
// 0, or the errno that says why not.
[[nodiscard]] int OpenStateFolder(const std::string& dataDirectory);

bool RecordExists(const std::string& dataDirectory, std::string_view name);
std::optional<Record> ReadRecord(const std::string& dataDirectory, std::string_view name);
// Replaces the record whole and durably; 0 or errno.
[[nodiscard]] int WriteRecord(const std::string& dataDirectory, const Record& record);
// 0 (also when there was none) or errno.
[[nodiscard]] int DeleteRecord(const std::string& dataDirectory, std::string_view name);

struct Status {
  State state = State::kStopped;
  pid_t host = 0;  // the host's process while it runs
};
Status QueryStatus(const std::string& dataDirectory, std::string_view name);
// Running for the configuration program: running or either pending state.
inline bool IsRunning(const Status& status) { return status.state != State::kStopped; }

// Error code of a start when the host already runs (the service control
// manager's ERROR_SERVICE_ALREADY_RUNNING); other failures give an errno.
constexpr int kAlreadyRunning = 1056;
// Starts the record's host detached from this process ("<executable>
// --service <name> <program>", in a session of its own, its output appended
// to <NAME>.LOG, TARSK_DATA set to dataDirectory). 0 once the host holds its
// lock (or had a few seconds to take it), else an error code.
[[nodiscard]] int Start(const std::string& dataDirectory, const Record& record);
// SIGTERM to the host, only while it holds its lock; false when it does not run.
bool SignalStop(const std::string& dataDirectory, std::string_view name);
// Byte 0 of the definition's status area, when its program runs: the stop
// request its program obeys by itself.
void SetStopByte(const std::string& dataDirectory, const Definition& definition);

// The waits of the service operations, with the caller's pause of one second
// (the configuration program's shows its busy overlay and runs on its clock).
// StopAndWait asks the service to stop (SIGTERM to its host) and, while it
// still runs and at most `times` times, sets its stop byte again (a program
// started again in between is asked too) and pauses. WaitUntilRunning pauses
// while it does not run, at most `times` times. Both: true when the service
// reached the state.
bool StopAndWait(const std::string& dataDirectory, const Definition& definition, int times,
                 const std::function<void()>& pauseOneSecond);
bool WaitUntilRunning(const std::string& dataDirectory, std::string_view name, int times,
                      const std::function<void()>& pauseOneSecond);

// The host's side: the lock, taken for life, and the state beside it.
class HostLock {
 public:
  HostLock() = default;
  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;
  // Takes the service's lock, trying until deadline (a peer's look at the
  // lock holds it for a moment). False with EWOULDBLOCK when another host
  // holds it, or another errno.
  [[nodiscard]] bool Acquire(const std::string& dataDirectory, std::string_view name, Deadline deadline,
                             int* error = nullptr);
  // Writes the PID file: this process's number and the state word.
  void SetState(State state);

 private:
  UniqueFd lock_;
  std::string pidFile_;
};

}  // namespace service
