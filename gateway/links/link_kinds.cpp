// The table of link kinds.
#include "gateway/links/link_kinds.h"

#include "gateway/links/cimd_link.h"
#include "gateway/links/http_link.h"
#include "gateway/links/modem_link.h"
#include "gateway/links/sdk_link.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_link.h"
#include "gateway/links/ucp_link.h"
#include "shared/text/text_util.h"

namespace {

constexpr LinkKind kLinkKinds[] = {
    {"SMPP - ", &MakeSmppBranch, &BindSmppLibrary},
    {"UCP - ", &MakeUcpBranch, &BindUcpLibrary},
    {"CIMD - ", &MakeCimdBranch, &BindCimdLibrary},
    {"HTTP - ", &MakeHttpBranch, nullptr},
    {"SDKLink - ", &MakeSdkLinkBranch, nullptr},  // also the virtual link 0, "SDKLINK - VirtualSMSC"
    {"", &MakeModemBranch, nullptr},              // "IPModem - ..." or a bare modem name
};

}  // namespace

std::span<const LinkKind> LinkKinds() { return kLinkKinds; }

const LinkKind& LinkKindOf(std::string_view linkName) {
  for (const LinkKind& kind : kLinkKinds) {
    if (TextStartsWithNoCase(linkName, kind.prefix)) return kind;
  }
  return kLinkKinds[std::size(kLinkKinds) - 1];
}

void BindLinkLibraries(int debugMode) {
  for (const LinkKind& kind : kLinkKinds) {
    if (kind.bindLibrary != nullptr) kind.bindLibrary(debugMode);
  }
}
