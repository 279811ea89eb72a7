// The UCP/EMI and CIMD2 link branch and its receive listener.
#include "gateway/links/text_smsc_branch.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "gateway/core/gateway_threads.h"
#include "gateway/links/link_reports.h"
#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "shared/accounts/send_pacing.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
// Upper bound on the extra text passed with each submission, in characters.
constexpr size_t kExtraTextMax = 750;

// Reads up to the first NUL, or the whole array when there is none, so an unterminated settings
// field is still bounded.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// "UCP - host:port" or "CIMD - host:port": what follows the " - ".
void SplitSmscAddress(const std::string& link, std::string& host, int& port) {
  // Cleared first so nothing from an earlier value survives; with no " - " an empty view is split.
  host.clear();
  port = 0;
  size_t dash = link.find(" - ");
  SplitHostPort(std::string_view(link).substr(dash == std::string::npos ? link.size() : dash + 3), host, port);
}

// One UCP/EMI or CIMD2 link: client_ supplies the protocol calls, set_ is loaded in the
// constructor and refreshed by CheckReload, and socket_ holds the session from Connect to
// Disconnect.
class TextSmscBranch final : public LinkBranch {
 public:
  TextSmscBranch(LinkThread& t, std::shared_ptr<const SmscClient> client) : client_(std::move(client)) {
    SplitSmscAddress(t.linkName, host_, port_);
    // Zeroed before Load so any field the client does not fill reads as 0 or empty.
    std::memset(&set_, 0, sizeof set_);
    client_->Load(t.sectionName, set_);
  }

  bool IsFinalFailure(const FailedAttempt& a) const override {
    return client_->IsReject(a.code) || a.PastRetryMaxAge() || a.PastRetryLimit();
  }
  int ReceiptFailureCode() const override { return client_->ReceiptCode(); }
  std::string RouteName() const override { return Field(set_.routeName); }
  void ApplyLinkDefaults(SMSMessageRecord& r) const override {
    if (set_.disableReceipts) r.Flags &= ~(kMsgReceiptRequested | kMsgNonDelReceiptRequested);
  }
  bool CheckReload(LinkThread& t) override {
    // A nonzero result from the client means the link must reconnect.
    return client_->CheckReload(static_cast<int>(t.linkNumber), t.sectionName, set_) != 0;
  }

  void Start(LinkThread& t) override {
    // Shared with the listener, so one that outlives its stop wait never
    // writes into freed memory.
    listener_ = std::make_shared<LinkThreadControl>();
    listener_->linkName = t.linkName;
    // The listener runs only when the library loaded and Receive is set.
    if (client_->Loaded() && set_.receive) {
      client_->RegisterCallbacks();
      listener_->ended = 0;
      if (!StartServiceThread([c = listener_, client = client_] { RunSmscReceiveListener(client, c.get()); })) {
        // Marked ended at once when the thread never started, so nothing waits for it.
        listener_->ended = 1;
      }
    }
  }

  void Finish(LinkThread&) override {
    if (listener_ && !StopLinkAuxiliaryThread(*listener_)) WriteDebugLog(kTag, "Receive listener did not stop");
  }

  // The steps run in order: library loaded, local port in range, socket opened and bound, TCP
  // connect, then login. Each failure fills failure and returns false.
  bool Connect(LinkThread& t, std::string& failure) override {
    const char* name = client_->Name();
    char text[700];
    if (!client_->Loaded()) {
      std::snprintf(text, sizeof text, "%s Failure -- Support DLL %s did not initialize", name, client_->LibraryFile());
      failure = text;
      return false;
    }
    const bool bindLocal = set_.localPort != 0;
    // A port above 65535 cannot fit the 16-bit bind port, so it is reported as a bind failure.
    if (bindLocal && set_.localPort > 65535) {
      std::snprintf(text, sizeof text, "%s Failure -- Unable to bind to local %s port %u", name, name, set_.localPort);
      failure = text;
      return false;
    }
    net::Opened opened = bindLocal ? net::OpenSocket(AF_INET, Field(set_.bindAddress), static_cast<uint16_t>(set_.localPort))
                                   : net::OpenSocket(AF_INET);
    // A failure to create the socket is told apart from a bind failure by the step that failed.
    if (opened.failedStep == net::Step::kSocket) {
      failure = std::string(name) + " Failure -- General Socket Error";
      return false;
    }
    if (!opened) {
      std::snprintf(text, sizeof text, "%s Failure -- Unable to bind to local %s port %u", name, name, set_.localPort);
      failure = text;
      return false;
    }
    if (bindLocal) WriteDebugLogF(kTag, "Debug:  %s local port bound to %u", name, set_.localPort);
    const int sock = opened.fd.get();
    unsigned port = static_cast<unsigned>(port_);
    if (client_->Connect(sock, t.linkName, host_, port) != 0) {
      std::snprintf(text, sizeof text, "%s Failure -- Unable to connect to %s server at %s:%u", name, name,
                    host_.c_str(), port);
      failure = text;
      (void)net::CloseGracefully(std::move(opened.fd));
      return false;
    }
    int status = client_->Bind(sock, t.linkName, set_.userName, set_.password);
    if (status != 0) {
      failure = std::string(name) + " Failure -- Unable to login to " + name +
                " server with specified parameters:  " + client_->ErrorText(status);
      (void)net::CloseGracefully(std::move(opened.fd));
      return false;
    }
    // The socket is kept only once login succeeded.
    socket_ = std::move(opened.fd);
    return true;
  }

