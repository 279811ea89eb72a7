// The SMPP branch of ThreadProcessModem over the SMPP library Corvale: bind,
// synchronous or windowed submission, keep-alive, the receiver connection
// thread and WDP segment joining. Outcomes go through RecordSendResult.
#include "gateway/links/smpp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/protocol_libraries.h"
#include "gateway/routing/inbound_sink.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/extra_parms.h"
#include "shared/encoding/gsm_alphabet.h"
#include "shared/frame/library_binding.h"
#include "shared/queue/message_log.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/retry_schedule.h"
#include "shared/accounts/send_pacing.h"
#include "shared/text/text_util.h"


namespace {

constexpr const char* kTag = "ThreadProcessModem";

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

std::string Key(const std::string& section, const char* key, const char* def, size_t max) {
  return Cut(SMSIniGetString(section.c_str(), key, def), max);
}

uint32_t Decimal(const std::string& s) {
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<uint64_t>(v * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(v);
}

void SplitPorts(const std::string& value, uint32_t& local, uint32_t& remote) {
  local = Decimal(value);
  size_t colon = value.find(':');
  remote = colon == std::string::npos ? 0 : Decimal(value.substr(colon + 1));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToUpper(a[i]) != CharToUpper(b[i])) return false;
  }
  return true;
}

bool DebugAsync() { return g_GatewaySettings.debug || g_GatewaySettings.debugAsyncSMPP; }

void CopyField(char* out, size_t size, std::string_view text) { CopyBounded(out, text, size); }

}  // namespace

// ---- Settings --------------------------------------------------------------------------

void LoadSmppSet(int, const std::string& section, SmppSet& s) {
  s = SmppSet();
  s.interfaceVersion = EqualNoCase(SMSIniGetString(section.c_str(), "SMPPVersion", ""), "v3.3") ? 0x33 : 0x34;
  s.systemId = Key(section, "UserName", "", 149);
  s.password = Key(section, "Password", "", 149);
  s.addressRange = Key(section, "AddressRange", "", 149);
  s.systemType = Key(section, "SystemType", "", 149);
  s.senderList = Key(section, "SenderAddress", "", 499);
  s.firstSender = Cut(s.senderList.substr(0, s.senderList.find(',')), 149);
  s.bindAddress = Key(section, "BindIP", "", 49);
  s.routeName = Key(section, "RouteName", "", 99);
  s.validity = Key(section, "Validity", "", 49);
  s.disableReceipts = IsYes(SMSIniGetString(section.c_str(), "DisableDeliveryReceipt", ""));
  SplitPorts(SMSIniGetString(section.c_str(), "SenderPort", ""), s.senderPortLocal, s.senderPortRemote);
  SplitPorts(SMSIniGetString(section.c_str(), "ReceiverPort", ""), s.receiverPortLocal, s.receiverPortRemote);
  s.receive = IsYes(SMSIniGetString(section.c_str(), "Receive", ""));
  s.senderOverride = IsYes(SMSIniGetString(section.c_str(), "SenderAddressOverride", "Yes"));
  s.singleConnection = IsYes(SMSIniGetString(section.c_str(), "ReceiveSingleConnection", ""));
  s.wdpAdaptation = IsYes(SMSIniGetString(section.c_str(), "WDPAdaptation", "No"));
  s.useTLV = IsYes(SMSIniGetString(section.c_str(), "UseTLV", "No"));
  s.receiveOnly = s.receive && !s.singleConnection && IsYes(SMSIniGetString(section.c_str(), "RoutePrefOnly", "")) &&
                  SMSIniGetString(section.c_str(), "Route1", "").empty();
  std::string keepAlive = SMSIniGetString(section.c_str(), "KeepAlive", "");
  s.keepAliveSeconds = keepAlive.empty() ? 58 : Decimal(keepAlive);
  s.keepAliveMs = s.keepAliveSeconds * 1000;
  s.useSSL = IsYes(SMSIniGetString(section.c_str(), "UseSSL", "No"));
  s.windowSize = Decimal(SMSIniGetString(section.c_str(), "WindowSize", ""));
  s.commandTimeout = Decimal(SMSIniGetString(section.c_str(), "CommandTimeout", ""));
  if (s.commandTimeout == 0) s.commandTimeout = 120;
}

int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& s) {
  constexpr const char* tag = "CheckReloadSmppSet";
  if (linkNumber > 0) {
    char key[32];
    snprintf(key, sizeof key, "Modem%d", linkNumber);
    std::string now = SMSIniGetString("TARSK", key, "");
    if (!EqualNoCase(now, section)) {
      WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.", section.c_str(),
                     now.c_str());
      return 1;
    }
  }
  SmppSet n;
  LoadSmppSet(-1, section, n);
  bool reconnect = n.interfaceVersion != s.interfaceVersion || n.systemId != s.systemId ||
                   n.password != s.password || n.addressRange != s.addressRange ||
                   !EqualNoCase(n.systemType, s.systemType) || n.bindAddress != s.bindAddress ||
                   n.receive != s.receive || n.singleConnection != s.singleConnection ||
                   n.senderPortLocal != s.senderPortLocal || n.senderPortRemote != s.senderPortRemote ||
                   n.receiverPortLocal != s.receiverPortLocal || n.receiverPortRemote != s.receiverPortRemote ||
                   n.wdpAdaptation != s.wdpAdaptation || n.useSSL != s.useSSL ||
                   (n.windowSize == 0) != (s.windowSize == 0) || n.receiveOnly != s.receiveOnly;
  if (n.receiveOnly && !s.receiveOnly) WriteDebugLogF(kTag, "Receive only connection for %s", section.c_str());
  s.firstSender = n.firstSender;
  s.senderList = n.senderList;
  s.senderOverride = n.senderOverride;
  s.keepAliveSeconds = n.keepAliveSeconds;
  s.keepAliveMs = n.keepAliveMs;
  s.useTLV = n.useTLV;
  s.routeName = n.routeName;
  s.validity = n.validity;
  s.disableReceipts = n.disableReceipts;
  if (n.windowSize != 0 && s.windowSize != 0) s.windowSize = n.windowSize;
  s.commandTimeout = n.commandTimeout;
  if (reconnect) {
    WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}

