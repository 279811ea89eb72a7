// The UCP/EMI link kind: Brevik's binding, the kind's failure rules, its
// receive callback and its branch.
#include "gateway/links/ucp_link.h"

#include <array>

#include "gateway/links/reject_list.h"
#include "gateway/links/unavailable_branch.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/library_binding.h"

namespace {

LibraryTable<BrevikApi> g_brevik;

constexpr RejectListForm kUcpList{};  // decimal codes

// Until the protocol runs here the link fails every connection attempt; its
// rules are already those of a UCP/EMI link.
class UcpBranch final : public UnavailableBranch {
 public:
  UcpBranch() : UnavailableBranch("UCP Failure -- Support DLL BREVIK.DLL did not initialize") {}
  bool IsFinalFailure(const FailedAttempt& a) const override {
    return IsUCPRejectErrorCode(a.code) || a.PastRetryMaxAge() || a.PastRetryLimit();
  }
  int ReceiptFailureCode() const override { return 11; }
};

// Brevik calls it through its own type.
[[maybe_unused]] constexpr UCPReceiveMessageCallbackFn kCallbackType = &inbound::UCPReceiveMessageCallback;

}  // namespace

bool BindUcpLibrary(int debugMode) {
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
  api->UCPSetDebugMode(debugMode);
  return true;
}

const BrevikApi* UcpLibrary() { return g_brevik.Get(); }

int IsUCPRejectErrorCode(int code) { return IsListedRejectCode("UCPRejectErrorCodes", code, kUcpList) ? 1 : 0; }

std::unique_ptr<LinkBranch> MakeUcpBranch(LinkThread&) { return std::make_unique<UcpBranch>(); }

namespace inbound {

int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int messageFlags, int binary,
                              const char* receiptMessageId, const char* extraParms) {
  return TakeReceived("UCPReceiveMessageCallback", link, sender, recipient, pid, dcs, udh, data, messageFlags, binary,
                      receiptMessageId, extraParms);
}

}  // namespace inbound
