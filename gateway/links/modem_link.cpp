// The GSM modem link kind: its branch of the link thread (sharing, opening,
// the AT initialisation, the send step, polls, the modem test and the
// closing), its reload check and the message-id key of its receipts.
#include "gateway/links/modem_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gateway/links/link_reports.h"
#include "gateway/links/link_set_change.h"
#include "gateway/links/modem_device.h"
#include "gateway/links/modem_receive.h"
#include "gateway/links/sms_submit_pdu.h"
#include "gateway/wap/mms_retrieval.h"
#include "shared/accounts/send_pacing.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/orbell_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/setting_table.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Trace tag for every line this link writes; the reply sizes below are passed to the readers,
// which keep at most size - 1 bytes (8191 for kReplySize).
constexpr const char* kTag = "ThreadProcessModem";
constexpr size_t kReplySize = 8192;
constexpr size_t kCommandReplySize = 2048;
// Reserved by Start and handed to ModemReceiveMessages as the reception buffer's limit.
constexpr size_t kReceptionSize = 65536;
constexpr unsigned kReplySeconds = 30;
// Allocate's inner loop makes at most this many ModemAllocate calls per round before the busy
// report.
constexpr unsigned kAllocateSeconds = 300;
// The status of every failed send, and the failure code the link's receipts report.
constexpr int kModemFailureCode = 69;
// A send is tried again only for a deferred indication or a Wavecom 512/513 error, so this bounds
// those repeats.
constexpr unsigned kMaxSendAttempts = 10;
// TestModem stops testing once more than this many failures in a row were counted; the hard reset
// is still tried.
constexpr uint32_t kMaxTestedFailures = 50;
// Used only when ATI0 names a Nokia modem and DelayAfterSend is 0.
constexpr unsigned kNokiaDelayAfterSendMs = 7500;
// Connect cuts the configured SMSC to this length, and FixServiceCentre refuses a queried number
// longer than it.
constexpr size_t kMaxSmscChars = 49;
// SendCommandList reads keys 1 up to this number, stopping earlier at the first empty one.
constexpr unsigned kMaxNumberedCommands = 1000;

// Commands of the link's section sent as they stand, read at each use.
#define MODEM_LINK_SECTION_SETTINGS(X)                            \
  X(Numbered, CommandPreInit, "CommandPreInit", "", Text<>)       \
  X(Numbered, CommandPostInit, "CommandPostInit", "", Text<>)     \
  X(Numbered, CommandPreSend, "CommandPreSend", "", Text<>)       \
  X(Numbered, CommandPostSend, "CommandPostSend", "", Text<>)

namespace modem_commands {
using SettingSource = SectionSource;
// Defines the reader functions modem_commands::CommandPreInit and the others, which
// SendCommandList takes as a CommandReader.
MODEM_LINK_SECTION_SETTINGS(SETTING_DEFINE_IN)
}  // namespace modem_commands

using CommandReader = std::string (*)(const std::string& section, unsigned n);

// Ask's outcomes: the command not written, nothing read, or some reply read, which may still be an
// ERROR.
enum class Exchange { SendFailed, NoReply, Replied };