void SetSMPPSocketOptions(int socket) {
  int receive = 32768;
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  if (IsYes(SMSIniGetString("TARSK", "SMPPNoDelay", ""))) {
    int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } else {
    int send = 16384;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  }
}

std::string BuildSmppOptionsText(const SMSMessageRecord& r) {
  std::string text = r.SMPPOptions;
  // A service type may be one an SMSC or a client chose: escaped, it cannot add an item.
  auto add = [&text](const char* name, const char* value) {
    if (value[0] != '\0') AppendExtraParm(text, name, value, std::string::npos);
  };
  add("LocalUser", r.SubmitUser);
  add("ServiceType", r.ServiceType);
  add("Validity", r.Validity);
  if (text.size() > 750) CutExtraParms(text, Utf8CutLength(text, 750));
  return text;
}

std::string ChooseSmppSender(const SMSMessageRecord& r, const SmppSet& s) {
  if (r.Sender[0] != '\0' && (s.senderOverride || InCommaList(r.Sender, s.senderList.c_str()))) return r.Sender;
  return s.firstSender;
}

std::string RemoveConcatElements(std::string_view udhHex) {
  std::vector<uint8_t> octets;
  std::string_view cursor = udhHex;
  while (!cursor.empty()) octets.push_back(ReadHexByte(cursor));
  if (octets.empty()) return {};
  size_t length = std::min<size_t>(octets[0], 149);
  length = std::min(length, octets.size() - 1);
  std::vector<uint8_t> kept;
  size_t i = 1;
  while (i + 1 <= length) {
    uint8_t id = octets[i];
    size_t ieLength = octets[i + 1];
    size_t end = std::min(i + 2 + ieLength, length + 1);
    if (id != 0x00 && id != 0x08) kept.insert(kept.end(), octets.begin() + static_cast<long>(i), octets.begin() + static_cast<long>(end));
    i = end;
  }
  if (kept.empty()) return {};
  std::string out;
  char buf[4];
  snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(kept.size()));
  out += buf;
  for (uint8_t o : kept) {
    snprintf(buf, sizeof buf, "%02X", o);
    out += buf;
  }
  return out;
}

// ---- Windowed queue ---------------------------------------------------------------------

namespace {
std::mutex SmppAsyncQueuesLock;  // guards every SMPPSubmitAsyncQ's job list

bool JobDone(const SMPPSubmitAsyncJob& job) { return __atomic_load_n(&job.done, __ATOMIC_ACQUIRE) != 0; }

void WakeQueue(void* context) { static_cast<SMPPSubmitAsyncQ*>(context)->wake.Signal(); }
}  // namespace

void SMPPSubmitAsyncQAdd(SMPPSubmitAsyncQ& q, SmppAsyncEntry* entry) {
  size_t depth;
  {
    std::lock_guard<std::mutex> lock(SmppAsyncQueuesLock);
    q.jobs.push_back(entry);
    depth = q.jobs.size();
  }
  if (g_GatewaySettings.debug) WriteDebugLogF("SMPPSubmitAsyncQ", "Depth %zu", depth);
}

void SMPPSubmitAsyncQCancel(SMPPSubmitAsyncQ& q) {
  std::lock_guard<std::mutex> lock(SmppAsyncQueuesLock);
  for (SmppAsyncEntry* e : q.jobs) __atomic_store_n(&e->job.cancel, 1, __ATOMIC_RELEASE);
}

size_t SMPPSubmitAsyncQDepth(SMPPSubmitAsyncQ& q) {
  std::lock_guard<std::mutex> lock(SmppAsyncQueuesLock);
  return q.jobs.size();
}

unsigned CheckSmppSubmitAsyncQ(SMPPSubmitAsyncQ& q, unsigned n) {
  unsigned taken = 0;
  for (uint64_t round = 0; round <= n; ++round) {
    SmppAsyncEntry* entry = nullptr;
    size_t depth = 0;
    {
      std::lock_guard<std::mutex> lock(SmppAsyncQueuesLock);
      auto it = std::find_if(q.jobs.begin(), q.jobs.end(), [](SmppAsyncEntry* e) { return JobDone(e->job); });
      if (it == q.jobs.end()) break;
      entry = *it;
      q.jobs.erase(it);
      depth = q.jobs.size();
    }
    ++taken;
    IniReadBatch batch;  // one check of each file for recording this job's outcome
    WriteDebugLog("CheckSmppSubmitAsyncQ", entry->job.localMessageId);
    if (g_GatewaySettings.debug) WriteDebugLogF("SMPPSubmitAsyncQ", "Depth %zu", depth);
    std::unique_ptr<SmppAsyncEntry> owned(entry);
    int status = entry->job.status;
    q.throttled.store(status == ESME_RTHROTTLED ? 1 : 0);
    SendResult result;
    result.status = status;
    if (status == 0) {
      result.smscId = entry->job.messageId;
      result.idRecorded = true;  // the library stored the id mapping
    } else if (q.api != nullptr) {
      result.errorText = q.api->SMPPErrorText(status);
    }
    // A windowed failure never raised the link-down flag (only the link
    // checks do), so a final one has nothing to clear.
    if (entry->message) RecordSendResult(q.rules, *entry->message, result);
  }
  return taken;
}

