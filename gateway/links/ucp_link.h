// The UCP/EMI link kind, for links named "UCP - host:port", over the
// protocol client Brevik, which is bound by name. Its branch does not run
// yet: it fails each connection attempt as a link without its library, with
// the kind's final-failure rule and receipt code. The binding, the reject
// list and the receive callback are the kind's own, here.
#pragma once

#include <memory>

#include "gateway/links/link_thread.h"
#include "outside/brevik/brevik.h"

// Brevik's nine procedures, all required.
struct BrevikApi {
  decltype(&::UCPSetDebugMode) UCPSetDebugMode;
  decltype(&::UCPBind) UCPBind;
  decltype(&::UCPSubmitMessage) UCPSubmitMessage;
  decltype(&::UCPConnect) UCPConnect;
  decltype(&::UCPErrorText) UCPErrorText;
  decltype(&::UCPSetReceiveMessageCallback) UCPSetReceiveMessageCallback;
  decltype(&::UCPYield) UCPYield;
  decltype(&::UCPCheckLinkStatus) UCPCheckLinkStatus;
  decltype(&::UCPEnquireLink) UCPEnquireLink;
};
// Binds Brevik on the first call (later calls keep that result) and sets its
// debug mode. True when bound; absence is silent.
[[nodiscard]] bool BindUcpLibrary(int debugMode);
// The bound table; nullptr before BindUcpLibrary or when Brevik is absent.
const BrevikApi* UcpLibrary();

// 1 when [TARSK] UCPRejectErrorCodes lists the code (decimal).
int IsUCPRejectErrorCode(int code);

std::unique_ptr<LinkBranch> MakeUcpBranch(LinkThread& t);

namespace inbound {
// Brevik's receive callback (UCPReceiveMessageCallbackFn): 1 when the message
// was taken, -1 when it could not be stored. The texts may be NULL.
int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int messageFlags, int binary,
                              const char* receiptMessageId, const char* extraParms);
}  // namespace inbound
