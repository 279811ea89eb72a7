// The SMPP server's listener and session threads (see smpp_server.h).
#include "gateway/links/smpp_server.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gateway/core/gateway_threads.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_server_intake.h"
#include "gateway/links/smpp_socket_options.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/net.h"
#include "shared/accounts/send_pacing.h"
#include "shared/http/halvec_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_server.h"
#include "shared/http/listener_runner.h"
#include "shared/http/ip_mask.h"
#include "shared/http/tls_stream.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/retry_schedule.h"
#include "shared/settings/tarsk_settings.h"
#include "smpp/status.h"

namespace {

// Tag under which every session thread writes its debug log lines.
constexpr const char* kSessionTag = "ThreadProcessSMPPConnection";
// The TLS handshake must finish within this long after accept, however slowly the client sends it.
constexpr std::chrono::seconds kHandshakeWait{30};
constexpr int kBindWaitSeconds = 120;
// The transmitter loop waits this many seconds per turn, and the receiver loop waits
// kReceiverYieldSeconds between passes over the queue.
constexpr int kTransmitterYieldSeconds = 5;
constexpr int kReceiverYieldSeconds = 1;
// A refused login waits kRejectDelayBase plus the failure count, with the count capped at
// kRejectDelayGrowthMax, so the delay runs from 6 up to 105 seconds.
constexpr unsigned kRejectDelayBase = 5;
constexpr unsigned kRejectDelayGrowthMax = 100;
// The options string passed with each delivered message is cut to this many characters.
constexpr size_t kOptionsChars = 750;
constexpr int kCloseWaitSeconds = 5;

// Atomic because tests change it while session threads read it; a value of zero or less falls back
// to the default.
std::atomic<int> g_bindWaitSeconds{kBindWaitSeconds};
// Refused logins across all accounts and addresses since the last accepted bind, which resets it
// to 0.
std::atomic<uint32_t> g_failedLogins{0};

// One entry per listed socket: the tick of its last activity, and whether the library reported an
// unbind.
struct SessionEntry {
  uint32_t lastActivity = 0;
  bool unbound = false;
};
std::mutex g_sessionsLock;
std::unordered_map<int, SessionEntry> g_sessions;

std::mutex g_listenerLimitsLock;  // guards g_listenerLimits
// Each listener reads this once when it starts (CurrentListenerLimits), so a change applies only
// to listeners started afterwards.
ListenerLimits g_listenerLimits = kSmppListenerLimits;

ListenerLimits CurrentListenerLimits() {
  std::lock_guard<std::mutex> hold(g_listenerLimitsLock);
  return g_listenerLimits;
}

// For TLS, the handshake runs before any bind, and a failed handshake is logged and closed without
// reaching the session code. On success the TLS session handle passes to
// InternalProcessSMPPConnection, which frees it when it ends.
void ServeSmppConnection(ListenerConnection& connection, bool tls) {
  HalvecSession session = nullptr;
  if (tls) {
    // A client dripping its handshake a byte at a time is dropped at the limit all the same.
    std::string diagnostic;
    std::unique_ptr<TlsStream> stream =
        TlsStream::Accept(connection.socket(), Deadline::After(kHandshakeWait), diagnostic);
    if (!stream) {
      WriteDebugLog("ThreadProcessSSLSMPPConnection", diagnostic.c_str());
      CloseSocketGracefully(connection.Release(), kCloseWaitSeconds);
      return;
    }
    session = stream->Release();
  }
  InternalProcessSMPPConnection(connection, session);
}

void ListenerBody(int listenSocket, const char* tag, bool tls) {
  ThreadFrame frame(tag);
  // The runner starts a service thread for each accepted connection; the second callback closes
  // any socket the runner hands back, with the same grace wait as a served one.
  ListenerRunner runner(tag, CurrentListenerLimits(), &StartServiceThread);
  runner.Run(
      listenSocket, [tls](ListenerConnection& connection) { ServeSmppConnection(connection, tls); },
      [](UniqueFd socket) { CloseSocketGracefully(std::move(socket), kCloseWaitSeconds); });
}

// Yields 0 when the peer is unknown or not IPv4; the value only appears in the flag file name.
unsigned PeerPort(int socket) {
  const std::optional<net::Address> peer = net::PeerAddress(socket);
  return peer && peer->Family() == AF_INET ? peer->Port() : 0;
}

// Record fields are fixed-size and may fill their array without a NUL, so the copy stops at size.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The account record of name; false when the account file does not open
// (fileOpened false) or holds no such account.
bool FindAccount(const std::string& name, GatewayUserRecord& record, bool& fileOpened) {
  SMSUserFileHandle file = nullptr;
  fileOpened = SMSOpenUserFile(&file, SMS_USERFILE_READ) != 0;
  if (!fileOpened) return false;
  // Cleared before the lookup so fields of an earlier record cannot survive a failed search.
  record = GatewayUserRecord{};
  const bool found = SMSFindUserRecord(file, name.c_str(), &record) != 0;
  SMSCloseUserFile(file);
  return found;
}

// "messages[ ][/seconds][/connections]": a pacing interval and a session maximum.
void ApplySpeedText(const std::string& speed, AccountThrottle& throttle, uint32_t& maxConnections) {
  // Text that does not start with a digit leaves both outputs unchanged. Example "10 / 2 / 3": 10
  // messages per 2 seconds gives 2000/10 = 200 ms, and maxConnections becomes 3. For "5" the
  // seconds count as 1, giving 200 ms. A zero message count keeps the interval, and a zero
  // connection count keeps the maximum.
  if (speed.empty() || !std::isdigit(static_cast<unsigned char>(speed[0]))) return;
  size_t i = 0;
  auto number = [&] {
    uint64_t v = 0;
    while (i < speed.size() && std::isdigit(static_cast<unsigned char>(speed[i]))) {
      // Saturates at UINT32_MAX, so a long digit run cannot wrap.
      v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(speed[i] - '0'), UINT32_MAX);
      ++i;
    }
    return static_cast<uint32_t>(v);
  };
  auto slash = [&] {
    while (i < speed.size() && speed[i] == ' ') ++i;
    if (i < speed.size() && speed[i] == '/') {
      ++i;
      while (i < speed.size() && speed[i] == ' ') ++i;
      return true;
    }
    return false;
  };
  const uint32_t messages = number();
  uint32_t seconds = 0, connections = 0;
  if (slash()) {
    seconds = number();
    if (slash()) connections = number();
  }
  if (connections > 0) maxConnections = connections;
  if (messages > 0) {
    const uint64_t ms = static_cast<uint64_t>(seconds == 0 ? 1 : seconds) * 1000 / messages;
    throttle.intervalMs = static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
  }
}