void ThreadSmppSubmitAsyncHelper(SMPPSubmitAsyncQ* q) {
  ThreadFrame frame("ThreadSmppSubmitAsyncHelper");
  q->running.fetch_add(1);
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "Start Thread");
  while (!StopRequested.load() && !q->stop.load()) {
    CheckSmppSubmitAsyncQ(*q, 500000);
    q->wake.Wait(SMPPSubmitAsyncQDepth(*q) > 0 ? 1000 : 5000);
  }
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "End Thread");
  q->running.fetch_sub(1);  // the last touch of the queue: its owner may free it now
}

// ---- Connections ----------------------------------------------------------------------------

namespace {

struct SmppConnection {
  int socket = -1;
  SMPPSession session = nullptr;
};

void CloseGracefully(int socket) {
  if (socket < 0) return;
  shutdown(socket, SHUT_WR);
  close(socket);
}

const HalvecApi* UsableSsl() { return g_GatewaySettings.sslUsable ? LoadHalvecLibrary() : nullptr; }

// One connection attempt as transmitter, transceiver, receiver. On failure
// the text is set and nothing stays open.
bool OpenSmppConnection(const CorvaleApi* api, const std::string& link, const SmppSet& s, const std::string& host,
                        int linkPort, bool receiver, int bindCommand, SmppConnection& c, std::string& failure,
                        const char* tag) {
  char text[600];
  c = SmppConnection();
  if (api == nullptr) {
    failure = "SMPP Failure -- Support DLL CORVALE.DLL did not initialize";
    return false;
  }
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    failure = "SMPP Failure -- General Socket Error";
    return false;
  }
  uint32_t localPort = receiver ? s.receiverPortLocal : s.senderPortLocal;
  uint32_t remotePort = receiver ? s.receiverPortRemote : s.senderPortRemote;
  if (!s.bindAddress.empty() || localPort != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool ok = localPort <= 65535 && (s.bindAddress.empty() || inet_pton(AF_INET, s.bindAddress.c_str(), &local.sin_addr) == 1) &&
              bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (!ok) {
      snprintf(text, sizeof text, "SMPP Failure -- Unable to bind to SMPP %s port %u", receiver ? "receiver" : "sender",
               localPort);
      failure = text;
      CloseGracefully(sock);
      return false;
    }
    if (localPort != 0) WriteDebugLogF(tag, "Debug:  SMPP %s port bound to %u", receiver ? "receiver" : "sender", localPort);
  }
  int port = remotePort != 0 ? static_cast<int>(remotePort) : linkPort;
  if (api->SMPPConnect(sock, link.c_str(), host.c_str(), port) != 0) {
    snprintf(text, sizeof text, "SMPP Failure -- Unable to connect to SMPP server at %s:%u", host.c_str(),
             static_cast<unsigned>(port));
    failure = text;
    CloseGracefully(sock);
    return false;
  }
  const HalvecApi* ssl = UsableSsl();
  if (ssl != nullptr && s.useSSL) {
    char diagnostic[kHalvecDiagnosticSize] = {};
    c.session = ssl->sslInitSession(sock, diagnostic);
    if (c.session == nullptr) {
      snprintf(text, sizeof text,
               "SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at %s:%u", host.c_str(),
               static_cast<unsigned>(port));
      failure = text;
      WriteDebugLog(kTag, diagnostic);
      CloseGracefully(sock);
      return false;
    }
    if (diagnostic[0] != '\0') WriteDebugLog(kTag, diagnostic);
  }
  int status = api->SMPPBind(sock, c.session, link.c_str(), static_cast<int>(s.interfaceVersion), bindCommand,
                             s.systemId.c_str(), s.password.c_str(), s.systemType.c_str());
  if (status != 0) {
    failure = std::string("SMPP Failure -- Unable to login to SMPP server with specified parameters:  ") +
              api->SMPPErrorText(status);
    if (c.session != nullptr && ssl != nullptr) ssl->sslFreeSession(c.session);
    c.session = nullptr;
    CloseGracefully(sock);
    return false;
  }
  c.socket = sock;
  WriteDebugLogF(tag, "SMPP connection OK %s", link.c_str());
  SetSMPPSocketOptions(sock);
  return true;
}

void CloseSmppConnection(const CorvaleApi* api, const std::string& link, const SmppSet& s, SmppConnection& c,
                         bool unbind) {
  if (c.socket < 0) return;
  if (unbind && api != nullptr) api->SMPPUnbind(c.socket, c.session, link.c_str(), static_cast<int>(s.interfaceVersion));
  const HalvecApi* ssl = UsableSsl();
  if (c.session != nullptr && ssl != nullptr) ssl->sslFreeSession(c.session);
  c.session = nullptr;
  CloseGracefully(c.socket);
  c.socket = -1;
}

void SplitLinkAddress(const std::string& link, std::string& host, int& port) {
  host.clear();
  port = 0;
  SplitHostPort(std::string_view(link).substr(std::min<size_t>(7, link.size())), host, port);
}

// Sleeps ms in one-millisecond steps, as the polling waits do.
void SleepMs(unsigned ms) { usleep(ms * 1000); }

// ---- The branch --------------------------------------------------------------------------------