// The reply as the failure text shows it: control characters as blanks.
std::string Visible(std::string_view reply) {
  std::string out(reply);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// which is 1 for a failure at the prompt wait and 2 for one after the body; the text is cut to 499
// characters.
std::string ModemResponseText(int which, std::string_view reply) {
  std::string text = which == 1 ? "ERROR - Modem Response (1):  " : "ERROR - Modem Response (2):  ";
  text += Visible(reply);
  if (text.size() > 499) text.resize(499);
  return text;
}

// The first non-blank character after pattern in text, or '\0'.
char FirstAfter(std::string_view text, std::string_view pattern) {
  // Example: "+CFUN: 1" with pattern "+CFUN:" gives '1'.
  size_t at = text.find(pattern);
  if (at == std::string_view::npos) return '\0';
  for (at += pattern.size(); at < text.size(); ++at) {
    if (text[at] != ' ' && text[at] != '\t') return text[at];
  }
  return '\0';
}

bool Contains(std::string_view text, std::string_view pattern) { return text.find(pattern) != std::string_view::npos; }
bool ContainsNoCase(std::string_view text, std::string_view pattern) {
  return FindStringNoCase(text, pattern) != std::string_view::npos;
}

// The modem link's branch: Start loads the settings and wires reader_; Connect reserves, opens and
// initialises the modem; Send writes one message with AT+CMGS; AfterResult, AfterFile and
// EndOfPass poll for received messages, test a downed modem and give it up when another activity
// asks for it.
class ModemBranch final : public LinkBranch {
 public:
  explicit ModemBranch(LinkThread& t) : t_(t) {}

  int ReceiptFailureCode() const override { return kModemFailureCode; }
  std::string RouteName() const override { return set_.routeName; }
  // Validity is filled only when the record has none; disableDeliveryReceipt clears both receipt
  // flags.
  void ApplyLinkDefaults(SMSMessageRecord& r) const override {
    if (r.Validity[0] == '\0') std::snprintf(r.Validity, sizeof r.Validity, "%s", set_.validity.c_str());
    if (set_.disableDeliveryReceipt) r.Flags &= ~(kMsgReceiptRequested | kMsgNonDelReceiptRequested);
  }
  bool ReconnectsAtOnceAfterWorking() const override { return true; }
  bool CheckReload(LinkThread& t) override {
    return CheckReloadModemSet(static_cast<int>(t.linkNumber), t.linkName, set_) != 0;
  }

  // reader_ points at set_ and lastReceiveTime_ and its stop test captures this, so the reader is
  // only usable while this branch lives; set_ is reset before loading so no earlier value
  // survives.
  void Start(LinkThread& t) override {
    reception_.reserve(kReceptionSize);
    set_ = ModemSet{};
    LoadModemSet(static_cast<int>(t.linkNumber), t.linkName, set_);
    reader_.linkName = t.linkName;
    reader_.set = &set_;
    reader_.ackEnabled = false;
    reader_.lastReceiveTime = &lastReceiveTime_;
    reader_.stop = [this] { return t_.Stopping(); };
    lastReceiveTime_ = 0;
    if (set_.receiveMMS) StartInboundMMSThread(t.linkName);
  }

  void Finish(LinkThread&) override {
    CloseModem(false);
    reception_ = std::string();
  }

  // Order: reserve the shared modem, reset the per-connection state from the settings (Initialise
  // may change extraCR_, delayAfterSendMs_, wavecom_ and textMode_), open, set time-outs,
  // initialise. An open failure releases the reservation without pauses; an initialisation failure
  // closes with pauses.
  bool Connect(LinkThread& t, std::string& failureText) override {
    if (!Allocate(t)) {
      failureText = "Modem Busy or Unavailable";
      return false;
    }
    WriteDebugLogF(kTag, "Re-initializing modem:  %s ...", t.linkName.c_str());
    t.linkDown = 0;
    releasing_ = false;
    smscInUse_ = set_.smsc.substr(0, kMaxSmscChars);
    receiveStorage_ = set_.receiveTo;
    extraCR_ = set_.modemSendExtraCR;
    delayAfterSendMs_ = set_.delayAfterSend;
    textMode_ = set_.modemTextMode;
    wavecom_ = false;
    // Acknowledgement stays off until Initialise has settled the message service, so an indication
    // met during initialisation is not acknowledged.
    reader_.ackEnabled = false;
    closeCommand_.clear();
    if (!TarskStartSettings().useGlobalTAPI) (void)InitTAPIThread(tapi_);
    port_ = OpenDevice(t.linkName, tapi_, call_, set_.pin, reader_);
    if (!port_.valid()) {
      t.linkDown = 1;
      failureText = "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.";
      ReleaseShared(false);
      if (!TarskStartSettings().useGlobalTAPI) ShutdownTAPIThread(tapi_);
      return false;
    }
    SetModemPollingTimeouts(t.linkName, port_);
    if (!Initialise(t, failureText)) {
      t.linkDown = 1;
      CloseModem(true);
      return false;
    }
    return true;
  }

  void BeginSession(LinkThread& t) override { Poll(t, true); }

  void Disconnect(LinkThread&) override { CloseModem(true); }

  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override;

  // A success clears the failure count and waits the send delay; a failure is counted and its text
  // kept for FixServiceCentre.
  void AfterResult(LinkThread& t, const SendResult& result, Outcome) override {
    if (result.status == 0) {
      consecutiveFailures_ = 0;
      if (delayAfterSendMs_ > 0) LinkSleep(t, delayAfterSendMs_);
    } else {
      ++consecutiveFailures_;
      lastError_ = result.errorText;
      if (set_.delayAfterError > 0) LinkSleep(t, set_.delayAfterError);
    }
  }

  // FixServiceCentre runs first because a service centre it finds brings the link up again,
  // letting the poll and test below see it up; the second poll does not count a failure.
  void AfterFile(LinkThread& t) override {
    if (t.linkDown) FixServiceCentre(t);
    lastError_.clear();
    if (!t.linkDown) Poll(t, true);
    TestModem(t);
    if (!t.linkDown) Poll(t, false);
    if (Requested()) Release(t);
  }

  void EndOfPass(LinkThread& t) override;

 private:
  bool Allocate(LinkThread& t);
  void ReleaseShared(bool withPauses);
  void CloseModem(bool withPauses);
  bool Initialise(LinkThread& t, std::string& failure);
  void SetUpReception();
  void Poll(LinkThread& t, bool countFailure);
  void TestModem(LinkThread& t);
  void FixServiceCentre(LinkThread& t);
  // False while releasing, without the library, or without a reservation.
  bool Requested() const {
    return !releasing_ && orbell_ != nullptr && handle_ != 0 && orbell_->ModemRequested(handle_) != 0;
  }
  // Ends the connection for another activity; the modem is not suspected.
  void Release(LinkThread& t) {
    WriteDebugLog(kTag, "Releasing modem for other activities");
    // releasing_ keeps TestModem from bringing the link up again; Connect clears it.
    releasing_ = true;
    t.linkDown = 1;
  }

  bool Stopping() const { return t_.Stopping(); }
  bool Sleep(unsigned ms) { return LinkSleep(t_, ms); }
  bool SendText(std::string_view text) { return SendModemCommand(port_, text, reader_.stop) != 0; }
  // Only the length of the reply decides NoReply; whether it says OK is left to the caller.
  Exchange Ask(std::string_view command, std::string& reply, unsigned seconds = kReplySeconds,
               size_t size = kReplySize) {
    reply.clear();
    if (!SendText(command)) return Exchange::SendFailed;
    return ReadModemReply(port_, reply, size, nullptr, nullptr, seconds, reader_, false) > 0 ? Exchange::Replied
                                                                                            : Exchange::NoReply;
  }
  bool AskOK(std::string_view command, unsigned seconds = kReplySeconds) {
    std::string reply;
    return Ask(command, reply, seconds) == Exchange::Replied && HasOKResponse(reply);
  }
  // A command traced before it is sent with "\r", and its reply traced.
  std::string Traced(const std::string& command) {
    WriteDebugLog(kTag, command.c_str());
    std::string reply;
    (void)Ask(command + "\r", reply);
    WriteDebugLog(kTag, reply.c_str());
    return reply;
  }
  // The commands key1, key2, ... up to the first empty one; they never fail.
  void SendCommandList(CommandReader read, const char* key);
  void FullFunctionality(bool ladder);
  void Escape(const char* command);
  bool LinkCheck();

  LinkThread& t_;
  ModemSet set_;
  ModemReader reader_;
  ModemPort port_;
  TAPIInstance tapi_;
  TAPICall call_;
  const OrbellApi* orbell_ = nullptr;
  uintptr_t handle_ = 0;
  std::string smscInUse_;
  std::string receiveStorage_;
  bool textMode_ = false;
  bool wavecom_ = false;
  bool extraCR_ = false;
  uint32_t delayAfterSendMs_ = 0;
  // Set from ReceiveSMS at initialisation; Poll does nothing while it is false.
  bool polling_ = false;
  // 0 means never polled, so the first Poll reads at once.
  uint32_t lastPollTick_ = 0;
  time_t lastTest_ = 0;
  time_t lastReceiveTime_ = 0;
  uint32_t consecutiveFailures_ = 0;
  // Set by SetUpReception and sent by CloseModem before the port is closed.
  std::string closeCommand_;
  std::string reception_;
  std::string lastError_;
  bool releasing_ = false;  // the modem is being given up to another activity
};

// ---- Sharing, opening and closing ------------------------------------------------------

bool ModemBranch::Allocate(LinkThread& t) {
  // Without the library the modem is used with handle_ 0, so ReleaseShared and Requested do
  // nothing.
  orbell_ = OrbellEntryPoints();
  if (orbell_ == nullptr) return true;  // no library: the modem is used without reservation
  while (!t.Stopping()) {
    WriteDebugLogF(kTag, "Before ModemAllocate - %s", t.linkName.c_str());
    // In one-second steps, so that the thread's own stop ends the wait too.
    for (unsigned waited = 0; handle_ == 0 && waited < kAllocateSeconds && !t.Stopping(); ++waited) {
      handle_ = orbell_->ModemAllocate(t.linkName.c_str(), 1, &StopRequested);
    }
    WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", t.linkName.c_str(), handle_ != 0 ? "OK" : "Failed");
    if (handle_ != 0) return true;
    if (t.Stopping()) break;
    // Busy is no failure of the link: reported, never counted.
    ReportLinkConnectFailure(t.linkName, "Modem Busy or Unavailable", kTag);
    // A changed configuration ends the wait, and Connect reports the modem busy so the link
    // reconnects with the new settings.
    if (!t.reinitialise) t.reinitialise = CheckReload(t) ? 1 : 0;
    if (t.reinitialise) break;
  }
  return false;
}

void ModemBranch::ReleaseShared(bool withPauses) {
  if (orbell_ == nullptr || handle_ == 0) return;
  // The first pause comes before the release, the second after it.
  if (withPauses && !Stopping()) Sleep(2000);
  WriteDebugLogF(kTag, "Before ModemRelease - %s", t_.linkName.c_str());
  orbell_->ModemRelease(handle_);
  WriteDebugLogF(kTag, "After ModemRelease - %s", t_.linkName.c_str());
  handle_ = 0;
  // Gives the other activity time to take the modem before this link asks again.
  if (withPauses && !Stopping()) Sleep(5000);
}

void ModemBranch::CloseModem(bool withPauses) {
  if (port_.valid()) {
    if (!closeCommand_.empty()) {
      WriteDebugLog(kTag, closeCommand_.c_str());
      (void)SendText(closeCommand_ + "\r");
    }
    ClearModemErrorState(port_);
    port_.Close();
  }
  // Cleared even when the port was not open, so the next connection starts without a close
  // command.
  closeCommand_.clear();
  ReleaseShared(withPauses);
  if (!TarskStartSettings().useGlobalTAPI) ShutdownTAPIThread(tapi_);
}

// ---- Initialisation ---------------------------------------------------------------------

void ModemBranch::SendCommandList(CommandReader read, const char* key) {
  // Each reply is only traced: a failing command never ends the caller's step.
  for (unsigned n = 1; n <= kMaxNumberedCommands; ++n) {
    std::string command = read(t_.sectionName, n);
    if (command.empty()) break;
    std::string keyName = key + std::to_string(n);
    WriteDebugLog(kTag, command.c_str());
    std::string reply;
    switch (Ask(command + "\r", reply, kReplySeconds, kCommandReplySize)) {
      case Exchange::SendFailed:
        WriteDebugLogF(kTag, "Error sending command: %s", keyName.c_str());
        break;
      case Exchange::NoReply:
        WriteDebugLogF(kTag, "Error waiting for response to command: %s", keyName.c_str());
        break;
      case Exchange::Replied:
        WriteDebugLog(kTag, reply.c_str());
        break;
    }
  }
}

// ladder false sends AT+CFUN=1 only when the modem reported a state other than 1; ladder true
// sends it unless state 1 was reported, even with no answer, and traces it. Example: "+CFUN: 0"
// sends in both; an empty reply sends only with ladder.
void ModemBranch::FullFunctionality(bool ladder) {
  std::string reply;
  (void)Ask("AT+CFUN?\r", reply);
  bool found = Contains(reply, "+CFUN:");
  char state = FirstAfter(reply, "+CFUN:");
  if (ladder ? (found && state == '1') : (!found || state == '1')) return;
  if (ladder) WriteDebugLog(kTag, "AT+CFUN=1");
  (void)Ask("AT+CFUN=1\r", reply);
  if (ladder) WriteDebugLog(kTag, reply.c_str());
  if (HasOKResponse(reply)) WriteDebugLog(kTag, "modem set for full functionality");
}

bool ModemBranch::Initialise(LinkThread& t, std::string& failure) {
  std::string reply;
  // A command that must go out and be answered, or the initialisation ends
  // with its texts; ok tells whether the answer was OK.
  auto step = [&](const char* command, const char* sendText, const char* waitText, bool& ok) {
    switch (Ask(command, reply)) {
      case Exchange::SendFailed:
        failure = sendText;
        return false;
      case Exchange::NoReply:
        failure = waitText;
        return false;
      case Exchange::Replied:
        break;
    }
    ok = HasOKResponse(reply);
    return true;
  };
  // A reply without OK fails with the generic initialisation text.
  auto required = [&](const char* command, const char* sendText, const char* waitText) {
    bool ok = false;
    if (!step(command, sendText, waitText, ok)) return false;
    if (!ok) failure = "Modem Failure -- Error initializing modem";
    return ok;
  };
  // An OK answer to AT+CSMS? that reports the service; phase 2+ when it is 1.
  auto serviceReported = [&](bool& phase2Plus) {
    if (Ask("AT+CSMS?\r", reply) != Exchange::Replied || !HasOKResponse(reply) || !Contains(reply, "+CSMS:")) {
      return false;
    }
    // Example: "+CSMS: 1,1,1,1" leaves "1,1,1,1" after the blanks, which starts with "1,", so
    // phase 2+ is reported.
    phase2Plus = std::string_view(SkipBlanks(reply.c_str() + reply.find("+CSMS:") + 6)).starts_with("1,");
    return true;
  };

  FullFunctionality(false);
  // The PIN is entered only when the first query does not report READY; the answers are not
  // checked here.
  if (!set_.pin.empty()) {
    (void)Ask("AT+CPIN?\r", reply, 5);
    if (!ContainsNoCase(reply, "READY")) {
      (void)Ask("AT+CPIN=\"" + set_.pin + "\"\r", reply);
      (void)Ask("AT+CPIN?\r", reply, 25);
    }
  }
  SendCommandList(&modem_commands::CommandPreInit, "CommandPreInit");
  // Both must be answered with OK, or initialisation ends with their failure texts.
  if (!required("ATZ\r", "Modem Failure -- Unable to send initialization command to modem",
                "Modem Failure -- Error waiting for initialization response from modem") ||
      !required("ATE0V1\r", "Modem Failure -- Unable to send initial command to modem",
                "Modem Failure -- Error waiting for initial response from modem")) {
    return false;
  }
  (void)Ask("ATI0\r", reply);
  // wavecom_ enables the 512/513 retry in Send; a Nokia modem gets the extra CR and a default
  // delay after each send.
  if (ContainsNoCase(reply, "WAVECOM")) wavecom_ = true;
  if (ContainsNoCase(reply, "Nokia")) {
    extraCR_ = true;
    if (set_.delayAfterSend == 0) delayAfterSendMs_ = kNokiaDelayAfterSendMs;
  }
  WriteDebugLog(kTag, "ATI0");
  WriteDebugLog(kTag, reply.c_str());
  FullFunctionality(false);

  // Message service: phase 2+ when allowed, else whatever the modem takes.
  constexpr const char* kServiceSend = "Modem Failure -- Unable to send SMS initialization command to modem";
  constexpr const char* kServiceWait = "Modem Failure -- Error waiting for SMS initialization response from modem";
  bool ack = false;
  bool settled = false;
  // Acknowledgement follows phase 2+. step fails only on a write failure or no reply; a non-OK
  // answer moves on to the next service value.
  if (set_.allowPhase2Plus && AskOK("AT+CSMS=1\r")) ack = settled = true;
  if (!settled && !step("AT+CSMS=0\r", kServiceSend, kServiceWait, settled)) return false;
  if (!settled && !step("AT+CSMS=128\r", kServiceSend, kServiceWait, settled)) return false;
  bool reported = false;
  if (!settled && serviceReported(reported)) {
    settled = true;
    ack = set_.allowPhase2Plus && reported;
  }
  // Last attempt: full functionality, then up to eight rounds 5 seconds apart, about 40 seconds
  // plus the replies.
  if (!settled) {
    FullFunctionality(true);
    for (int round = 0; round < 8 && !settled && !Stopping(); ++round) {
      Sleep(5000);
      if (set_.allowPhase2Plus && AskOK("AT+CSMS=1\r")) {
        ack = settled = true;
      } else if (AskOK("AT+CSMS=0\r") || AskOK("AT+CSMS=128\r")) {
        settled = true;
      }
    }
  }
  if (!settled) {
    failure = "Modem Failure -- Modem does not support SMS";
    return false;
  }

  // Message format: PDU unless text mode is asked for or PDU mode refused.
  constexpr const char* kFormatWait = "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem";
  bool formatSet = false;
  // PDU mode is tried first unless text mode is configured; a non-OK answer falls through to text
  // mode.
  if (!set_.modemTextMode) {
    if (!step("AT+CMGF=0\r", "Modem Failure -- Unable to send SMS PDU mode initialization command to modem",
              kFormatWait, formatSet)) {
      return false;
    }
    if (formatSet) textMode_ = false;
  }
  if (!formatSet) {
    if (!step("AT+CMGF=1\r", "Modem Failure -- Unable to send SMS text mode initialization command to modem",
              kFormatWait, formatSet)) {
      return false;
    }
    if (formatSet) textMode_ = true;
  }
  // Neither format accepted: text mode is assumed when the modem still reports a message service.
  if (!formatSet) {
    if (!serviceReported(reported)) {
      failure = "Modem Failure -- modem does not support text or PDU mode for SMS";
      return false;
    }
    textMode_ = true;
    if (reported) ack = true;
  }
  reader_.ackEnabled = ack;

  // lastTest_ starts EndOfPass's 60-second check timer; failures are counted afresh from here.
  lastTest_ = time(nullptr);
  lastPollTick_ = 0;
  consecutiveFailures_ = 0;
  polling_ = set_.receiveSMS;
  if (polling_) SetUpReception();

  // Only the values GPRS and GSM send an AT+CGSMS setting; any other value leaves the modem's
  // choice.
  if (TextEqualsNoCase(set_.smsAccess, "GPRS")) {
    (void)Ask("AT+CGATT=1\r", reply);
    WriteDebugLog(kTag, reply.c_str());
    WriteDebugLog(kTag, "AT+CGSMS=2");
    (void)Ask("AT+CGSMS=2\r", reply);
    WriteDebugLog(kTag, reply.c_str());
  } else if (TextEqualsNoCase(set_.smsAccess, "GSM")) {
    WriteDebugLog(kTag, "AT+CGSMS=3");
    (void)Ask("AT+CGSMS=3\r", reply);
    WriteDebugLog(kTag, reply.c_str());
  }
  (void)Ask("AT+CMEE=1\r", reply);
  SendCommandList(&modem_commands::CommandPostInit, "CommandPostInit");
  WriteDebugLogF(kTag, "Modem initialization complete:  %s", t.linkName.c_str());
  return true;
}

// Reception set-up: new-message routing, status reports, and the message storage, each command
// traced with its reply.
void ModemBranch::SetUpReception() {
  (void)Traced("AT+CPMS?");
  closeCommand_ = "AT+CNMI=2,0";
  // Direct delivery tries the full five-field setting first and falls back to the two-field one.
  if (set_.receiveToDirect) {
    if (!HasOKResponse(Traced("AT+CNMI=2,2,2,1,0"))) (void)Traced("AT+CNMI=2,2");
  } else {
    (void)Traced("AT+CNMI=2,0");
  }
  // Status reports must reach the gateway.
  std::string reply = Traced("AT+CNMI?");
  // Finds the third comma of the reply. Example: "+CNMI: 2,0,0,0,0" has '0' after it, so
  // AT+CNMI=,,,1 is sent; a reply with fewer than three commas sends nothing.
  size_t comma = std::string::npos;
  int commas = 0;
  for (size_t i = 0; i < reply.size() && commas < 3; ++i) {
    if (reply[i] == ',' && ++commas == 3) comma = i;
  }
  if (comma != std::string::npos && (comma + 1 >= reply.size() || reply[comma + 1] != '1')) {
    (void)Traced("AT+CNMI=,,,1");
  }

  // Without a +CPMS: list, SM and ME are assumed present and BR absent.
  set_.storageBR = false;
  set_.storageSM = true;
  set_.storageME = true;
  reply = Traced("AT+CPMS=?");
  if (Contains(reply, "+CPMS:")) {
    set_.storageBR = Contains(reply, "\"BR\"");
    set_.storageME = Contains(reply, "\"ME\"");
    set_.storageSM = Contains(reply, "\"SM\"");
  }
  // Empty storage takes ME, else SM, else none; a configured ME the modem lacks falls back to SM.
  // Other configured names are kept as they stand.
  if (receiveStorage_.empty()) {
    receiveStorage_ = set_.storageME ? "ME" : set_.storageSM ? "SM" : "";
  } else if (TextEqualsNoCase(receiveStorage_, "ME") && !set_.storageME) {
    receiveStorage_ = set_.storageSM ? "SM" : "";
  }
  if (!receiveStorage_.empty()) {
    const std::string s = "\"" + receiveStorage_ + "\"";
    // Three storages, then two, then one, as far as the modem accepts.
    if (!HasOKResponse(Traced("AT+CPMS=" + s + "," + s + "," + s)) && !HasOKResponse(Traced("AT+CPMS=" + s + "," + s))) {
      (void)Traced("AT+CPMS=" + s);
    }
    (void)Traced("AT+CPMS?");
  }
}

// ---- Running ------------------------------------------------------------------------------

void ModemBranch::Poll(LinkThread& t, bool countFailure) {
  // The reading is skipped while the interval runs; unsigned subtraction keeps this right across a
  // tick wrap. Example: lastPollTick_ 1000 and receivePollMs 5000 skip at tick 6000 and poll at
  // 6001.
  if (!polling_ || StopRequested.load() != 0 || !port_.valid()) return;
  uint32_t now = GetSystemTickCount();
  if (lastPollTick_ != 0 && now - lastPollTick_ <= set_.receivePollMs) return;
  // A tick of 0 is stored as 1, since 0 means never polled.
  lastPollTick_ = now == 0 ? 1 : now;
  // A failed reception takes the link down; only countFailure adds it to the failure count.
  if (ModemReceiveMessages(port_, reader_, reception_, kReceptionSize, textMode_) == 0) {
    t.linkDown = 1;
    if (countFailure) ++consecutiveFailures_;
  }
}

// ESC ends any text input the modem still waits for, the CR ends a partial line, then the command
// goes out and up to ten replies are drained, 1 second each, stopping at the first empty one.
void ModemBranch::Escape(const char* command) {
  WriteDebugLog(kTag, "OUT: \x1B");
  (void)SendText("\x1B");
  Sleep(100);
  WriteDebugLog(kTag, "OUT: \\r");
  (void)SendText("\r");
  WriteDebugLog(kTag, std::strcmp(command, "AT+CNMA\r") == 0 ? "OUT: AT+CNMA" : "OUT: AT");
  (void)SendText(command);
  for (int i = 0; i < 10; ++i) {
    std::string reply;
    if (ReadModemReply(port_, reply, kReplySize, nullptr, nullptr, 1, reader_, false) == 0) break;
    WriteDebugLogF(kTag, "IN: %s", reply.c_str());
  }
}

// A second try after an escape, for a modem left waiting for message text.
bool ModemBranch::LinkCheck() {
  if (AskOK("ATE0V1\r")) return true;
  Escape("AT\r");
  return AskOK("ATE0V1\r");
}

void ModemBranch::TestModem(LinkThread& t) {
  // The test runs only while down and failures are within the limit; linkDown is cleared first so
  // only a failed check leaves it down.
  if (releasing_) return;  // down on purpose: a test would bring it up again
  if (t.linkDown && consecutiveFailures_ <= kMaxTestedFailures && StopRequested.load() == 0 && !Stopping()) {
    std::fprintf(stderr, "Time to test the modem\n");
    ClearModemErrorState(port_);
    t.linkDown = 0;
    for (int i = 0; i < 5; ++i) {
      std::string reply;
      if (ReadModemReply(port_, reply, kReplySize, nullptr, nullptr, 1, reader_, false) == 0) break;
      WriteDebugLogF(kTag, "IN: %s", reply.c_str());
    }
    if (!LinkCheck()) {
      t.linkDown = 1;
      WriteDebugLog(kTag, "modem test failed");
    }
  }
  // A hard reset leaves the link down; its reply is waited for 1 second.
  if (t.linkDown && StopRequested.load() == 0 && !Stopping() && set_.modemHardResetAfterError) {
    WriteDebugLog(kTag, "OUT: AT+CFUN=1,1");
    std::string reply;
    if (Ask("AT+CFUN=1,1\r", reply, 1) == Exchange::Replied) WriteDebugLogF(kTag, "IN: %s", reply.c_str());
  }
}

void ModemBranch::FixServiceCentre(LinkThread& t) {
  // Only when no service centre is in use and the last error carried both "CMS ERROR" and "330".
  if (!smscInUse_.empty() || !Contains(lastError_, "CMS ERROR") || !Contains(lastError_, "330")) return;
  WriteDebugLog(kTag, "AT+CSCA?");
  std::string reply;
  (void)Ask("AT+CSCA?\r", reply);
  WriteDebugLog(kTag, reply.c_str());
  // Example: +CSCA: "+12345678",145 skips the blank and quote, finds '+' and eight digits ended by
  // a quote, so number is "+12345678"; fewer than five digits, or another character after them,
  // gives no number.
  size_t at = reply.find("+CSCA:");
  std::string number;
  if (at != std::string::npos) {
    at += 6;
    while (at < reply.size() && reply[at] == ' ') ++at;
    if (at < reply.size() && reply[at] == '"') ++at;
    if (at < reply.size() && reply[at] == '+') {
      size_t end = at + 1;
      while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
      bool ended = end == reply.size() || reply[end] == '"' || reply[end] == ',' || reply[end] == ' ' ||
                   reply[end] == '\r' || reply[end] == '\n';
      if (end - at - 1 >= 5 && ended) number = reply.substr(at, end - at);
    }
  }
  // A number longer than the SMSC in use can hold is not cut to some other number.
  if (!number.empty() && number.size() <= kMaxSmscChars) {
    smscInUse_ = number;
    t.linkDown = 0;
    WriteDebugLog(kTag, smscInUse_.c_str());
  } else {
    if (!number.empty()) WriteDebugLogF(kTag, "Service centre number too long, not taken: %s", number.c_str());
    smscInUse_.clear();
  }
}

// A link that is up is checked at most every 60 seconds; giving the modem up waits until no
// message arrived for mmsModeSwitchTimeout seconds; one reply is drained for up to 1 second.
void ModemBranch::EndOfPass(LinkThread& t) {
  if (!t.linkDown && StopRequested.load() == 0 && time(nullptr) - lastTest_ > 60) {
    lastTest_ = time(nullptr);
    if (!LinkCheck()) t.linkDown = 1;
  }
  TestModem(t);
  if (Requested()) {
    if (time(nullptr) - lastReceiveTime_ > static_cast<time_t>(set_.mmsModeSwitchTimeout)) {
      Release(t);
    } else {
      WriteDebugLog(kTag, "Waiting for SMS receive activity to slow down before releasing modem for other activities");
    }
  }
  if (StopRequested.load() == 0 && !Stopping() && port_.valid()) {
    std::string reply;
    (void)ReadModemReply(port_, reply, kReplySize, nullptr, nullptr, 1, reader_, false);
  }
  // The next pass starts with a poll.
  if (t.PassGoesOn()) Poll(t, true);
}

// ---- Sending --------------------------------------------------------------------------------

SendDisposition ModemBranch::Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) {
  const SMSMessageRecord& r = m->record;
  m->senderUsed = r.Sender;
  const bool binary = r.Binary != 0;
  // A user data header is put in front of the data.
  const std::string data = r.UDH[0] != '\0' ? std::string(r.UDH) + r.Data : std::string(r.Data);
  const std::string recipient(r.PhoneNumber);
  // Stopping before any command is sent leaves the message for later.
  if (Stopping()) return SendDisposition::Deferred;
  SendCommandList(&modem_commands::CommandPreSend, "CommandPreSend");

  bool sent = false;
  std::string error;
  std::string reply;
  // A pass repeats only by the continue after a deferred indication or by again; the stop test is
  // checked from the second attempt.
  for (unsigned attempt = 1; attempt <= kMaxSendAttempts && !(attempt > 1 && Stopping()); ++attempt) {
    error.clear();
    bool escape = false;
    bool again = false;
    if (textMode_ && binary) {
      error = "ERROR - binary messages not supported for this modem";
      break;
    }
    SubmitPduFields f;
    f.recipient = recipient;
    f.smsc = smscInUse_;
    f.pid = r.PID;
    f.dcs = r.DCS;
    f.data = data;
    f.udhPresent = r.UDH[0] != '\0';
    f.flags = r.Flags;
    f.text = !binary;
    f.validity = r.Validity;
    f.excludeSmsc = set_.excludeSMSC;
    SubmitPdu pdu;
    std::string refusal;
    // The record is refused before anything is written, so the failure is final.
    if (!BuildSMSSubmitPDU(f, pdu, refusal)) {
      // It can never be sent as it stands: no use trying again.
      result.status = kModemFailureCode;
      result.errorText = refusal;
      result.final = true;
      return SendDisposition::Completed;
    }
    // Text mode names the recipient; PDU mode gives the TPDU length from the built PDU.
    char command[96];
    if (textMode_) {
      std::snprintf(command, sizeof command, "AT+CMGS=\"%s\"\r", recipient.c_str());
    } else {
      std::snprintf(command, sizeof command, "AT+CMGS=%u\r", pdu.tpduLength);
    }
    // Traced without its final "\r".
    WriteDebugLogF(kTag, "OUT: %.*s", static_cast<int>(std::strlen(command) - 1), command);
    if (!SendText(command)) {
      error = "ERROR - Error communication with modem (1)";
      break;
    }
    // An indication met during the wait is acknowledged after the exchange,
    // never in the middle of it.
    int deferred = 0;
    reply.clear();
    // With the send workaround the prompt is waited for 2 seconds, otherwise 15.
    size_t got = ReadModemPrompt(port_, reply, kReplySize, set_.modemSendWorkaround ? 2 : 15, &deferred, reader_);
    if (got > 0) WriteDebugLogF(kTag, "IN: %s", reply.c_str());
    // An indication during the wait is acknowledged through Escape, which also cancels the pending
    // input, and the send is tried again.
    if (deferred) {
      Escape("AT+CNMA\r");
      error = "ERROR - Error waiting for response from modem (1)";  // kept should every attempt end this way
      continue;
    }
    // With the send workaround a missing prompt is no error and the body is written anyway.
    if (!set_.modemSendWorkaround && (got == 0 || !Contains(reply, ">"))) {
      error = got == 0 ? "ERROR - Error waiting for response from modem (1)" : ModemResponseText(1, reply);
      escape = true;
    }
    if (error.empty()) {
      const std::string body = textMode_ ? TextModeBody(r.Data) : pdu.text;
      WriteDebugLogF(kTag, "OUT: %s", body.c_str());
      // Ctrl-Z ends the message input.
      if (!SendText(body + "\x1A")) {
        error = "ERROR - Error communication with modem (2)";
      } else {
        // The modems needing an extra CR get one now and one each second while the reply is read.
        if (extraCR_) {
          Sleep(100);
          (void)SendText("\r");
        }
        reply.clear();
        // With the pattern, an OK counts only after +CMGS: was seen; the simple response accepts a
        // bare OK.
        const char* pattern = set_.modemSendResponseSimple ? nullptr : "+CMGS:";
        if (ReadModemReply(port_, reply, kReplySize, nullptr, pattern, 120, reader_, extraCR_) == 0) {
          error = "ERROR - Error waiting for response from modem (2)";
          escape = true;
        } else if (Contains(reply, "+CMGS:") || (set_.modemSendResponseSimple && HasOKResponse(reply))) {
          sent = true;
        } else {
          error = ModemResponseText(2, reply);
          escape = true;
        }
      }
    }
    if (sent) {
      if (r.Flags & kMsgReceiptRequested) {
        (void)StoreModemMessageId(t.linkName, reply, m->fileName, r.SubmitUser, r.Sender, recipient);
        result.idRecorded = true;
      }
      WriteDebugLog(kTag, SkipBlanks(reply.c_str()));
    }
    if (escape) Escape("AT\r");
    SendCommandList(&modem_commands::CommandPostSend, "CommandPostSend");
    // Wavecom errors 512 and 513 in either error form wait 3 seconds and try again; every other
    // failure ends the attempts.
    if (!sent && wavecom_ && attempt < kMaxSendAttempts) {
      for (const char* code : {"512", "513"}) {
        if (Contains(error, std::string("+CMS ERROR: ") + code) || Contains(error, std::string("ERROR ") + code)) {
          WriteDebugLogF(kTag, "Retry CMS ERROR %s for Wavecom modems", code);
          Sleep(3000);
          t.linkDown = 0;
          again = true;
          break;
        }
      }
    }
    if (!again) break;
  }
  result.logSender = set_.phoneNumber;
  if (sent) {
    result.status = 0;
    return SendDisposition::Completed;
  }
  // Any unsent message takes the link down, so AfterFile tests the modem.
  t.linkDown = 1;
  result.status = kModemFailureCode;
  result.errorText = error;
  return SendDisposition::Completed;
}

}  // namespace