// Why a bound account may no longer use the session; nullptr while it may.
const char* RevalidationFailure(const std::string& account, const std::string& password, const std::string& address,
                                bool& fileOpened, GatewayUserRecord& record) {
  // An account file that does not open gives nullptr (keep serving) with fileOpened false, so the
  // caller does not count this as a completed revalidation.
  if (!FindAccount(account, record, fileOpened)) {
    return fileOpened ? "Connection terminated - user account deleted" : nullptr;
  }
  if (!record.smppLoginEnabled) return "Connection terminated - SMPP access is not enabled for account";
  // Case-insensitive, like the comparison at bind.
  if (strcasecmp(Field(record.password, sizeof record.password).c_str(), password.c_str()) != 0) {
    return "Connection terminated - account password is no longer valid";
  }
  const std::string allowed = Field(record.allowedAddresses, sizeof record.allowedAddresses);
  // An empty address list admits any address.
  if (!allowed.empty() && IPInMaskList(address, allowed) == 0) {
    return "Connection terminated - IP address restrictions have changed";
  }
  return nullptr;
}

// The session's flag file, held (flock) while it lives.
class FlagFile {
 public:
  // Fails only when the directory cannot be made, or when the file exists and another holder still
  // has it locked. The session goes on without a flag in that case.
  bool Create(const std::string& path) {
    if (!CreateDirectoryPath(path)) return false;
    path_ = path;
    fd_ = CreateExclusive(path, true);
    if (!fd_ && errno == EEXIST) {
      // Left by a session that is gone: taken over while nobody holds it.
      FileClaim claim;
      if (claim.Claim(path)) {
        fd_ = UniqueFd(::dup(claim.fd()));
        // the dup shares the lock with the claim's descriptor
      }
    }
    return fd_.valid();
  }
  // Unlinks before closing, so the name disappears while the lock is still held.
  ~FlagFile() {
    if (!fd_) return;
    ::unlink(path_.c_str());  // still held: no reader deletes it first
    fd_.reset();
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

// Per-session state of one connection.
struct Session {
  int socket = -1;
  HalvecSession ssl = nullptr;
  const CorvaleApi* api = nullptr;
  std::string address;
  unsigned port = 0;
  std::string account, password;
  int bindCommand = 0;
  // 0 turns the idle check off; each revalidation reads it again from the settings.
  uint32_t idleSeconds = 0;
  uint32_t revalidateMs = 0;
  uint32_t lastRevalidation = 0;
  // Shared by all sessions of the account, taken at bind and released when the session ends.
  AccountThrottle* throttle = nullptr;
  // Filled by Yield; any nonzero value ends both session loops.
  int socketError = 0;

  // Checks after each wait; false ends the session.
  bool StillServing() {
    // Tick differences are unsigned, so a wrapped counter still gives the right span. A socket
    // missing from the table reads activity 0, so it counts as idle since tick 0. Example: with
    // idleSeconds 60 and 61000 ms since the last activity, the session ends.
    if (IsSocketAlive(socket) == 0) return false;
    const uint32_t now = GetSystemTickCount();
    if (idleSeconds > 0 && now - GetSMPPSessionActivity(socket) > idleSeconds * 1000u) {
      WriteDebugLog(kSessionTag, "Closing inactive connection");
      return false;
    }
    if (now - lastRevalidation > revalidateMs) {
      idleSeconds = tarsk::SMPPServerEnquireLink();
      bool opened = false;
      GatewayUserRecord record{};
      if (const char* why = RevalidationFailure(account, password, address, opened, record)) {
        WriteDebugLog(kSessionTag, why);
        return false;
      }
      if (opened) {
        // The timer restarts only after a read that succeeded, and the thread's forced sender copy
        // is refreshed from the same record.
        lastRevalidation = now;
        SetThreadForcedSender(account, Field(record.forcedSender, sizeof record.forcedSender));
      }  // an account file that did not open is tried after the next wait
    }
    return true;
  }

  void Yield(int seconds) {
    // Waits on the library for up to seconds; a socket failure is reported through socketError.
    api->SMPPServerYield(socket, ssl, seconds, account.c_str(), &socketError);
  }

  bool Unbound() const { return IsSMPPSessionUnbound(socket); }

  // One pass over the account's queue; false when the session must end.
  bool DeliverQueued();
};

// Starts from the stored options and appends each non-empty value as name=value, separated by ";
// ". Example: empty options and ServiceType "CMT" give "ServiceType=CMT".
std::string OptionsText(const SMSMessageRecord& m) {
  std::string text = m.SMPPOptions;
  auto add = [&](const char* name, const char* value) {
    if (value[0] == '\0') return;
    if (!text.empty()) text += "; ";
    text += name;
    text += value;
  };
  add("ServiceType=", m.ServiceType);
  add("SMSCRouteInfo=", m.ModemRouteName);
  if (text.size() > kOptionsChars) text.resize(kOptionsChars);
  return text;
}

// Walks the account's *.REQ files, one claimed file at a time, and stops early on a stop request.
// A file that does not load is skipped and left for a later pass. Files past the retry limit, or
// without a recipient, are deleted unsent.
bool Session::DeliverQueued() {
  const uint32_t maxAttempts = GetRetryMaxAttempts();
  QueueWalkState walk;
  for (int more = QueueFindFirst(walk, GetUserQDirectory(account), "*.REQ"); more && !StopRequested.load();
       more = QueueFindNext(walk)) {
    const std::string path = walk.root + walk.result;
    FileClaim claim;
    if (!claim.Claim(path)) continue;  // another session or a writer has it
    SMSMessageRecord m{};
    if (LoadSMSMessage(claim.fd(), m, nullptr, claim.size()) != LoadOutcome::Message) continue;
    auto drop = [&] {
      // A file that could not even be emptied logs both errors; one that was emptied but not
      // deleted logs only the second.
      const SpentFile spent = claim.DeleteSpentAndRelease();
      if (spent == SpentFile::Kept) WriteDebugLogF(kSessionTag, "Error:  could not empty %s", path.c_str());
      if (spent != SpentFile::Deleted) WriteDebugLogF(kSessionTag, "Error:  could not delete %s", path.c_str());
    };
    // Example: with a maximum of 3 attempts, a file at RetryCount 4 is deleted without another
    // try.
    if (m.RetryCount > 0 && static_cast<uint32_t>(m.RetryCount) > maxAttempts) {
      drop();
      continue;
    }
    if (m.RetryCount > 0 && !IsRetryDue(static_cast<uint32_t>(m.RetryCount), m.LastRetryTime)) continue;
    if (m.PhoneNumber[0] == '\0') {
      drop();
      continue;
    }
    const std::string options = OptionsText(m);
    const int result = api->SMPPServerSubmitMessage(socket, ssl, account.c_str(), m.Sender, m.PhoneNumber, m.PID,
                                                     m.DCS, m.UDH, m.Data, static_cast<int>(m.Flags), m.Binary,
                                                     m.ReceiptMessageId, nullptr, options.c_str());
    if (result == 0) {
      drop();
      // A delivery counts as session activity, so it resets the idle timer.
      TouchSMPPSession(socket);
      if (throttle != nullptr) ++throttle->deliveredCounter;
    } else if (result < 0 || result == static_cast<int>(ESME_RTHROTTLED) || result == static_cast<int>(ESME_RMSGQFUL)) {
      // Written through the claimed descriptor before Release lets another session claim the file.
      if (WriteRetryDetail(claim.fd()) < 0) WriteDebugLogF(kSessionTag, "Error:  could not update %s", path.c_str());
      claim.Release();
      if (IsSocketAlive(socket) == 0) return false;
    } else {
      drop();  // refused for good by the client
    }
    // Checked after each file, so an unbind stops the pass between messages.
    if (Unbound()) return false;
  }
  return true;
}

// Counts a refused login and answers it after the growing delay.
void RejectLogin(const Session& s, uint32_t sequence) {
  const uint32_t count = ++g_failedLogins;
  // Example: the third consecutive refusal waits 5 + 3 = 8 seconds.
  const unsigned delay = kRejectDelayBase + std::min(count, kRejectDelayGrowthMax);
  (void)SleepUnlessStopped(delay * 1000);  // a stop ends the delay; the answer still goes out
  (void)s.api->SMPPServerRejectLogin(s.socket, s.ssl, sequence, s.bindCommand);
}

char KindLetter(int bindCommand) {
  // Transmitter gives 'S', receiver gives 'R', and any other bind command gives 'T'.
  return bindCommand == SMPP_BIND_TRANSMITTER ? 'S' : bindCommand == SMPP_BIND_RECEIVER ? 'R' : 'T';
}

}  // namespace

void ThreadListenForSMPPConnections(int listenSocket) {
  ListenerBody(listenSocket, "ThreadListenForSMPPConnections", false);
}

void ThreadListenForSSLSMPPConnections(int listenSocket) {
  ListenerBody(listenSocket, "ThreadListenForSSLSMPPConnections", true);
}

void InternalProcessSMPPConnection(ListenerConnection& connection, HalvecSession sslSession) {
  ThreadFrame frame("InternalProcessSMPPConnection");
  const int socket = connection.socket();
  Session s;
  s.socket = socket;
  s.ssl = sslSession;
  s.api = SmppLibrary();
  s.address = net::PeerAddressText(socket);
  s.port = PeerPort(socket);
  WriteDebugLogF(kSessionTag, "Processing SMPP connection from %s...", s.address.c_str());
  s.idleSeconds = tarsk::SMPPServerEnquireLink();
  uint32_t maxConnections = tarsk::SMPPServerMaxConnectionsPerUser();
  s.revalidateMs = tarsk::SMPPServerValidateUserInterval() * 1000u;

  bool listed = false;
  FlagFile flag;
  char systemId[500] = "";
  char password[500] = "";
  uint32_t sequence = 0;
  int interfaceVersion = 0;
  // Nothing is read when the SMPP library is not loaded; the bind is handled only when the wait
  // returns 1.
  if (s.api != nullptr &&
      s.api->SMPPServerWaitForLogin(socket, s.ssl, g_bindWaitSeconds.load(), systemId, sizeof systemId, password,
                                    sizeof password, &sequence, &s.bindCommand, &interfaceVersion) == 1) {
    s.account = systemId;
    s.password = password;
    GatewayUserRecord record{};
    bool opened = false;
    // Needs the account to exist, SMPP login to be enabled, and the password to match without
    // regard to case.
    bool accepted = FindAccount(s.account, record, opened) && record.smppLoginEnabled != 0 &&
                    strcasecmp(Field(record.password, sizeof record.password).c_str(), s.password.c_str()) == 0;
    if (accepted) {
      // Found without regard to case: from here on the session is the account
      // as stored, or its quota, credit and queue would be another's.
      s.account = Field(record.userName, sizeof record.userName);
      const std::string allowed = Field(record.allowedAddresses, sizeof record.allowedAddresses);
      const bool addressAllowed = allowed.empty() || IPInMaskList(s.address, allowed) != 0;
      // Counted even when the address is refused: released at the end like any other.
      s.throttle = AcquireAccountThrottle(s.account);
      if (s.throttle != nullptr) {
        // The account's speed text can replace the configured per-user connection maximum.
        ApplySpeedText(Field(record.speedLimit, sizeof record.speedLimit), *s.throttle, maxConnections);
        // The count includes this session's own acquisition. Example: with a maximum of 2, a third
        // live session sees 3 > 2 and is refused.
        if (addressAllowed && AccountThrottleUsers(s.throttle) > maxConnections) {
          WriteDebugLogF(kSessionTag, "SMPP Connection rejected, connection count for user %s exceeds maximum of %u",
                         s.account.c_str(), maxConnections);
          accepted = false;
        }
      }
      accepted = accepted && addressAllowed;
    }
    if (!accepted) {
      RejectLogin(s, sequence);
    } else {
      g_failedLogins = 0;
      connection.Established();  // no longer gives way to newer connections
      // Revalidation intervals count from the accepted bind.
      s.lastRevalidation = GetSystemTickCount();
      (void)s.api->SMPPServerAcceptLogin(socket, s.ssl, sequence, s.bindCommand, interfaceVersion);
      SetThreadForcedSender(s.account, Field(record.forcedSender, sizeof record.forcedSender));
      listed = AddSMPPSession(socket);
      SetSMPPSocketOptions(socket);
      // A flag file that cannot be made is only logged; the session is served all the same.
      if (!flag.Create(ActiveSMPPUserFlagPath(s.address, s.port, KindLetter(s.bindCommand), s.account))) {
        WriteDebugLogF(kSessionTag, "Cannot create the session flag file for %s", s.account.c_str());
      }
      if (s.bindCommand == SMPP_BIND_TRANSMITTER) {
        // Queued messages of the account wait for a receiver.
        while (!StopRequested.load() && s.socketError == 0 && !s.Unbound()) {
          s.Yield(kTransmitterYieldSeconds);
          if (!s.StillServing()) break;
        }
      } else {
        // A receiver delivers first, then waits, then runs the checks; a failed pass or check ends
        // the loop.
        while (!StopRequested.load() && !s.Unbound()) {
          if (!s.DeliverQueued()) break;
          s.Yield(kReceiverYieldSeconds);
          if (s.socketError != 0 || !s.StillServing()) break;
        }
      }
      RemoveSMPPSession(socket);
      listed = false;
    }
  }
  if (listed) RemoveSMPPSession(socket);
  // Teardown order: forced sender copy, then throttle, then TLS session, then socket.
  ClearThreadForcedSender();
  if (s.throttle != nullptr) ReleaseAccountThrottle(s.throttle);
  WriteDebugLogF(kSessionTag, "Releasing SMPP connection from %s", s.address.c_str());
  if (s.ssl != nullptr) {
    if (const HalvecApi* ssl = LoadHalvecLibrary()) ssl->sslFreeSession(s.ssl);
  }
  CloseSocketGracefully(connection.Release(), kCloseWaitSeconds);
  // flag: closed and deleted last, when it goes out of scope
}

// Replaces any entry left for a reused socket number with a fresh tick and a cleared unbind flag.
bool AddSMPPSession(int socket) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  g_sessions[socket] = SessionEntry{GetSystemTickCount(), false};
  return true;
}