class SmppBranch : public LinkBranch {
 public:
  SmppBranch(LinkThread& t, const CorvaleApi* api) : api_(api) {
    SplitLinkAddress(t.linkName, host_, port_);
    LoadSmppSet(static_cast<int>(t.linkNumber), t.sectionName, set_);
    if (set_.receiveOnly) WriteDebugLogF(kTag, "Receive only connection for %s", t.linkName.c_str());
  }

  OutcomeRules Rules(const LinkThread& t) const override { return {t.linkName, FinalRule::Smpp, -1}; }
  std::string RouteName() const override { return set_.routeName; }
  bool ReceiveOnly() const override { return set_.receiveOnly; }

  void ApplyLinkDefaults(SMSMessageRecord& r) const override {
    if (r.Validity[0] == '\0' && !set_.validity.empty()) CopyField(r.Validity, sizeof r.Validity, set_.validity);
    if (set_.disableReceipts) r.Flags &= ~(kMsgReceiptRequested | kMsgNonDelReceiptRequested);
  }

  bool CheckReload(LinkThread& t) override {
    return CheckReloadSmppSet(static_cast<int>(t.linkNumber), t.sectionName, set_) != 0;
  }

  void Start(LinkThread& t) override {
    if (api_ != nullptr) api_->SMPPSetReceiveMessageCallback(&inbound::SMPPReceiveMessageCallback);
    // The blocks are shared with the auxiliary threads, so one that outlives
    // its stop wait never writes into freed memory.
    receiver_ = std::make_shared<LinkThreadControl>();
    receiveQ_ = std::make_shared<LinkThreadControl>();
    receiver_->linkName = t.linkName;
    receiveQ_->linkName = t.linkName;
    if (set_.receive && !set_.singleConnection && !set_.receiveOnly) {
      receiver_->ended = 0;
      if (!StartGatewayThread([c = receiver_] { ThreadProcessSMPPReceive(c.get()); })) receiver_->ended = 1;
    }
    if (set_.windowSize != 0) {
      receiveQ_->ended = 0;
      if (!StartGatewayThread([c = receiveQ_] { ThreadProcessSMPPReceiveAsyncQ(c.get()); })) receiveQ_->ended = 1;
    }
  }

  void Finish(LinkThread& t) override {
    if (receiver_) StopLinkAuxiliaryThread(*receiver_);
    if (receiveQ_) {
      receiveQ_->stopRequest = 1;
      SetEventForInterface("SmppReceiveAsync", t.linkName.c_str());
      StopLinkAuxiliaryThread(*receiveQ_);
    }
  }

  bool Connect(LinkThread& t, std::string& failure) override {
    int bindCommand = set_.receiveOnly        ? SMPP_BIND_RECEIVER
                      : set_.singleConnection ? SMPP_BIND_TRANSCEIVER
                                              : SMPP_BIND_TRANSMITTER;
    return OpenSmppConnection(api_, t.linkName, set_, host_, port_, false, bindCommand, conn_, failure, kTag);
  }

  void BeginSession(LinkThread& t) override {
    windowed_ = set_.windowSize != 0 && api_->SMPPSubmitMessageAsync != nullptr && !(set_.wdpAdaptation && !set_.useTLV);
    if (!windowed_) return;
    queue_ = std::make_shared<SMPPSubmitAsyncQ>();
    queue_->rules = Rules(t);
    queue_->api = api_;
    if (g_GatewaySettings.smppSubmitAsyncHelperThread) {
      long long extra = ParseSettingNumber(SMSIniGetString("TARSK", "AsyncCallbackThreads", ""));
      long long threads = extra > 1 ? extra : 1;
      for (long long i = 0; i < threads && i < 64; ++i) StartGatewayThread([q = queue_] { ThreadSmppSubmitAsyncHelper(q.get()); });
      for (int i = 0; i < 60 && queue_->running.load() == 0 && !t.Stopping(); ++i) LinkSleep(t, 1000);
    }
  }

  void EndSession(LinkThread& t) override {
    if (!windowed_ || queue_ == nullptr) return;
    // Also for helpers started but not yet running: they must not outlive the session.
    queue_->stop = 1;
    queue_->wake.Signal();
    if (HelpersRun()) {
      for (int i = 0; i < 120 && queue_->running.load() > 0; ++i) {
        queue_->wake.Signal();
        SleepMs(queue_->running.load() > 0 ? 1000 : 0);
      }
    }
    unsigned n = std::max<unsigned>(set_.windowSize, 10000);
    Yield(t, 1);
    CheckSmppSubmitAsyncQ(*queue_, n);
    if (SMPPSubmitAsyncQDepth(*queue_) > 0) {
      SMPPSubmitAsyncQCancel(*queue_);
      // The library completes cancelled jobs at its next sweep; bounded, so a
      // dead connection cannot hold the thread.
      for (int i = 0; i < 300 && SMPPSubmitAsyncQDepth(*queue_) > 0; ++i) {
        Yield(t, 0);
        CheckSmppSubmitAsyncQ(*queue_, n);
        SleepMs(100);
      }
    }
    if (SMPPSubmitAsyncQDepth(*queue_) > 0) {
      // Jobs the library never gave back stay lent to it, and so does the
      // queue their wake routine names; their files are let go (and no late
      // completion may record an outcome for them) so they are sent again
      // later: at least once, never lost.
      {
        std::lock_guard<std::mutex> lock(SmppAsyncQueuesLock);
        for (SmppAsyncEntry* e : queue_->jobs) {
          if (!e->message) continue;
          e->message->claim.Release();
          ReleaseSARLock(e->message->fileName, e->message->account, t.linkName, true, e->message->sarLock);
          e->message.reset();
        }
      }
      static std::mutex lentLock;
      static auto* lent = new std::vector<std::shared_ptr<SMPPSubmitAsyncQ>>();  // never freed: the library may still write the jobs
      std::lock_guard<std::mutex> lock(lentLock);
      lent->push_back(queue_);
      WriteDebugLog(kTag, "Error:  submissions still outstanding when the window closed");
    }
    queue_.reset();
  }

