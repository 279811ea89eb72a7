// The CIMD2 link kind, for links named "CIMD - host:port", over the protocol
// client Talvorn, which is bound by name. The binding, the reject list, the
// receive callbacks and Talvorn's calls are the kind's own, here; the branch
// itself is shared with UCP/EMI (text_smsc_branch.h).
#pragma once

#include <memory>

#include "gateway/links/link_control.h"
#include "gateway/links/link_thread.h"
#include "outside/talvorn/talvorn.h"

// Talvorn's ten procedures; CIMDSetReceiveMessageCallbackEx is optional.
struct TalvornApi {
  decltype(&::CIMDSetDebugMode) CIMDSetDebugMode;
  decltype(&::CIMDBind) CIMDBind;
  decltype(&::CIMDSubmitMessage) CIMDSubmitMessage;
  decltype(&::CIMDConnect) CIMDConnect;
  decltype(&::CIMDErrorText) CIMDErrorText;
  decltype(&::CIMDSetReceiveMessageCallback) CIMDSetReceiveMessageCallback;
  decltype(&::CIMDSetReceiveMessageCallbackEx) CIMDSetReceiveMessageCallbackEx;  // optional
  decltype(&::CIMDYield) CIMDYield;
  decltype(&::CIMDCheckLinkStatus) CIMDCheckLinkStatus;
  decltype(&::CIMDEnquireLink) CIMDEnquireLink;
};
// Binds Talvorn on the first call (later calls keep that result) and sets
// its debug mode. True when bound; absence is silent.
[[nodiscard]] bool BindCimdLibrary(int debugMode);
// The bound table; nullptr before BindCimdLibrary or when Talvorn is absent.
const TalvornApi* CimdLibrary();

// 1 when [TARSK] CIMDRejectErrorCodes lists the code (decimal).
int IsCIMDRejectErrorCode(int code);

// The receive listener of a link with Receive yes (the branch starts it).
void ThreadProcessCIMDReceive(LinkThreadControl* control);

std::unique_ptr<LinkBranch> MakeCimdBranch(LinkThread& t);

namespace inbound {
// Talvorn's receive callbacks (CIMDReceiveMessageCallbackExFn and
// CIMDReceiveMessageCallbackFn): 1 when the message was taken, -1 when it
// could not be stored. The texts may be NULL.
int CIMDReceiveMessageCallbackEx(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                                 const char* udh, const char* data, int messageFlags, int binary,
                                 const char* receiptMessageId, const char* extraParms);
// The plain callback: no flags, receipt id or extras.
int CIMDReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int binary);
}  // namespace inbound
