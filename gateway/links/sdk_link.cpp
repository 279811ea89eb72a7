// The SDK link: a virtual SMSC with no connection of its own, so it is up at
// once and its queue passes deliver messages routed to local accounts.
// Numbers registered by SDK clients ([SDKLink]) are reached over HTTP, which
// this gateway cannot do yet: their messages wait with a temporary failure
// that never ends them, and no other link takes them meanwhile.
#include "gateway/links/sdk_link.h"

#include "gateway/core/gateway_settings.h"

namespace {

class SdkLinkBranch : public LinkBranch {
 public:
  bool CheckReload(LinkThread& t) override { return ModemEntryChanged(t); }
  bool Connect(LinkThread&, std::string&) override { return true; }
  // With SDKLinkEnabled off the link only delivers locally.
  bool MayCarry(const SMSMessageRecord&) const override { return g_GatewaySettings.sdkLinkEnabled; }
  SendDisposition Send(LinkThread&, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    m->senderUsed = m->record.Sender;
    result.status = -1;
    result.errorText = "SDK Link Failure -- HTTP delivery to SDK clients is not available";
    result.temporary = true;
    return SendDisposition::Completed;
  }
  void EndOfPass(LinkThread& t) override { LinkSleep(t, 1000); }
};

}  // namespace

std::unique_ptr<LinkBranch> MakeSdkLinkBranch(LinkThread&) { return std::make_unique<SdkLinkBranch>(); }