  void Disconnect(LinkThread& t) override { CloseSmppConnection(api_, t.linkName, set_, conn_, t.failureCount == 0); }

  void Pace(LinkThread& t) override {
    if (!windowed_) PollSendInterval(t, false);
  }

  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    m->senderUsed = ChooseSmppSender(m->record, set_);
    return windowed_ ? SendWindowed(t, m) : SendSynchronous(t, m, result);
  }

  void AfterResult(LinkThread& t, const SendResult& result, Outcome outcome) override {
    SettleSiblings(outcome);
    if (windowed_ || result.status != ESME_RTHROTTLED) return;
    t.linkDown = 0;
    unsigned seconds = ThrottleDelay();
    uint32_t start = GetSystemTickCount();
    while (GetSystemTickCount() - start < seconds * 1000u && !t.linkDown.load() && !t.Stopping()) {
      Yield(t, 0);
      CheckStatus(t);
      SleepMs(1);
    }
  }

  void AfterRefused(LinkThread& t) override {
    if (!windowed_) return;
    Yield(t, 0);
    if (!HelpersRun()) CheckSmppSubmitAsyncQ(*queue_, 2);
  }

  void AfterFile(LinkThread& t) override {
    if (t.linkDown.load()) {
      bool alive = Enquire(t) == 0;
      if (windowed_) {
        WriteDebugLog(kTag, alive ? "Info -- SMPP Connection Error denied by SMPPEnquireLink"
                                  : "Info -- SMPP Connection Error confirmed by SMPPEnquireLink");
        if (alive) t.linkDown = 0;
      } else if (alive) {
        t.linkDown = 0;
        t.lastActivity = GetSystemTickCount();
      }
      return;
    }
    KeepAlive(t);
  }

  void AfterDirectory(LinkThread& t) override {
    if (!windowed_ || t.linkDown.load()) return;
    if (Yield(t, 0) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPYield 1");
  }

  void EndOfPass(LinkThread& t) override { windowed_ ? EndOfPassWindowed(t) : EndOfPassSynchronous(t); }

 private:
  bool HelpersRun() const {
    return g_GatewaySettings.smppSubmitAsyncHelperThread && queue_ != nullptr && queue_->running.load() > 0;
  }

  unsigned ThrottleDelay() const {
    std::string v = SMSIniGetString("TARSK", "SMPPThrottleErrorDelay", "");
    return v.empty() ? 5 : Decimal(v);
  }

  // SMPPYield; true when it reported the link down (the flag is then set).
  bool Yield(LinkThread& t, int seconds) {
    int socketError = 0;
    api_->SMPPYield(conn_.socket, conn_.session, t.linkName.c_str(), static_cast<int>(set_.interfaceVersion), seconds,
                    &socketError);
    if (socketError) t.linkDown = 1;
    return socketError != 0;
  }

  bool CheckStatus(LinkThread& t) {
    if (api_->SMPPCheckLinkStatus(conn_.socket, conn_.session, t.linkName.c_str()) != 0) return true;
    t.linkDown = 1;
    return false;
  }

  int Enquire(LinkThread& t) {
    return api_->SMPPEnquireLink(conn_.socket, conn_.session, t.linkName.c_str(), static_cast<int>(set_.interfaceVersion));
  }

  bool KeepAliveDue(const LinkThread& t) const {
    return set_.keepAliveMs != 0 && GetSystemTickCount() - t.lastActivity > set_.keepAliveMs;
  }

  // The keep-alive test: an enquire_link once the link was quiet too long.
  void KeepAlive(LinkThread& t) {
    if (!KeepAliveDue(t)) return;
    if (Enquire(t) == 0) {
      t.lastActivity = GetSystemTickCount();
    } else {
      t.linkDown = 1;
    }
  }

  // The polling form of pacing: the library keeps reading while we wait.
  void PollSendInterval(LinkThread& t, bool completeJobs) {
    if (t.sendInterval == 0) return;
    while (!t.Stopping() && !t.linkDown.load() && !CheckSendInterval(t.sendInterval, t.lastSendTick)) {
      Yield(t, 0);
      if (completeJobs && !HelpersRun()) CheckSmppSubmitAsyncQ(*queue_, 2);
      CheckStatus(t);
      SleepMs(1);
    }
  }

  void EndOfPassSynchronous(LinkThread& t) {
    if (set_.keepAliveMs != 0 && (t.linkDown.load() || KeepAliveDue(t))) {
      if (Enquire(t) == 0) {
        t.linkDown = 0;
        t.lastActivity = GetSystemTickCount();
      } else {
        t.linkDown = 1;
      }
    }
    CheckStatus(t);
    if (t.linkDown.load()) return;
    int wait = t.passSent == 0 ? 1 : 0;
    if (set_.keepAliveSeconds != 0 && (GetSystemTickCount() - t.lastActivity) / 1000 >= set_.keepAliveSeconds) wait = 0;
    Yield(t, wait);
  }

  void EndOfPassWindowed(LinkThread& t) {
    unsigned n = set_.windowSize;
    if (!t.linkDown.load()) {
      int wait = t.passSent == 0 ? 1 : 0;
      if (set_.keepAliveSeconds != 0 && (GetSystemTickCount() - t.lastActivity) / 1000 >= set_.keepAliveSeconds) wait = 0;
      if (Yield(t, wait) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPYield 2");
      if (!HelpersRun()) CheckSmppSubmitAsyncQ(*queue_, n);
    }
    if (set_.keepAliveMs != 0 && (t.linkDown.load() || KeepAliveDue(t))) {
      if (Enquire(t) == 0) {
        t.linkDown = 0;
        t.lastActivity = GetSystemTickCount();
      } else {
        t.linkDown = 1;
        if (DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPEnquireLink");
      }
    }
    if (!CheckStatus(t) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
    if (!t.linkDown.load()) {
      if (Yield(t, 0) && DebugAsync()) WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPYield 3");
      if (!HelpersRun()) CheckSmppSubmitAsyncQ(*queue_, n);
    }
  }

  // ---- Synchronous submission ----
  SendDisposition SendSynchronous(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) {
    // Down while pacing: no attempt is made, so none is counted against the message.
    if (t.linkDown.load()) return SendDisposition::Deferred;
    SMSMessageRecord& r = m->record;
    std::vector<std::unique_ptr<ClaimedMessage>> siblings;
    std::string joined;
    bool isJoined = false;
    if (set_.wdpAdaptation && !set_.useTLV && strncasecmp(m->fileName.c_str(), "SAR-", 4) == 0) {
      JoinResult join = JoinSegments(*m, siblings, joined);
      if (join == JoinResult::Incomplete) return SendDisposition::Deferred;
      isJoined = join == JoinResult::Joined;
    }
    std::string options = BuildSmppOptionsText(r);
    char messageId[SMPP_MESSAGE_ID_SIZE];
    CopyBounded(messageId, r.ReceiptMessageId, sizeof messageId);
    // A joined text may be longer than the record holds: it goes out whole.
    const char* data = isJoined ? joined.c_str() : r.Data;
    int status = api_->SMPPSubmitMessage(conn_.socket, conn_.session, t.linkName.c_str(),
                                         static_cast<int>(set_.interfaceVersion), m->senderUsed.c_str(), r.PhoneNumber,
                                         r.PID, r.DCS, r.UDH, data, static_cast<int>(r.Flags), r.Binary, messageId,
                                         sizeof messageId, m->localId.c_str(), options.c_str());
    result.status = status;
    if (status == 0) {
      t.lastActivity = GetSystemTickCount();
      result.smscId = messageId;
      result.idRecorded = true;  // the library stores the mapping itself
      OutcomeRules rules = Rules(t);
      for (auto& s : siblings) {
        s->senderUsed = m->senderUsed;
        RecordSiblingSent(rules, *s, result.smscId);
        ++t.passSent;
        ++t.directorySent;
      }
    } else {
      result.errorText = api_->SMPPErrorText(status);
      t.linkDown = 1;
      siblings_ = std::move(siblings);  // held until the outcome is known (AfterResult)
    }
    return SendDisposition::Completed;
  }

  // The other segments of a joined message that was not sent. After a retry
  // they wait unchanged (only the opened file records the failure); after a
  // final failure they go with it, each leaving its ".ERR" copy, since no
  // later pass could ever join them again without their first part.
  void SettleSiblings(Outcome outcome) {
    std::vector<std::unique_ptr<ClaimedMessage>> siblings = std::move(siblings_);
    siblings_.clear();
    if (outcome != Outcome::Failed || siblings.empty()) return;  // released as they go
    for (auto& s : siblings) {
      SaveFailedMessageCopy(s->fd(), s->path);
      if (strncasecmp(s->account.c_str(), kNotificationQueuePrefix, strlen(kNotificationQueuePrefix)) != 0) {
        SubtractStatisticsCounter(kCounterSMSQSize, 1);
      }
      if (ftruncate(s->fd(), 0) != 0 || !s->claim.DeleteAndRelease()) {
        WriteDebugLogF(kTag, "Error:  could not delete %s", s->path.c_str());
      }
    }
    RemoveSARLockIfDone(siblings.front()->fileName, siblings.front()->account);
  }

  enum class JoinResult { NotJoined, Joined, Incomplete };

  // WDP adaptation: every segment of the group is taken and their data joined
  // (into `joined`, and as much as fits into the opened file's record, for
  // the logs). Incomplete when a segment is missing or held.
  JoinResult JoinSegments(ClaimedMessage& m, std::vector<std::unique_ptr<ClaimedMessage>>& siblings,
                          std::string& joined) {
    std::string_view name = m.fileName;
    size_t dot = name.rfind('.');
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    size_t seqDash = stem.rfind('-');
    if (seqDash == std::string_view::npos || seqDash < 5) return JoinResult::NotJoined;
    size_t totalDash = stem.rfind('-', seqDash - 1);
    if (totalDash == std::string_view::npos || totalDash < 5) return JoinResult::NotJoined;
    size_t refDash = stem.rfind('-', totalDash - 1);
    if (refDash == std::string_view::npos || refDash < 4) return JoinResult::NotJoined;
    std::string_view ref = stem.substr(refDash + 1, totalDash - refDash - 1);
    unsigned total = Decimal(std::string(stem.substr(totalDash + 1, seqDash - totalDash - 1)));
    unsigned seq = Decimal(std::string(stem.substr(seqDash + 1)));
    if (ref.empty() || !std::all_of(ref.begin(), ref.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); })) return JoinResult::NotJoined;
    if (total == 0 || seq == 0 || seq > total) return JoinResult::NotJoined;
    if (total > 255) return JoinResult::NotJoined;  // sent segment by segment
    fprintf(stderr, "Debug:  segCount=%u, segNum=%u\r\n", total, seq);
    std::string directory = m.path.substr(0, m.path.size() - m.fileName.size());
    std::string base(stem.substr(0, totalDash));
    std::vector<ClaimedMessage*> ordered(total + 1, nullptr);
    ordered[seq] = &m;
    for (unsigned i = 1; i <= total; ++i) {
      if (i == seq) continue;
      std::string siblingName = base + "-" + std::to_string(total) + "-" + std::to_string(i) + std::string(extension);
      std::string path = directory + siblingName;
      fprintf(stderr, "tempFilename=%s\r\n", path.c_str());
      auto s = std::make_unique<ClaimedMessage>();
      if (!s->claim.Claim(path, O_RDWR)) {
        siblings.clear();  // releases every taken sibling
        return JoinResult::Incomplete;
      }
      s->path = path;
      s->fileName = siblingName;
      s->account = m.account;
      s->localId = siblingName.substr(0, siblingName.rfind('.'));
      LoadSMSMessage(s->fd(), s->record);
      ordered[i] = s.get();
      siblings.push_back(std::move(s));
    }
    SMSMessageRecord& r = m.record;
    std::string udh = RemoveConcatElements(r.UDH);
    bool unpack = IsGSM7BitDCS(r.DCS) && udh.empty();
    std::string data;
    for (unsigned i = 1; i <= total; ++i) {
      const SMSMessageRecord& part = ordered[i]->record;
      if (unpack) {
        data += UnpackGSM7HexToUTF8(part.Data, static_cast<unsigned>(strlen(part.UDH) / 2) % 7);
      } else {
        data += std::string_view(part.Data).substr(0, 8192);
      }
    }
    CopyField(r.UDH, sizeof r.UDH, udh);
    joined = data;
    data.resize(Utf8CutLength(data, sizeof r.Data - 1));
    CopyField(r.Data, sizeof r.Data, data);
    // A UDH left after the concatenation elements keeps the message binary;
    // unpacked text is not; otherwise the file's own flag stands.
    r.Binary = !udh.empty() ? 1 : unpack ? 0 : m.binaryAsLoaded;
    return JoinResult::Joined;
  }

  // ---- Windowed submission ----
  SendDisposition SendWindowed(LinkThread& t, std::unique_ptr<ClaimedMessage>& m) {
    SMSMessageRecord& r = m->record;
    auto entry = std::make_unique<SmppAsyncEntry>();
    SMPPSubmitAsyncJob& job = entry->job;
    job.queueFile = m->fd();
    CopyField(job.queueFilePath, sizeof job.queueFilePath, m->path);
    CopyField(job.queueFileName, sizeof job.queueFileName, m->fileName);
    CopyField(job.queueFolder, sizeof job.queueFolder, m->account);
    CopyField(job.messageId, sizeof job.messageId, r.ReceiptMessageId);
    CopyField(job.section, sizeof job.section, t.linkName);
    CopyField(job.localMessageId, sizeof job.localMessageId, m->localId);
    CopyField(job.submittedBy, sizeof job.submittedBy, r.SubmittedBy);
    CopyField(job.recipient, sizeof job.recipient, r.PhoneNumber);
    job.binary = r.Binary;
    job.pid = r.PID;
    job.dcs = r.DCS;
    CopyField(job.udh, sizeof job.udh, r.UDH);
    CopyField(job.data, sizeof job.data, r.Data);
    CopyField(job.submitUser, sizeof job.submitUser, r.SubmitUser);
    CopyField(job.sender, sizeof job.sender, m->senderUsed);
    job.retryCount = r.RetryCount;
    job.retryLimit = m->retryLimit;
    job.messageFlags = static_cast<int32_t>(r.Flags);
    job.timeout = static_cast<int32_t>(set_.commandTimeout);
    memcpy(&job.lastRetryTime, &r.LastRetryTime, std::min(sizeof job.lastRetryTime, sizeof r.LastRetryTime));
    memcpy(&job.firstAttemptTime, &r.FirstAttemptTime, std::min(sizeof job.firstAttemptTime, sizeof r.FirstAttemptTime));
    job.sarLock = m->sarLock.valid() ? m->sarLock.get() : -1;
    job.wake = &WakeQueue;
    job.wakeContext = queue_.get();
    std::string options = BuildSmppOptionsText(r);

    // Throttled: hold back while the SMSC asks us to.
    if (queue_->throttled.load()) {
      unsigned seconds = ThrottleDelay();
      uint32_t start = GetSystemTickCount();
      while (queue_->throttled.load() && GetSystemTickCount() - start < seconds * 1000u && !t.Stopping()) {
        Yield(t, 0);
        if (!HelpersRun()) CheckSmppSubmitAsyncQ(*queue_, 2);
        if (!CheckStatus(t)) break;
        SleepMs(1);
      }
    }
    // The window.
    uint32_t fullSince = 0;
    bool noted = false;
    while (SMPPSubmitAsyncQDepth(*queue_) >= std::max<uint32_t>(set_.windowSize, 1) && !t.Stopping()) {
      Yield(t, 0);
      if (HelpersRun()) {
        queue_->wake.Signal();
      } else {
        CheckSmppSubmitAsyncQ(*queue_, 2);
      }
      if (!CheckStatus(t)) break;
      if (!noted) {
        noted = true;
        fullSince = GetSystemTickCount();
      }
      SleepMs(1);
    }
    uint32_t waited = noted ? GetSystemTickCount() - fullSince : 0;
    PollSendInterval(t, true);
    // The link went down (or the thread stops) while we waited: the file is
    // let go unchanged rather than submitted into a dead or closing window,
    // where it would only collect a retry against its count.
    if (t.linkDown.load() || t.Stopping()) return SendDisposition::Deferred;

    int status = api_->SMPPSubmitMessageAsync(conn_.socket, conn_.session, t.linkName.c_str(),
                                              static_cast<int>(set_.interfaceVersion), m->senderUsed.c_str(),
                                              r.PhoneNumber, r.PID, r.DCS, r.UDH, r.Data, static_cast<int>(r.Flags),
                                              r.Binary, r.ReceiptMessageId, "", options.c_str(), &job);
    if (status != 0) {
      job.status = status;
      __atomic_store_n(&job.done, 1, __ATOMIC_RELEASE);
    }
    entry->message = std::move(m);
    SMPPSubmitAsyncQAdd(*queue_, entry.release());
    t.lastActivity = GetSystemTickCount();
    if (DebugAsync() && noted) {
      char text[120];
      snprintf(text, sizeof text, "Info -- %u ms wait time for SMPP window size %u", waited, set_.windowSize);
      WriteSMSOutLog("System", "", t.linkName, text);
      WriteDebugLog(kTag, text);
    }
    if (!HelpersRun()) CheckSmppSubmitAsyncQ(*queue_, 2);
    if (status != 0 && !CheckStatus(t) && DebugAsync()) {
      WriteDebugLog(kTag, "Info -- SMPP Connection Error reported by SMPPCheckLinkStatus");
    }
    return SendDisposition::Taken;
  }

  const CorvaleApi* api_;
  SmppSet set_;
  std::string host_;
  int port_ = 0;
  SmppConnection conn_;
  bool windowed_ = false;
  std::shared_ptr<SMPPSubmitAsyncQ> queue_;
  std::vector<std::unique_ptr<ClaimedMessage>> siblings_;  // of a joined message whose send failed
  std::shared_ptr<LinkThreadControl> receiver_;
  std::shared_ptr<LinkThreadControl> receiveQ_;
};

}  // namespace

