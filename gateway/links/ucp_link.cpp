// The UCP/EMI link kind: Brevik's binding, the kind's failure rules, its
// receive callback and its branch.
#include "gateway/links/ucp_link.h"

#include <array>

#include "gateway/links/reject_list.h"
#include "gateway/links/text_smsc_branch.h"
#include "gateway/links/ucp_settings.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/library_binding.h"
#include "shared/settings/tarsk_settings.h"

namespace {

// The process's one table of Brevik's procedures; BindUcpLibrary fills it and UcpLibrary reads it,
// so every UCP link and listener uses the same binding.
LibraryTable<BrevikApi> g_brevik;

constexpr RejectListForm kUcpList{};  // decimal codes

// Brevik's calls: the socket first, the link name second.
class UcpClient final : public SmscClient {
 public:
  const char* Name() const override { return "UCP"; }
  const char* LibraryFile() const override { return "BREVIK.DLL"; }
  int ReceiptCode() const override { return 11; }
  bool IsReject(int code) const override { return IsUCPRejectErrorCode(code) != 0; }
  // The link number is passed as 0; LoadUcpSet ignores it, since UCP and CIMD2 share one reader.
  uint32_t Load(const std::string& section, UcpSet& set) const override { return LoadUcpSet(0, section, set); }
  int CheckReload(int linkNumber, const std::string& section, UcpSet& set) const override {
    return CheckReloadUcpSet(linkNumber, section, set);
  }
  // Api() dereferences the table without a check, so this is the guard every other call depends
  // on: it is true only after a successful BindUcpLibrary.
  bool Loaded() const override { return UcpLibrary() != nullptr; }
  // The library keeps one callback for the whole process, so all UCP links share
  // inbound::UCPReceiveMessageCallback, which tells them apart by the link name it is given.
  void RegisterCallbacks() const override { Api().UCPSetReceiveMessageCallback(&inbound::UCPReceiveMessageCallback); }
  int Connect(int socket, const std::string& link, const std::string& host, unsigned port) const override {
    return Api().UCPConnect(socket, link.c_str(), host.c_str(), port);
  }
  int Bind(int socket, const std::string& link, const char* user, const char* password) const override {
    return Api().UCPBind(socket, link.c_str(), user, password);
  }
  const char* ErrorText(int code) const override { return Api().UCPErrorText(code); }
  int Submit(int socket, const std::string& link, const char* sender, const std::string& extra,
             const SMSMessageRecord& r) const override {
    // Brevik's order is socket, link, sender, then an empty text in the fourth place, then the
    // record's recipient and content fields; Flags is cast to int and the extra text goes last.
    return Api().UCPSubmitMessage(socket, link.c_str(), sender, "", r.PhoneNumber, r.PID, r.DCS, r.UDH, r.Data,
                                  static_cast<int>(r.Flags), r.Binary, extra.c_str());
  }
  int Usable(int socket, const std::string* link) const override {
    // A null link becomes a null C string, which is how the call names a connection the SMSC
    // opened rather than one of ours.
    return Api().UCPCheckLinkStatus(socket, link != nullptr ? link->c_str() : nullptr);
  }
  int Enquire(int socket, const std::string& link, const UcpSet& set) const override {
    return Api().UCPEnquireLink(socket, link.c_str(), &set);
  }
  int Yield(int socket, const std::string* link, int seconds) const override {
    return Api().UCPYield(socket, link != nullptr ? link->c_str() : nullptr, seconds);
  }
  const char* ListenerName() const override { return "ThreadProcessUCPReceive"; }
  const char* ConnectionName() const override { return "ThreadProcessUCPReceiveConnection"; }

 private:
  // Assumes Loaded() is true; with Brevik absent, this would dereference a null table.
  static const BrevikApi& Api() { return *UcpLibrary(); }
};

// One client for the whole process, built on the first call and shared by every UCP branch and
// receive listener; holders keep it alive through the shared_ptr.
std::shared_ptr<const SmscClient> Client() {
  static const std::shared_ptr<const SmscClient> client = std::make_shared<UcpClient>();
  return client;
}

// Brevik calls it through its own type.
[[maybe_unused]] constexpr UCPReceiveMessageCallbackFn kCallbackType = &inbound::UCPReceiveMessageCallback;

}  // namespace

bool BindUcpLibrary(int debugMode) {
  // Each entry is marked required (true); when Bind yields no table, false is returned and the
  // debug mode is left alone.
  const BrevikApi* api = g_brevik.Bind("Brevik", [](BrevikApi& a) {
    return std::array{
        LIBRARY_ENTRY(a, UCPSetDebugMode, true),  LIBRARY_ENTRY(a, UCPBind, true),
        LIBRARY_ENTRY(a, UCPSubmitMessage, true), LIBRARY_ENTRY(a, UCPConnect, true),
        LIBRARY_ENTRY(a, UCPErrorText, true),     LIBRARY_ENTRY(a, UCPSetReceiveMessageCallback, true),
        LIBRARY_ENTRY(a, UCPYield, true),         LIBRARY_ENTRY(a, UCPCheckLinkStatus, true),
        LIBRARY_ENTRY(a, UCPEnquireLink, true),
    };
  });
  if (api == nullptr) return false;
  // This runs on every successful call, so a later call can change the debug mode even though the
  // binding itself is kept.
  api->UCPSetDebugMode(debugMode);
  return true;
}

const BrevikApi* UcpLibrary() { return g_brevik.Get(); }

// The list is read from the settings on each call and parsed as decimal codes; the bool becomes 1
// or 0 for the int interface.
int IsUCPRejectErrorCode(int code) { return CodeInRejectList(tarsk::UCPRejectErrorCodes(), code, kUcpList) ? 1 : 0; }

std::unique_ptr<LinkBranch> MakeUcpBranch(LinkThread& t) { return MakeTextSmscBranch(t, Client()); }

void ThreadProcessUCPReceive(LinkThreadControl* control) { RunSmscReceiveListener(Client(), control); }

namespace inbound {

int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int messageFlags, int binary,
                              const char* receiptMessageId, const char* extraParms) {
  // The callback's own name is passed first, for the trace; TakeReceived's result (1 taken, -1 not
  // stored) goes back to Brevik unchanged.
  return TakeReceived("UCPReceiveMessageCallback", link, sender, recipient, pid, dcs, udh, data, messageFlags, binary,
                      receiptMessageId, extraParms);
}

}  // namespace inbound