  void Disconnect(LinkThread&) override {
    if (socket_) (void)net::CloseGracefully(std::move(socket_));  // what the SMSC still sends is of no use
  }

  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    SMSMessageRecord& r = m->record;
    // Stored in the message so later steps see the sender actually used.
    m->senderUsed = ChooseLinkSender(r, set_);
    std::string extra = SubmissionExtraText(r, m->localId);
    int status = client_->Submit(socket_.get(), t.linkName, m->senderUsed.c_str(), extra, r);
    result.status = status;
    // The library keeps the SMSC's id for receipts itself; the log line carries none.
    result.idRecorded = true;
    if (status == 0) {
      t.lastActivity = GetSystemTickCount();
    } else {
      result.errorText = client_->ErrorText(status);
      // Any nonzero status marks the link down; AfterFile then asks the connection whether that
      // holds.
      t.linkDown = 1;
    }
    return SendDisposition::Completed;
  }

  // A nonzero Usable result clears the down mark that Send set.
  void AfterFile(LinkThread& t) override {
    // A failed submission: the connection itself decides whether the link is down.
    if (t.linkDown.load() && client_->Usable(socket_.get(), &t.linkName) != 0) t.linkDown = 0;
  }

  void EndOfPass(LinkThread& t) override {
    // keepAliveSeconds 60 gives 60000: an enquiry goes out when the link is down or more than
    // 60000 ms have passed since the last activity. A value of 0 turns enquiries off.
    uint32_t keepAliveMs = set_.keepAliveSeconds * 1000;
    if (set_.keepAliveSeconds != 0 && (t.linkDown.load() || GetSystemTickCount() - t.lastActivity > keepAliveMs)) {
      // A failed enquiry marks the link down; a good one clears the mark and restarts the idle
      // clock.
      if (client_->Enquire(socket_.get(), t.linkName, set_) != 0) {
        t.linkDown = 1;
      } else {
        t.lastActivity = GetSystemTickCount();
        t.linkDown = 0;
      }
    }
    // Checked after any enquiry, so a connection the client finds unusable leaves the pass marked
    // down, and Yield runs only while the link is up.
    if (client_->Usable(socket_.get(), &t.linkName) == 0) t.linkDown = 1;
    if (!t.linkDown.load()) client_->Yield(socket_.get(), &t.linkName, 1);
  }

 private:
  std::shared_ptr<const SmscClient> client_;
  UcpSet set_;
  std::string host_;
  int port_ = 0;
  UniqueFd socket_;
  std::shared_ptr<LinkThreadControl> listener_;
};

// One connection the SMSC opened to the listener. What arrives on it names
// the link, as on the submission connection.
void ServeSmscConnection(const std::shared_ptr<const SmscClient>& client, UniqueFd owned, const std::string& link) {
  ThreadFrame frame(client->ConnectionName());
  const int socket = owned.get();
  WriteDebugLogF(client->ConnectionName(), "Processing %s connection from %s...\n", client->Name(),
                 net::PeerAddressText(socket).c_str());
  while (!StopRequested.load() && client->Usable(socket, &link) != 0) client->Yield(socket, &link, 1);
  (void)net::CloseGracefully(std::move(owned));
  // Reached once a stop is requested or the connection is no longer usable, after the socket has
  // been closed.
  WriteDebugLog(client->ConnectionName(), "Releasing Connection");
}

}  // namespace

std::unique_ptr<LinkBranch> MakeTextSmscBranch(LinkThread& t, std::shared_ptr<const SmscClient> client) {
  return std::make_unique<TextSmscBranch>(t, std::move(client));
}

