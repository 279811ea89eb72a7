// The CIMD2 link kind: Talvorn's binding, the kind's failure rules, its
// receive callbacks and its branch.
#include "gateway/links/cimd_link.h"

#include <array>
#include <cstdio>
#include <string>

#include "gateway/links/reject_list.h"
#include "gateway/links/text_smsc_branch.h"
#include "gateway/links/ucp_settings.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/library_binding.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/frame/trace_log.h"

namespace {

// Talvorn's procedure table: filled by BindCimdLibrary and read through CimdLibrary.
LibraryTable<TalvornApi> g_talvorn;

constexpr RejectListForm kCimdList{};  // decimal codes

// Talvorn's calls: the link name first, the socket second.
class CimdClient final : public SmscClient {
 public:
  const char* Name() const override { return "CIMD"; }
  const char* LibraryFile() const override { return "TALVORN.DLL"; }
  int ReceiptCode() const override { return 69; }
  // Narrows the 0/1 of IsCIMDRejectErrorCode to the bool the shared branch asks for.
  bool IsReject(int code) const override { return IsCIMDRejectErrorCode(code) != 0; }
  // Loading passes 0 as the link number, while CheckReload passes the link's own.
  uint32_t Load(const std::string& section, UcpSet& set) const override { return LoadCimdSet(0, section, set); }
  int CheckReload(int linkNumber, const std::string& section, UcpSet& set) const override {
    return CheckReloadCimdSet(linkNumber, section, set);
  }
  bool Loaded() const override { return CimdLibrary() != nullptr; }
  void RegisterCallbacks() const override {
    // The plain callback is always registered. The extended one is registered only when Talvorn
    // exports it, because its table entry is optional and so null when absent.
    Api().CIMDSetReceiveMessageCallback(&inbound::CIMDReceiveMessageCallback);
    if (Api().CIMDSetReceiveMessageCallbackEx != nullptr) {
      Api().CIMDSetReceiveMessageCallbackEx(&inbound::CIMDReceiveMessageCallbackEx);
    }
  }
  // Reorders the branch's socket-first arguments into Talvorn's link-name-first call. Bind,
  // Submit, Enquire and the others below do the same.
  int Connect(int socket, const std::string& link, const std::string& host, unsigned port) const override {
    return Api().CIMDConnect(link.c_str(), socket, host.c_str(), port);
  }
  int Bind(int socket, const std::string& link, const char* user, const char* password) const override {
    return Api().CIMDBind(link.c_str(), socket, user, password);
  }
  const char* ErrorText(int code) const override { return Api().CIMDErrorText(code); }
  int Submit(int socket, const std::string& link, const char* sender, const std::string& extra,
             const SMSMessageRecord& r) const override {
    // Each field goes from the record as stored; only Flags is cast to int.
    return Api().CIMDSubmitMessage(link.c_str(), socket, sender, extra.c_str(), r.PhoneNumber, r.PID, r.DCS, r.UDH,
                                   r.Data, static_cast<int>(r.Flags), r.Binary);
  }
  int Usable(int socket, const std::string* link) const override {
    // A null link name reaches Talvorn as an empty string, as in Yield below.
    return Api().CIMDCheckLinkStatus(link != nullptr ? link->c_str() : "", socket);
  }
  int Enquire(int socket, const std::string& link, const UcpSet& set) const override {
    return Api().CIMDEnquireLink(link.c_str(), socket, &set);
  }
  int Yield(int socket, const std::string* link, int seconds) const override {
    return Api().CIMDYield(link != nullptr ? link->c_str() : "", socket, seconds);
  }
  const char* ListenerName() const override { return "ThreadProcessCIMDReceive"; }
  const char* ConnectionName() const override { return "ThreadProcessCIMDReceiveConnection"; }