void RemoveSMPPSession(int socket) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  g_sessions.erase(socket);
}

void TouchSMPPSession(int socket) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  auto it = g_sessions.find(socket);
  if (it != g_sessions.end()) it->second.lastActivity = GetSystemTickCount();
}

void MarkSMPPSessionUnbound(int socket) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  auto it = g_sessions.find(socket);
  if (it != g_sessions.end()) it->second.unbound = true;
}

// 0 for a socket that is not listed.
uint32_t GetSMPPSessionActivity(int socket) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  auto it = g_sessions.find(socket);
  return it != g_sessions.end() ? it->second.lastActivity : 0;
}

// False for a socket that is not listed.
bool IsSMPPSessionUnbound(int socket) {
  std::lock_guard<std::mutex> hold(g_sessionsLock);
  auto it = g_sessions.find(socket);
  return it != g_sessions.end() && it->second.unbound;
}

void OnSMPPServerActivity(int socket, int kind) {
  // Kind 0 is activity; any other value marks the session unbound.
  if (kind == 0) TouchSMPPSession(socket);
  else MarkSMPPSessionUnbound(socket);
}

uint32_t FailedSMPPLoginCount() { return g_failedLogins.load(); }

std::string ActiveSMPPUserFlagPath(const std::string& address, unsigned port, char kind, const std::string& account) {
  std::string name = account;
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '\\', '-');
  return GetActiveSmppUsersDirectory() + address + "-" + std::to_string(port) + "-" + kind + "-" + name + ".FLG";
}

// A value of zero or less restores the 120-second default.
void SetSMPPBindWaitForTests(int seconds) { g_bindWaitSeconds = seconds > 0 ? seconds : kBindWaitSeconds; }

void SetSMPPListenerLimitsForTests(const ListenerLimits* limits) {
  std::lock_guard<std::mutex> hold(g_listenerLimitsLock);
  // nullptr restores the defaults; only listeners started afterwards see the change.
  g_listenerLimits = limits != nullptr ? *limits : kSmppListenerLimits;
}