// Control characters other than CR and LF, and DEL, become blanks, so a Ctrl-Z or ESC in the text
// cannot end or cancel the message input early.
std::string TextModeBody(std::string_view text) {
  std::string body(text);
  for (char& c : body) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F) c = ' ';
  }
  return body;
}

// Key: the message reference in hex and the last eight characters of the recipient. Example:
// "+CMGS: 42" with recipient "0123456789" gives "2A-23456789"; a queue file "q1234.msg" gives
// local id "q1234". A reference of 0, above 255 or of six or more digits stores nothing.
int StoreModemMessageId(std::string_view linkName, std::string_view reply, std::string_view queueFileName,
                        const char* submitUser, const char* sender, std::string_view recipient) {
  size_t at = FindStringNoCase(reply, "+CMGS:");
  if (at == std::string_view::npos) return 0;
  at += 6;
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '\t')) ++at;
  unsigned reference = 0;
  size_t digits = 0;
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9' && digits < 6; ++at, ++digits) {
    reference = reference * 10 + static_cast<unsigned>(reply[at] - '0');
  }
  if (digits == 0 || digits >= 6 || reference < 1 || reference > 255) return 0;
  std::string_view tail = recipient.size() > 8 ? recipient.substr(recipient.size() - 8) : recipient;
  char key[32];
  std::snprintf(key, sizeof key, "%02X-%.*s", reference, static_cast<int>(tail.size()), tail.data());
  std::string localId(queueFileName.substr(0, std::min<size_t>(queueFileName.size(), 249)));
  localId = localId.substr(0, localId.find('.'));
  return SMSCMessageIdAdd(std::string(linkName).c_str(), key, localId.c_str(), submitUser, sender,
                          std::string(recipient).c_str());
}

// Loads the settings afresh and compares: a change of direct reception or of ReceiveSMS asks for a
// reconnect; the four settings copied after them are taken into the running set.
int CheckReloadModemSet(int linkNumber, const std::string& linkName, ModemSet& set) {
  return CheckReloadLinkSet(
      linkNumber, linkName, "CheckReloadModemSet", set,
      [linkNumber, &linkName](ModemSet& n) { LoadModemSet(linkNumber, linkName, n); },
      [](ModemSet& s, const ModemSet& n) {
        bool reconnect = false;
        MODEM_SET_SETTINGS(LINK_SET_CHANGE)
        if (n.receiveToDirect != s.receiveToDirect || n.receiveSMS != s.receiveSMS) reconnect = true;
        s.modemSendWorkaround = n.modemSendWorkaround;
        s.modemHardResetAfterError = n.modemHardResetAfterError;
        s.mmsModeSwitchTimeout = n.mmsModeSwitchTimeout;
        s.receivePollMs = n.receivePollMs;
        return reconnect;
      });
}

std::unique_ptr<LinkBranch> MakeModemBranch(LinkThread& t) { return std::make_unique<ModemBranch>(t); }
