// [PAVO] of PAVO.INI: each key with its default and rule. PAVO_SETTINGS holds
// the keys the gateway reads (Use rows for the queue directories, alert
// mails and pages; Start rows read once by both services' main routines);
// PAVO_CENTRE_SETTINGS the centre's own start settings, read once by its
// main routine. Each key has one row in the two tables; a key the services
// default differently is a WrittenYesNo row, read by the other with Or().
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
  X(Use, SystemTitle, "SystemTitle", "", Text<49>)                                    \
  X(Use, CancelRedirectURL, "CancelRedirectURL", "", Text<149>)                       \
  X(Use, OrbellGatewayIP, "OrbellGatewayIP", "", Text<149>)                           \
  X(Use, TestMMSURL, "TestMMSURL", "", Text<149>)                                     \
  X(Use, HeaderUserAgent, "HeaderUserAgent", "", Text<249>)                            \
  X(Use, HeaderProfile, "HeaderProfile", "", Text<249>)                                \
  X(Use, EmbedSenderAddressEnabled, "EmbedSenderAddressEnabled", "", YesNo)            \
  X(Use, EmbedSenderDefaultDomain, "EmbedSenderDefaultDomain", "", Text<249>)          \
  X(Use, VASPQDir, "VASPQDir", "", Text<259>)                                          \
  X(Use, WebPortDynamic, "WebPortDynamic", "", Text<>)                                 \
  X(Use, WebPort, "WebPort", "", Text<>)  /* each caller has its own default */        \
  X(Use, IPAddress, "IPAddress", "", Text<>)  /* each caller has its own default */    \
  X(Use, ConvertImages, "ConvertImages", "", WrittenYesNo)  /* the centre's default Yes */ \
  X(Use, DefaultOutboundRoute, "DefaultOutboundRoute", "", Text<49>)                   \
  X(Use, WAPPushToExternalUsers, "WAPPushToExternalUsers", "", YesNo)                  \
  X(Use, ExpireDynamicLinks, "ExpireDynamicLinks", "", Number)                         \
  X(Use, MMSRoutingURL, "MMSRoutingURL", "", Text<>)                                  \
  X(Use, DefaultMsgLimitPerDay, "DefaultMsgLimitPerDay", "", Number)                  \
  X(Use, DefaultMsgLimitPerMonth, "DefaultMsgLimitPerMonth", "", Number)              \
  /* a country's national prefix, the key ending in its code's digits */              \
  X(Keyed, CountryLocalPrefix, "MSISDNHeaderLocalPrefix", "", Text<49>)

