// UcpSet from a link's section.
#include "gateway/links/ucp_settings.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

template <size_t N>
void Put(char (&field)[N], std::string_view text) {
  CopyBounded(field, text, N);
}

template <size_t N>
std::string_view View(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

uint32_t Digits(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

uint32_t Load(const std::string& section, UcpSet& s) {
  auto get = [&section](const char* key, const char* def = "") { return SMSIniGetString(section.c_str(), key, def); };
  Put(s.userName, get("UserName"));
  Put(s.password, get("Password"));
  s.localPort = Digits(get("LocalPort"));
  s.receive = IsYes(get("Receive")) ? 1 : 0;
  std::string senders = get("SenderAddress");
  Put(s.senderList, senders);
  Put(s.firstSender, std::string_view(senders).substr(0, senders.find(',')));
  Put(s.bindAddress, get("BindIP"));
  s.senderOverride = IsYes(get("SenderAddressOverride", "Yes")) ? 1 : 0;
  s.keepAliveSeconds = Digits(get("KeepAlive"));
  Put(s.routeName, get("RouteName"));
  s.disableReceipts = IsYes(get("DisableDeliveryReceipt")) ? 1 : 0;
  s.receivePort = Digits(get("ReceivePort"));
  return s.receivePort;
}

int CheckReload(const char* tag, int linkNumber, const std::string& section, UcpSet& s) {
  if (linkNumber > 0) {
    char key[32];
    std::snprintf(key, sizeof key, "Modem%d", linkNumber);
    std::string now = SMSIniGetString("TARSK", key, "");
    if (!TextEqualsNoCase(now, section)) {
      WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.", section.c_str(),
                     now.c_str());
      return 1;
    }
  }
  UcpSet n{};
  Load(section, n);
  std::memcpy(s.firstSender, n.firstSender, sizeof s.firstSender);
  std::memcpy(s.senderList, n.senderList, sizeof s.senderList);
  s.senderOverride = n.senderOverride;
  s.keepAliveSeconds = n.keepAliveSeconds;
  std::memcpy(s.routeName, n.routeName, sizeof s.routeName);
  s.disableReceipts = n.disableReceipts;
  bool reconnect = !TextEqualsNoCase(View(s.userName), View(n.userName)) ||
                   !TextEqualsNoCase(View(s.password), View(n.password)) || s.receive != n.receive ||
                   View(s.bindAddress) != View(n.bindAddress) || s.localPort != n.localPort ||
                   s.receivePort != n.receivePort;
  if (reconnect) {
    WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}

}  // namespace

uint32_t LoadUcpSet(int, const std::string& section, UcpSet& set) { return Load(section, set); }
uint32_t LoadCimdSet(int, const std::string& section, UcpSet& set) { return Load(section, set); }

int CheckReloadUcpSet(int linkNumber, const std::string& section, UcpSet& set) {
  return CheckReload("CheckReloadUcpSet", linkNumber, section, set);
}
int CheckReloadCimdSet(int linkNumber, const std::string& section, UcpSet& set) {
  return CheckReload("CheckReloadCimdSet", linkNumber, section, set);
}
