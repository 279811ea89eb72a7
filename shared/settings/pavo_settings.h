// [PAVO] of PAVO.INI as the gateway reads it: each key with its default and
// rule in one table. Used by the queue directories and alert mails (Use rows)
// and by the gateway's start-up settings (Start rows, read once by its main
// routine); the multimedia centre will add its own keys here.
#pragma once

#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define PAVO_SETTINGS(X)                                                               \
  X(Start, nokia3510Compatible, "Nokia3510Compatible", "Yes", YesNo)                   \
  X(Start, shortMMSNotification, "ShortMMSNotification", "No", YesNo)                  \
  X(Start, mmsNotificationNoSubject, "MmsNotificationNoSubject", "No", YesNo)          \
  X(Start, mmsNotificationNoSender, "MmsNotificationNoSender", "No", YesNo)            \
  X(Start, mmsNotificationHeaderMaxSize, "MMSNotificationHeaderMaxSize", "", Number)   \
  X(Start, eMailAutoSmil, "EMailAutoSmil", "Yes", YesNo)                               \
  X(Start, eMailAutoSmilOldFormat, "EMailAutoSmilOldFormat", "No", YesNo)              \
  X(Start, eMailAutoSmilParDurText, "EMailAutoSmilParDurText", "3s", ParDur)           \
  X(Start, eMailAutoSmilParDurImage, "EMailAutoSmilParDurImage", "5s", ParDur)         \
  X(Start, eMailAutoSmilParDurVideo, "EMailAutoSmilParDurVideo", "11s", ParDur)        \
  X(Start, eMailAutoSmilHeader, "EMailAutoSmilHeader", "", CrLfText<499>)              \
  X(Use, DataDir, "DataDir", "", Text<259>)                                            \
  X(Use, PavoUsersDir, "PavoUsersDir", "", Text<259>)                                  \
  X(Use, DomainName, "DomainName", "", Text<>)                                         \
  X(Use, SMSDomainName, "SMSDomainName", "unknown", Text<>)                            \
  X(Use, HostName, "HostName", "", Text<>)  /* each caller has its own default */      \
  X(Use, HeaderUserAgent, "HeaderUserAgent", "", Text<249>)                            \
  X(Use, HeaderProfile, "HeaderProfile", "", Text<249>)                                \
  X(Use, EmbedSenderAddressEnabled, "EmbedSenderAddressEnabled", "", YesNo)            \
  X(Use, EmbedSenderDefaultDomain, "EmbedSenderDefaultDomain", "", Text<249>)          \
  X(Use, VASPQDir, "VASPQDir", "", Text<259>)                                          \
  X(Use, WebPortDynamic, "WebPortDynamic", "", Text<>)                                 \
  X(Use, WebPort, "WebPort", "8080", Text<>)                                           \
  X(Use, IPAddress, "IPAddress", "127.0.0.1", Text<>)                                  \
  X(Use, ConvertImages, "ConvertImages", "", YesNo)                                    \
  X(Use, DefaultOutboundRoute, "DefaultOutboundRoute", "", Text<>)                     \
  X(Use, WAPPushToExternalUsers, "WAPPushToExternalUsers", "", YesNo)                  \
  X(Use, ExpireDynamicLinks, "ExpireDynamicLinks", "", Number)                         \
  X(Use, MMSRoutingURL, "MMSRoutingURL", "", Text<>)                                  \
  X(Use, DefaultMsgLimitPerDay, "DefaultMsgLimitPerDay", "", Number)                  \
  X(Use, DefaultMsgLimitPerMonth, "DefaultMsgLimitPerMonth", "", Number)

namespace setting_rule {
// EMailAutoSmilParDur<kind>: the kind's own key, then EMailAutoSmilParDur,
// then the row's default; kept as the element the SMIL writer emits.
struct ParDur {
  using Type = std::string;
  static Type Decode(std::string_view duration) { return "<par dur=\"" + std::string(duration) + "\">"; }
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char* def) {
    std::string v = source(key, "");
    if (v.empty()) v = source("EMailAutoSmilParDur", "");
    return v.empty() ? std::string(def) : v;
  }
};
}  // namespace setting_rule

struct PavoSettings {
  PAVO_SETTINGS(SETTING_MEMBER)
};

// Reads every Start row of the file now.
void ReadPavoSettings(PavoSettings& s);

namespace pavo {
PAVO_SETTINGS(SETTING_DECLARE)
}  // namespace pavo