// The centre's start settings (the [TARSK] keys it reads at start are rows of
// tarsk_settings.h). X(when, name, "Key", "default", Rule).
#define PAVO_CENTRE_SETTINGS(X)                                                                   \
  X(Start, debug, "Debug", "No", YesNo)                                                           \
  /* the four conversion switches count only with the media tools (centre/core); the */       \
  /* first is ConvertImages above */                                                              \
  X(Start, convertEMailWAVAMR, "ConvertEMailWAVAMR", "Yes", YesNo)                                \
  X(Start, convertEMailBMPJPG, "ConvertEMailBMPJPG", "Yes", YesNo)                                \
  X(Start, convertScaleToScreen, "ConvertScaleToScreen", "Yes", YesNo)                            \
  X(Start, compactMMSURL, "CompactMMSURL", "No", YesNo)                                           \
  X(Start, enableDeliveryNotification, "EnableDeliveryNotification", "Yes", YesNo)                \
  X(Start, enableReadReceipt, "EnableReadReceipt", "Yes", YesNo)                                  \
  X(Start, smtpRequireAuth, "SMTPRequireAuth", "No", YesNo)                                       \
  X(Start, mmsMessageSizeLimit, "MMSMessageSizeLimit", "0", Kilobytes)                            \
  X(Start, noChargeMMSToEMail, "NoChargeMMSToEMail", "No", YesNo)                                 \
  X(Start, mm4AckToSourceIP, "MM4AckToSourceIP", "No", YesNo)                                     \
  X(Start, replaceCIDinSMIL, "ReplaceCIDinSMIL", "No", YesNo)                                     \
  X(Start, removePlusFromEMail, "RemovePlusFromEMail", "No", YesNo)                               \
  X(Start, enableKeepAlive, "EnableKeepAlive", "Yes", YesNo)                                      \
  X(Start, eMailKeepSmil, "EMailKeepSmil", "No", YesNo)                                           \
  X(Start, eMailSMSTextOnly, "EMailSMSTextOnly", "No", YesNo)                                     \
  X(Start, disableMMSDirectDelivery, "DisableMMSDirectDelivery", "No", YesNo)                     \
  X(Start, forceRoutingCallback, "ForceRoutingCallback", "No", YesNo)                             \
  X(Start, disableTransactionID, "DisableTransactionID", "No", YesNo)                             \
  X(Start, maxRecipsPerMMS, "MaxRecipsPerMMS", "1000", Number)                                    \
  X(Start, msisdnHeader, "MSISDNHeader", "", Text<499>)                                           \
  X(Start, msisdnHeaderPrefixConvert, "MSISDNHeaderPrefixConvert", "", Text<499>)                 \
  X(Start, msisdnRecipientPrefixConvert, "MSISDNRecipientPrefixConvert", "", Text<999>)           \
  X(Start, msisdnHeaderDefaultCountryCode, "MSISDNHeaderDefaultCountryCode", "", CountryCode<49>) \
  X(Start, msisdnHeaderLocalPrefix, "MSISDNHeaderLocalPrefix", "0", Text<49>)                     \
  X(Start, msisdnHeaderAutoProvision, "MSISDNHeaderAutoProvision", "", AutoProvision)             \
  X(Start, msisdnHeaderEricssonFormat, "MSISDNHeaderEricssonFormat", "No", YesNo)                 \
  X(Start, msisdnHeaderNokiaFormat, "MSISDNHeaderNokiaFormat", "No", YesNo)                       \
  X(Start, msisdnHeaderConvertToLocalNumber, "MSISDNHeaderConvertToLocalNumber", "No", YesNo)     \
  X(Start, msisdnHeaderRequiredForReceive, "MSISDNHeaderRequiredForReceive", "No", YesNo)         \
  X(Start, msisdnMatchRequiredForReceive, "MSISDNMatchRequiredForReceive", "Yes", YesNo)          \
  X(Start, msisdnHeaderDNCode, "MSISDNHeaderDNCode", "", Text<49>)                                \
  X(Start, msisdnHeaderDNOffsetMin, "MSISDNHeaderDNOffsetMin", "", Number)                        \
  X(Start, msisdnHeaderDNOffsetMax, "MSISDNHeaderDNOffsetMax", "", Number)                        \
  X(Start, msisdnHeaderGateways, "MSISDNHeaderGateways", "", AddressList<1023>)                   \
  X(Start, adminIPAddressList, "AdminIPAddressList", "", AddressList<1023>)                       \
  X(Start, smtpIPAddressList, "SMTPIPAddressList", "", AddressList<1023>)                         \
  X(Start, pavoIPRestrict, "PavoIPRestrict", "", AddressList<1023>)                               \
  X(Start, localNumberMaxLength, "LocalNumberMaxLength", "", Number)                              \
  X(Start, localNumberPrefix, "LocalNumberPrefix", "", LocalNumberPrefixText<49>)                 \
  X(Start, cityCodeLength, "CityCodeLength", "", Number)                                          \
  X(Start, shortCodeMaxLength, "ShortCodeMaxLength", "5", Number)                                 \
  X(Start, phoneNumberMaxLength, "PhoneNumberMaxLength", "20", Number)                            \
  X(Start, mmsAccountingURL, "MMSAccountingURL", "", Text<499>)                                   \
  X(Start, mmsAccountingEnableMMSOut, "MMSAccountingEnableMMSOut", "Yes", YesNo)                  \
  X(Start, accountingKeepAlive, "AccountingKeepAlive", "Yes", YesNo)                              \
  X(Start, routingKeepAlive, "RoutingKeepAlive", "Yes", YesNo)                                    \
  X(Start, accountingExtraHeaders, "AccountingExtraHeaders", "", Text<499>)                       \
  X(Start, disableMMSUserStats, "DisableMMSUserStats", "No", YesNo)                               \
  X(Start, disableEmailFullNameLookup, "DisableEmailFullNameLookup", "No", YesNo)                 \
  X(Start, mm7QuotedPrintableOK, "MM7QuotedPrintableOK", "No", YesNo)                             \
  X(Start, mm4QuotedPrintableOK, "MM4QuotedPrintableOK", "Yes", YesNo)                            \
  X(Start, routeEAIFDeliveryReport, "RouteEAIFDeliveryReport", "No", YesNo)                       \
  X(Start, suppressMMSInDeliveryReport, "SuppressMMSInDeliveryReport", "No", YesNo)               \
  X(Start, debugMaxSize, "DebugMaxSize", "512", Megabytes)                                        \
  X(Start, defaultMMSVersion, "DefaultMMSVersion", "1.0", MMSVersion)                             \
  /* Start-up and listeners of the centre, read when used */                                      \
  X(Use, WebPortSSL, "WebPortSSL", "", Text<>)                                                    \
  X(Use, SMTPPort, "SMTPPort", "25", Text<>)                                                      \
  X(Use, POP3Port, "POP3Port", "", Text<>)                                                        \
  X(Use, VASPConfigDir, "VASPConfigDir", "", Text<259>)                                           \
  X(Use, EnableBulkVASPQ, "EnableBulkVASPQ", "Yes", YesNo)                                        \
  X(Use, SMSPushToExternalUsers, "SMSPushToExternalUsers", "No", YesNo)                          \
  X(Numbered, SystemUser, "SystemUser", "", Text<99>)  /* never routed; the list ends at an empty one */ \
  X(Use, MmsSmsDataDir, "MmsSmsDataDir", "", Text<259>)                                           \
  X(Use, SMTPAllowAllContentTypes, "SMTPAllowAllContentTypes", "", YesNo)                       \
  /* one more header line of mails to recipients; "\\r" and "\\n" in it are CR and LF */          \
  X(Use, SMTPExtraHeader, "SMTPExtraHeader", "", Text<>)                                          \
  /* the delivery engine and its reports, read at each call */                                    \
  X(Use, AutoRouteReceipts, "AutoRouteReceipts", "Yes", YesNo)                                    \
  /* one key, a default per use: 30 days for the store and short links, 15 for MMS-to-SMS */    \
  X(Use, DataRetainDays, "DataRetainDays", "", Number)                                           \
  /* the store maintenance, read at every scan; 0 means the scan's default or off */            \
  X(Use, LogRetainDays, "LogRetainDays", "", NumberOr<90>)                                          \
  X(Use, NotifyRetryAttempts, "NotifyRetryAttempts", "", Number)                                 \
  X(Use, NotifyRetryDelay, "NotifyRetryDelay", "", NumberOr<15>)                                    \
  X(Use, NotifyRetryDelayMultiplier, "NotifyRetryDelayMultiplier", "", NumberOr<1>)                \
  X(Use, NotifyRetryDelayMax, "NotifyRetryDelayMax", "", Number)                                 \
  X(Use, UndeliverableRouteToSMS, "UndeliverableRouteToSMS", "", Text<148>)                      \
  X(Use, UndeliverableRouteToSMSTimeout, "UndeliverableRouteToSMSTimeout", "", NumberOr<120>)        \
  X(Use, NonDeliveryNotificationTimeout, "NonDeliveryNotificationTimeout", "", Number)          \
  /* the previews of the pages made for phones without MMS, read at each call; 0 is 80 */      \
  X(Use, ImagePreviewWidth, "ImagePreviewWidth", "", NumberOr<80>)                               \
  X(Use, ImagePreviewHeight, "ImagePreviewHeight", "", NumberOr<80>)

