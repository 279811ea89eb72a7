// The SDK link: a virtual SMSC whose queue passes deliver messages routed to
// local accounts and send every message for a number an SDK client
// registered in [SDKLink] as HTTP requests to that client's own endpoint,
// with the HTTP link's send step.
#include "gateway/links/sdk_link.h"

#include "gateway/core/gateway_settings.h"
#include "gateway/links/http_link.h"
#include "gateway/routing/route_eligibility.h"

namespace {

class SdkLinkBranch : public HttpBranchBase {
 public:
  explicit SdkLinkBranch(LinkThread& t) : HttpBranchBase(t, true) {}
  bool Connect(LinkThread& t, std::string& failure) override { return step_.TestConnection(t, {}, failure); }
  // With SDKLinkEnabled off the link only delivers locally.
  bool MayCarry(const SMSMessageRecord&) const override { return tarsk::SDKLinkEnabled(); }
  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    // Read at each message, so a registration takes effect at once.
    HttpEndpoint to;
    SplitHostPort(SdkLinkTarget(m->recipientAsQueued), to.host, to.port);
    return step_.Send(t, Rules(t), *m, to, result);
  }
};

}  // namespace

std::unique_ptr<LinkBranch> MakeSdkLinkBranch(LinkThread& t) { return std::make_unique<SdkLinkBranch>(t); }
