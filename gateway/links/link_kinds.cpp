// The table of link kinds.
#include "gateway/links/link_kinds.h"

#include <mutex>
#include <set>
#include <string>

#include "gateway/links/cimd_link.h"
#include "gateway/links/http_link.h"
#include "gateway/links/modem_link.h"
#include "gateway/links/sdk_link.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_link.h"
#include "gateway/links/ucp_link.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

// Order is precedence: LinkKindOf takes the first row whose prefix starts the name and falls back
// to the last row, so the modem row with its empty prefix must stay last.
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
  // No prefix matched: the last row, the modem kind, takes the name.
  return kLinkKinds[std::size(kLinkKinds) - 1];
}

std::unique_ptr<LinkBranch> MakeLinkBranch(LinkThread& t) {
  const LinkKind& kind = LinkKindOf(t.linkName);
  // Only names that reach the modem row without the "IPModem - " prefix are traced; a bare modem
  // name is traced as well.
  if (kind.prefix.empty() && !TextStartsWithNoCase(t.linkName, "IPModem - ")) {
    // A misspelt prefix ("CIMD2 - host:port") otherwise shows only as a modem
    // that never answers. Said once per link, not at every reconnection.
    static std::mutex lock;
    // Shared by every link thread under lock; insert reports a new element only the first time, so
    // each distinct name is traced once per process.
    static std::set<std::string> told;
    std::lock_guard<std::mutex> hold(lock);
    if (told.insert(t.linkName).second) {
      // Each known prefix is quoted and followed by ", ", so the literal "IPModem - " ends the
      // list in the trace.
      std::string known;
      for (const LinkKind& k : kLinkKinds) {
        if (!k.prefix.empty()) known.append("\"").append(k.prefix).append("\", ");
      }
      WriteDebugLogF("ThreadProcessModem", "Link %s has no known prefix (%s\"IPModem - \"): taken as a modem device",
                     t.linkName.c_str(), known.c_str());
    }
  }
  return kind.make(t);
}

// Rows without a library (HTTP, SDK, modem) are skipped, and a failed bind is not reported here.
void BindLinkLibraries(int debugMode) {
  for (const LinkKind& kind : kLinkKinds) {
    if (kind.bindLibrary != nullptr) kind.bindLibrary(debugMode);
  }
}