namespace setting_rule {
// A country code: cut at kMax characters, every leading "+" removed.
template <size_t kMax>
struct CountryCode : Plain {
  using Type = std::string;
  static Type Decode(std::string_view text) {
    text = text.substr(0, kMax);
    while (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return std::string(text);
  }
};
// MSISDNHeaderAutoProvision: a switch whose default is "Yes" when
// MSISDNHeader is set and "No" when it is not.
struct AutoProvision : YesNo {
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char*) {
    return source(key, source("MSISDNHeader", "").empty() ? "No" : "Yes");
  }
};
// LocalNumberPrefix counts only with a LocalNumberMaxLength.
template <size_t kMax>
struct LocalNumberPrefixText : Text<kMax> {
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char* def) {
    if (Number::Decode(source("LocalNumberMaxLength", "")) == 0) return "";
    return source(key, def);
  }
};
// An address list (AdminIPAddressList and its like): the text cut at kMax
// characters, every blank after the first character removed (a blank in
// the first position stays), entries ended by "," and ";", empty ones left out.
std::vector<std::string> SplitAddressList(std::string_view text);
template <size_t kMax>
struct AddressList : Plain {
  using Type = std::vector<std::string>;
  static Type Decode(std::string_view text) { return SplitAddressList(text.substr(0, kMax)); }
};
// DefaultMMSVersion: "1.0" to "1.3" give 0x90 to 0x93, any other text 0x90.
struct MMSVersion : Plain {
  using Type = uint8_t;
  static Type Decode(std::string_view text);
};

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

struct PavoCentreSettings {
  PAVO_CENTRE_SETTINGS(SETTING_MEMBER)
};
void ReadPavoCentreSettings(PavoCentreSettings& s);

namespace pavo {
PAVO_SETTINGS(SETTING_DECLARE)
PAVO_CENTRE_SETTINGS(SETTING_DECLARE)

// The centre's web port and address as the gateway reaches it: WebPort, or
// "8080" when empty; IPAddress, or the loop-back "127.0.0.1". (The centre
// itself reads both with its own defaults.)
std::string WebPortForGateway();
std::string IPAddressForGateway();
// The host a sender's links name ([HostNameSenderOverride] of PAVO.INI,
// the sender without its "/TYPE=" suffix as the key); empty for none.
std::string HostNameSenderOverride(std::string_view sender);
}  // namespace pavo
