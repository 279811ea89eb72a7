// The CIMD2 link kind: Talvorn's binding, the kind's failure rules, its
// receive callbacks and its branch.
#include "gateway/links/cimd_link.h"

#include <array>
#include <cstdio>
#include <string>

#include "gateway/links/reject_list.h"
#include "gateway/links/unavailable_branch.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/library_binding.h"
#include "shared/frame/trace_log.h"

namespace {

LibraryTable<TalvornApi> g_talvorn;

constexpr RejectListForm kCimdList{};  // decimal codes

// Until the protocol runs here the link fails every connection attempt; its
// rules are already those of a CIMD2 link.
class CimdBranch final : public UnavailableBranch {
 public:
  CimdBranch() : UnavailableBranch("CIMD Failure -- Support DLL TALVORN.DLL did not initialize") {}
  bool IsFinalFailure(const FailedAttempt& a) const override {
    return IsCIMDRejectErrorCode(a.code) || a.PastRetryMaxAge() || a.PastRetryLimit();
  }
};

std::string Hex(int value) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
  return buf;
}

// Talvorn calls them through its own types.
[[maybe_unused]] constexpr CIMDReceiveMessageCallbackExFn kCallbackExType = &inbound::CIMDReceiveMessageCallbackEx;
[[maybe_unused]] constexpr CIMDReceiveMessageCallbackFn kCallbackType = &inbound::CIMDReceiveMessageCallback;

}  // namespace

bool BindCimdLibrary(int debugMode) {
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
  api->CIMDSetDebugMode(debugMode);
  return true;
}

const TalvornApi* CimdLibrary() { return g_talvorn.Get(); }

int IsCIMDRejectErrorCode(int code) { return IsListedRejectCode("CIMDRejectErrorCodes", code, kCimdList) ? 1 : 0; }

std::unique_ptr<LinkBranch> MakeCimdBranch(LinkThread&) { return std::make_unique<CimdBranch>(); }

namespace inbound {

int CIMDReceiveMessageCallbackEx(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                                 const char* udh, const char* data, int messageFlags, int binary,
                                 const char* receiptMessageId, const char* extraParms) {
  return TakeReceived("CIMDReceiveMessageCallbackEx", link, sender, recipient, pid, dcs, udh, data, messageFlags,
                      binary, receiptMessageId, extraParms);
}

int CIMDReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int binary) {
  constexpr const char* tag = "CIMDReceiveMessageCallback";
  return GuardCallback(tag, [&] {
    InboundSMS m = FromCallback(link, sender, recipient, pid, dcs, udh, data, binary);
    // The plain callback's own line: no recipient, no flags.
    std::string line = "inbound message:  sender=" + std::string(m.sender) + ", pid=" + Hex(pid) + ", dcs=" +
                       Hex(dcs) + ", udh=" + std::string(m.udh) + ", msg=" + std::string(m.data);
    WriteDebugLog(tag, line.c_str());
    LogReceived(m, {});
    return StoreReceived(m);
  });
}

}  // namespace inbound
