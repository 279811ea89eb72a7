// The SMPP branch of the outbound link thread: the link's settings record
// SmppSet and its change check, synchronous and windowed submission through
// the SMPP library Corvale, keep-alive, the separate receiver connection and
// the joining of long-message segments for links in WDP adaptation mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/core/gateway_threads.h"
#include "gateway/links/link_thread.h"
#include "smpp/corvale.h"
#include "smpp/status.h"

// The settings of one SMPP link, read from its section by LoadSmppSet. Texts
// are cut to the sizes the record has always had (less the NUL).
struct SmppSet {
  uint32_t interfaceVersion = 0x34;  // SMPPVersion: "v3.3" -> 0x33
  std::string systemId;              // UserName (149)
  std::string password;              // Password (149)
  std::string addressRange;          // AddressRange (149)
  std::string systemType;            // SystemType (149)
  std::string firstSender;           // SenderAddress up to its first "," (149)
  std::string senderList;            // SenderAddress (499)
  std::string bindAddress;           // BindIP (49)
  std::string routeName;             // RouteName (99)
  std::string validity;              // Validity (49)
  bool disableReceipts = false;      // DisableDeliveryReceipt
  uint32_t senderPortLocal = 0;      // SenderPort "local[:remote]"
  uint32_t senderPortRemote = 0;
  uint32_t receiverPortLocal = 0;    // ReceiverPort "local[:remote]"
  uint32_t receiverPortRemote = 0;
  bool receive = false;              // Receive
  bool senderOverride = true;        // SenderAddressOverride, "Yes"
  bool singleConnection = false;     // ReceiveSingleConnection
  bool wdpAdaptation = false;        // WDPAdaptation, "No"
  bool receiveOnly = false;          // Receive, not single, RoutePrefOnly and no Route1
  bool useTLV = false;               // UseTLV, "No"
  uint32_t keepAliveSeconds = 58;    // KeepAlive: empty 58, "0" none
  uint32_t keepAliveMs = 58000;
  bool useSSL = false;               // UseSSL, "No"
  uint32_t windowSize = 0;           // WindowSize: 0 one at a time
  uint32_t commandTimeout = 120;     // CommandTimeout: 0 or empty 120
};

// linkNumber is not read; section is the link's section name.
void LoadSmppSet(int linkNumber, const std::string& section, SmppSet& set);
// 1 when the link must reconnect (its Modem<n> entry changed, or a setting
// that shapes the session did); updates the others in place. -1 skips the
// Modem<n> test.
int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& set);

// Receive buffer 32768; TCP_NODELAY with [TARSK] SMPPNoDelay, else send
// buffer 16384.
void SetSMPPSocketOptions(int socket);

// The options text of a submission: SMPPOptions, then LocalUser=,
// ServiceType=, Validity= items (750 characters at most).
std::string BuildSmppOptionsText(const SMSMessageRecord& record);
// The sender a link uses for a message.
std::string ChooseSmppSender(const SMSMessageRecord& record, const SmppSet& set);
// The UDH (hex) without its concatenation elements; "" when nothing remains.
std::string RemoveConcatElements(std::string_view udhHex);

// ---- Windowed submission ----------------------------------------------------------------
// One submission lent to the library, with the queue file it holds.
struct SmppAsyncEntry {
  SMPPSubmitAsyncJob job{};
  std::unique_ptr<ClaimedMessage> message;
};

// The window of one link thread. The list is guarded by one process-wide
// lock (SmppAsyncQueuesLock); the flags are plain words of one writer. The
// link thread and its completion threads share it (shared_ptr), so a helper
// that starts or ends late never touches a freed queue.
struct SMPPSubmitAsyncQ {
  std::deque<SmppAsyncEntry*> jobs;  // in submission order; size() is the depth
  std::atomic<int> running{0};       // completion threads alive
  std::atomic<int> stop{0};
  std::atomic<int> throttled{0};     // the last completed job ended with ESME_RTHROTTLED
  WakeEvent wake;
  OutcomeRules rules;
  const CorvaleApi* api = nullptr;   // for the error texts
};

void SMPPSubmitAsyncQAdd(SMPPSubmitAsyncQ& queue, SmppAsyncEntry* entry);
void SMPPSubmitAsyncQCancel(SMPPSubmitAsyncQ& queue);
size_t SMPPSubmitAsyncQDepth(SMPPSubmitAsyncQ& queue);
// Takes up to n + 1 completed jobs off the queue and records their outcome.
// Returns the number taken.
unsigned CheckSmppSubmitAsyncQ(SMPPSubmitAsyncQ& queue, unsigned n);
void ThreadSmppSubmitAsyncHelper(SMPPSubmitAsyncQ* queue);

// The receiver connection and the receive-queue drain of a link.
void ThreadProcessSMPPReceive(LinkThreadControl* control);
void ThreadProcessSMPPReceiveAsyncQ(LinkThreadControl* control);

// The branch for a link named "SMPP - host[:port]". api is the bound library
// (nullptr: every attempt fails as a link without its library).
std::unique_ptr<LinkBranch> MakeSmppBranch(LinkThread& t);
std::unique_ptr<LinkBranch> MakeSmppBranchWith(LinkThread& t, const CorvaleApi* api);