std::string SubmissionExtraText(const SMSMessageRecord& r, const std::string& localId) {
  std::string extra;
  // Empty values are skipped, so no separator is left dangling: an empty SubmitUser gives
  // "BillingInfo=b1; OurMsgId=42".
  auto add = [&extra](const char* name, std::string_view value) {
    if (value.empty()) return;
    if (!extra.empty()) extra += "; ";
    extra += name;
    extra += value;
  };
  add("BillingInfo=", std::string_view(r.BillingInfo, strnlen(r.BillingInfo, sizeof r.BillingInfo)));
  add("LocalUser=", std::string_view(r.SubmitUser, strnlen(r.SubmitUser, sizeof r.SubmitUser)));
  add("OurMsgId=", localId);
  if (extra.size() > kExtraTextMax) extra.resize(kExtraTextMax);
  return extra;
}

std::string ChooseLinkSender(const SMSMessageRecord& r, const UcpSet& set) {
  std::string own(r.Sender, strnlen(r.Sender, sizeof r.Sender));
  std::string list = Field(set.senderList);
  // The message's own sender is kept when the override is set or the sender appears in the list:
  // "S1" with list "S1,S2" stays "S1", while "S9" falls back to firstSender.
  if (!own.empty() && (set.senderOverride || InCommaList(own.c_str(), list.c_str()))) return own;
  return Field(set.firstSender);
}

void RunSmscReceiveListener(std::shared_ptr<const SmscClient> client, LinkThreadControl* control) {
  const char* tag = client->ListenerName();
  ThreadFrame frame(tag);
  std::string link = control->linkName;
  UcpSet set;
  std::memset(&set, 0, sizeof set);
  // Loaded afresh from ConnectionSectionName of the link, into a zeroed record.
  client->Load(ConnectionSectionName(link), set);
  auto fail = [&](const char* what) {
    ReportLinkConnectFailure(link, std::string(client->Name()) + " Receive Failure -- " + what, tag, false);
  };
  // A receive port of 0 skips listening altogether; the thread still ends through MarkEnded.
  if (set.receivePort != 0) {
    std::string bindIp = Field(set.bindAddress);
    // Any address unless BindAddress is an IPv4 address.
    net::Address local = net::Address::Ipv4(htonl(INADDR_ANY), 0);
    // Only a numeric address of the IPv4 family replaces the any-address; anything else leaves it.
    if (const auto parsed = net::Address::Numeric(bindIp, 0); parsed && parsed->Family() == AF_INET) local = *parsed;
    net::Opened listener;
    // Ports beyond 16 bits are reported as a bind error without a bind being tried.
    if (set.receivePort > 65535) {
      fail("Socket Bind Error");
    } else {
      local.SetPort(static_cast<uint16_t>(set.receivePort));
      listener = net::Listen(local, 100);
      if (!listener) {
        // The failed step picks the reported text: socket, listen, or else bind.
        fail(listener.failedStep == net::Step::kSocket ? "General Socket Error"
             : listener.failedStep == net::Step::kListen ? "Socket listen Error"
                                                         : "Socket Bind Error");
      }
    }
    if (listener) {
      WriteDebugLogF(tag, "%s Receive started on port %u", client->Name(), set.receivePort);
      // Stops on the process's stop or on this branch's own stopRequest.
      auto stopping = [control] { return StopRequested.load() != 0 || control->stopRequest.load() != 0; };
      while (!stopping()) {
        // A second at a time, so that the process's stop is seen as soon as the branch's.
        net::Opened accepted =
            net::Accept(listener.fd.get(), Deadline::After(std::chrono::seconds(1)), &control->stopRequest);
        if (!accepted) {
          // These errors mean the listening socket itself is unusable, so the loop ends; timeouts
          // and other failures retry.
          if (accepted.status == net::Status::kFailed &&
              (accepted.error == EINVAL || accepted.error == EBADF || accepted.error == ENOTSOCK)) {
            break;
          }
          continue;
        }
        // Shared with the thread only to cross std::function, which copies: the thread takes it.
        auto socket = std::make_shared<UniqueFd>(std::move(accepted.fd));
        // Each accepted connection gets its own thread; when the thread cannot start, the socket
        // is closed here instead.
        if (!StartServiceThread([client, socket, link] { ServeSmscConnection(client, std::move(*socket), link); })) {
          WriteDebugLog(tag, "Error starting thread");
          (void)net::CloseGracefully(std::move(*socket));
        }
      }
    }
  }
  // Reached on every path, including port 0 and failed listens, so Finish's stop wait can end.
  control->MarkEnded();  // the last touch of the block
}