std::unique_ptr<LinkBranch> MakeSmppBranchWith(LinkThread& t, const CorvaleApi* api) {
  return std::make_unique<SmppBranch>(t, api);
}

std::unique_ptr<LinkBranch> MakeSmppBranch(LinkThread& t) { return MakeSmppBranchWith(t, g_Corvale); }

// ---- Receiver connection ----------------------------------------------------------------------

void ThreadProcessSMPPReceive(LinkThreadControl* control) {
  constexpr const char* tag = "ThreadProcessSMPPReceive";
  ThreadFrame frame(tag);
  const CorvaleApi* api = g_Corvale;
  std::string link = control->linkName;
  std::string section = ConnectionSectionName(link);
  SmppSet set;
  LoadSmppSet(-1, section, set);
  std::string host;
  int port = 0;
  SplitLinkAddress(link, host, port);
  uint32_t failures = 0;
  auto stopping = [control] { return StopRequested.load() != 0 || control->stopRequest.load() != 0; };
  while (!stopping()) {
    SmppConnection c;
    std::string failure;
    if (OpenSmppConnection(api, link, set, host, port, true, SMPP_BIND_RECEIVER, c, failure, tag)) {
      failures = 0;
      uint32_t lastActivity = GetSystemTickCount();
      int linkDown = 0;
      while (!linkDown && !stopping() && api->SMPPCheckLinkStatus(c.socket, c.session, nullptr) != 0) {
        if (set.keepAliveMs != 0 && (linkDown || GetSystemTickCount() - lastActivity > set.keepAliveMs)) {
          if (api->SMPPEnquireLink(c.socket, c.session, link.c_str(), static_cast<int>(set.interfaceVersion)) != 0) {
            linkDown = 1;
          } else {
            lastActivity = GetSystemTickCount();
          }
          CheckReloadSmppSet(-1, section, set);
        }
        api->SMPPReceiveFromAsyncQ(link.c_str());
        if (!linkDown) {
          api->SMPPYield(c.socket, c.session, link.c_str(), static_cast<int>(set.interfaceVersion), 1, &linkDown);
        }
      }
      CloseSmppConnection(api, link, set, c, failures == 0);
    } else {
      ++failures;
      ReportLinkConnectFailure(link, failure, tag, false);
    }
    if (stopping()) break;
    if (failures == 0) failures = 1;
    time_t next = NextInitRetryTime(failures);
    while (time(nullptr) < next && !stopping()) usleep(1000 * 1000);
    CheckReloadSmppSet(-1, section, set);
  }
  control->ended.store(1);  // the last touch of the block
}

void ThreadProcessSMPPReceiveAsyncQ(LinkThreadControl* control) {
  ThreadFrame frame("ThreadProcessSMPPReceiveAsyncQ");
  std::string link = control->linkName;
  InterfaceEvent event = CreateEventForInterface("SmppReceiveAsync", link.c_str());
  if (event == nullptr) event = OpenEventForInterface("SmppReceiveAsync", link.c_str());
  while (!StopRequested.load() && !control->stopRequest.load()) {
    if (g_Corvale != nullptr) g_Corvale->SMPPReceiveFromAsyncQ(link.c_str());
    if (event != nullptr) {
      WaitEventForInterface(event, 5000);
    } else {
      usleep(100 * 1000);
    }
  }
  control->ended.store(1);
}
