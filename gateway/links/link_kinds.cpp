// The table of link kinds.
#include "gateway/links/link_kinds.h"

#include "gateway/links/cimd_link.h"
#include "gateway/links/http_link.h"
#include "gateway/links/modem_link.h"
#include "gateway/links/sdk_link.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_link.h"
#include "gateway/links/ucp_link.h"
#include "shared/frame/section_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr LinkKind kLinkKinds[] = {
    {LinkPrefixText(LinkPrefix::Smpp), &MakeSmppBranch, &BindSmppLibrary},
    {LinkPrefixText(LinkPrefix::Ucp), &MakeUcpBranch, &BindUcpLibrary},
    {LinkPrefixText(LinkPrefix::Cimd), &MakeCimdBranch, &BindCimdLibrary},
    {LinkPrefixText(LinkPrefix::Http), &MakeHttpBranch, nullptr},
    // also the virtual link 0, "SDKLINK - VirtualSMSC"
    {LinkPrefixText(LinkPrefix::SdkLink), &MakeSdkLinkBranch, nullptr},
    {"", &MakeModemBranch, nullptr},  // "IPModem - ..." or a bare modem name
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
