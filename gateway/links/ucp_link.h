// The UCP/EMI link kind, for links named "UCP - host:port", over the
// protocol client Brevik, which is bound by name. The binding, the reject
// list, the receive callback and Brevik's calls are the kind's own, here;
// the branch itself is shared with CIMD2 (text_smsc_branch.h).
#pragma once

#include <memory>

#include "gateway/links/link_control.h"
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

// The receive listener of a link with Receive yes (the branch starts it).
void ThreadProcessUCPReceive(LinkThreadControl* control);

std::unique_ptr<LinkBranch> MakeUcpBranch(LinkThread& t);

namespace inbound {
// Brevik's receive callback (UCPReceiveMessageCallbackFn): 1 when the message
// was taken, -1 when it could not be stored. The texts may be NULL.
int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int messageFlags, int binary,
                              const char* receiptMessageId, const char* extraParms);
}  // namespace inbound