 private:
  // Dereferences CimdLibrary() without a check, so every call through Api() needs Talvorn bound
  // first, with Loaded() true.
  static const TalvornApi& Api() { return *CimdLibrary(); }
};

std::shared_ptr<const SmscClient> Client() {
  // A function-local static: built once, with initialisation serialised by the language, and
  // shared by the branch and the receive listener.
  static const std::shared_ptr<const SmscClient> client = std::make_shared<CimdClient>();
  return client;
}

std::string Hex(int value) {
  char buf[16];
  // Prints the value as unsigned upper-case hex without padding. 65 gives "41" and -1 gives
  // "FFFFFFFF", which fits the 16-byte buffer.
  snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
  return buf;
}

// Talvorn calls them through its own types.
[[maybe_unused]] constexpr CIMDReceiveMessageCallbackExFn kCallbackExType = &inbound::CIMDReceiveMessageCallbackEx;
// Assigning the callbacks to Talvorn's own function-pointer types stops the build when a signature
// no longer matches. The constants are not used otherwise.
[[maybe_unused]] constexpr CIMDReceiveMessageCallbackFn kCallbackType = &inbound::CIMDReceiveMessageCallback;

}  // namespace

bool BindCimdLibrary(int debugMode) {
  // The lambda lists each entry with whether it is required; CIMDSetReceiveMessageCallbackEx is
  // the only one that may be missing.
  const TalvornApi* api = g_talvorn.Bind("Talvorn", [](TalvornApi& a) {
    return std::array{
        LIBRARY_ENTRY(a, CIMDSetDebugMode, true),
        LIBRARY_ENTRY(a, CIMDBind, true),
        LIBRARY_ENTRY(a, CIMDSubmitMessage, true),
        LIBRARY_ENTRY(a, CIMDConnect, true),
        LIBRARY_ENTRY(a, CIMDErrorText, true),
        LIBRARY_ENTRY(a, CIMDSetReceiveMessageCallback, true),
        LIBRARY_ENTRY(a, CIMDSetReceiveMessageCallbackEx, false),
        LIBRARY_ENTRY(a, CIMDYield, true),
        LIBRARY_ENTRY(a, CIMDCheckLinkStatus, true),
        LIBRARY_ENTRY(a, CIMDEnquireLink, true),
    };
  });
  if (api == nullptr) return false;
  // Debug mode is set on every successful call, not only on the first bind.
  api->CIMDSetDebugMode(debugMode);
  return true;
}

const TalvornApi* CimdLibrary() { return g_talvorn.Get(); }

// kCimdList reads the codes in the [TARSK] list as decimal numbers.
int IsCIMDRejectErrorCode(int code) { return CodeInRejectList(tarsk::CIMDRejectErrorCodes(), code, kCimdList) ? 1 : 0; }

// The CIMD branch is the shared text-SMSC branch, driven by this kind's single client.
std::unique_ptr<LinkBranch> MakeCimdBranch(LinkThread& t) { return MakeTextSmscBranch(t, Client()); }

void ThreadProcessCIMDReceive(LinkThreadControl* control) { RunSmscReceiveListener(Client(), control); }

namespace inbound {

int CIMDReceiveMessageCallbackEx(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                                 const char* udh, const char* data, int messageFlags, int binary,
                                 const char* receiptMessageId, const char* extraParms) {
  // The extended callback is handled entirely by the shared TakeReceived, tagged with this
  // callback's name.
  return TakeReceived("CIMDReceiveMessageCallbackEx", link, sender, recipient, pid, dcs, udh, data, messageFlags,
                      binary, receiptMessageId, extraParms);
}

int CIMDReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int binary) {
  constexpr const char* tag = "CIMDReceiveMessageCallback";
  // GuardCallback runs the body under the tag and hands its result back as the callback's answer.
  return GuardCallback(tag, [&] {
    InboundSMS m = FromCallback(link, sender, recipient, pid, dcs, udh, data, binary);
    // The plain callback's own line: no recipient, no flags.
    std::string line = "inbound message:  sender=" + std::string(m.sender) + ", pid=" + Hex(pid) + ", dcs=" +
                       Hex(dcs) + ", udh=" + std::string(m.udh) + ", msg=" + std::string(m.data);
    // The line is logged before storing, so it appears even when StoreReceived then fails.
    WriteDebugLog(tag, line.c_str());
    // The plain callback carries no extras, so none are logged.
    LogReceived(m, {});
    // StoreReceived's result is what Talvorn gets back.
    return StoreReceived(m);
  });
}

}  // namespace inbound
