// [TARSK] of TARSK.INI: every key the gateway reads there, with its default
// and rule, in one table (the rows of the link threads' own keys excepted).
// Used by the queue, log and accounting routines, the gateway's core and
// routing, and later the web interface; adding a key is adding a row.
//
// Start rows are read once, at start, into the process's one TarskSettings
// (TarskStartSettings below); every module reads that one copy. Use rows are
// read at each call through Dorvane's cache, so a change is seen at once.
#pragma once

#include <string>
#include <vector>

#include "shared/frame/system_time.h"
#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define TARSK_SETTINGS(X)                                                                   \
  X(Start, debug, "Debug", "No", YesNo)                                                     \
  X(Start, debug2, "Debug2", "No", YesNo)                                                   \
  X(Start, noDebugProtocol, "NoDebugProtocol", "No", YesNo)                                 \
  X(Start, debugAsyncSMPP, "DebugAsyncSMPP", "No", YesNo)                                   \
  X(Start, defaultMsgLimitPerDay, "DefaultMsgLimitPerDay", "", Number)                      \
  X(Start, defaultMsgLimitPerMonth, "DefaultMsgLimitPerMonth", "", Number)                  \
  X(Start, sendLongMessagesAsIs, "SendLongMessagesAsIs", "No", YesNo)                       \
  X(Start, altLongText, "AltLongText", "No", YesNo)                                         \
  X(Start, debugXmlSettings, "DebugXmlSettings", "No", YesNo)                               \
  X(Start, excludeSmsDetailsFromLog, "ExcludeSmsDetailsFromLog", "No", YesNo)               \
  X(Start, defaultCodePage, "DefaultCodePage", "", Number)                                  \
  X(Start, oldModemHandler, "OldModemHandler", "No", YesNo)                                 \
  X(Start, modemSendDelay, "ModemSendDelay", "", Number)                                    \
  X(Start, smsAccountingURL, "SMSAccountingURL", "", Text<499>)                             \
  X(Start, userQueueThreshold, "UserQueueThreshold", "", NumberOr<10>)                      \
  X(Start, separateUserQueues, "SeparateUserQueues", "Yes", WrittenYesNo)  /* centre: No */  \
  X(Start, disableInvalidStatusReportCheck, "DisableInvalidStatusReportCheck", "No", YesNo) \
  X(Start, disableUserLog, "DisableUserLog", "No", YesNo)                                   \
  X(Start, disableInLog, "DisableInLog", "No", YesNo)                                       \
  X(Start, disableWebLog, "DisableWebLog", "No", YesNo)                                     \
  X(Start, disableOutLog, "DisableOutLog", "No", YesNo)                                     \
  X(Start, omaProvisioningContentDisableLiterals, "OMAProvisioningContentDisableLiterals", "No", YesNo) \
  X(Start, maxRingToneFragmentCount, "MaxRingToneFragmentCount", "", NumberOr<6>)           \
  X(Start, oldModemReceiptFormat, "OldModemReceiptFormat", "No", YesNo)                     \
  X(Start, debugMaxSize, "DebugMaxSize", "512", Megabytes)                                  \
  X(Start, flushOutLog, "FlushOutLog", "No", YesNo)                                         \
  X(Start, maxQDirEntries, "MaxQDirEntries", "10000", NumberOr<1000000>)                    \
  X(Start, accountingKeepAlive, "AccountingKeepAlive", "Yes", YesNo)                        \
  X(Start, twoWayKeepAlive, "2WayKeepAlive", "Yes", YesNo)                                  \
  X(Start, accountingExtended, "AccountingExtended", "Yes", YesNo)                          \
  X(Start, smppSubmitAsyncHelperThread, "SmppSubmitAsyncHelperThread", "Yes", YesNo)        \
  X(Start, enableBulkQ, "EnableBulkQ", "Yes", YesNo)                                        \
  X(Start, oldRoutingLogic, "OldRoutingLogic", "No", YesNo)                                 \
  X(Start, useGlobalTAPI, "UseGlobalTAPI", "No", YesNo)                                     \
  X(Start, ipModemMaxBytes, "IPModemMaxBytes", "1", NumberOr<1>)                            \
  X(Start, modemMaxBytesPerSend, "ModemMaxBytesPerSend", "16", NumberOr<16>)                \
  X(Start, useTempFileAttribute, "UseTempFileAttribute", "No", YesNo)                       \
  X(Start, messageIDPrefix, "MessageIDPrefix", "", SharedVolumeFirst<99>)                   \
  X(Start, binaryDCS, "BinaryDCS", "", HexByte<0xF5>)                                       \
  X(Start, longTextDCS, "LongTextDCS", "", HexByte<0>)                                      \
  X(Start, extraHttpArgList, "ExtraHttpArgList", "", NameList<1023>)                        \
  /* Start-up of the gateway's main routine */                                             \
  X(Use, ConfigurationUpdateTriggerRestart, "ConfigurationUpdateTriggerRestart", "", Text<49>) \
  X(Use, WebPort, "WebPort", "", Port)                                                      \
  X(Use, WebPortSSL, "WebPortSSL", "", Port)                                                \
  X(Use, SMPPPort, "SMPPPort", "", Port)                                                    \
  X(Use, SMPPPortSSL, "SMPPPortSSL", "", Port)                                              \
  X(Use, SMPPServerEnquireLink, "SMPPServerEnquireLink", "120", DigitsOrDefault)            \
  X(Use, SMPPServerMaxConnectionsPerUser, "SMPPServerMaxConnectionsPerUser", "4", DigitsOrDefault) \
  X(Use, SMPPServerValidateUserInterval, "SMPPServerValidateUserInterval", "60", DigitsOrDefault) \
  X(Use, SSLRedirect, "SSLRedirect", "No", YesNo)                                           \
  X(Use, IPAddress, "IPAddress", "", Text<249>)                                             \
  X(Use, ListenMMSNotificationIP, "ListenMMSNotificationIP", "", YesNo)                     \
  X(Use, EnableReceiptProcessing, "EnableReceiptProcessing", "Yes", YesNo)                  \
  X(Use, ReceiptRequested, "ReceiptRequested", "", YesNo)                                   \
  X(Use, TwoWaySMSThreadCount, "2WaySMSThreadCount", "", Count)                             \
  /* Web interface, read per request */                                                     \
  X(Use, WebAuth, "WebAuth", "No", YesNo)                                                   \
  X(Use, WebMenu, "WebMenu", "Yes", YesNo)                                                  \
  X(Use, AdminUser, "AdminUser", "", Text<>)                                                \
  X(Use, AdminPassword, "AdminPassword", "", Text<>)                                        \
  X(Use, AdminPasswordDelete, "AdminPasswordDelete", "", Text<>)                            \
  X(Use, AdminPasswordModify, "AdminPasswordModify", "", Text<>)                            \
  X(Use, AdminIPAddressList, "AdminIPAddressList", "", Text<1023>)                          \
  /* The one web account kept here before the account file; the SMS Users page moves it */ \
  X(Use, WebUserName, "WebUserName", "", Text<50>)                                          \
  X(Use, WebPass, "WebPass", "", Text<>)                                                    \
  /* The SDK link and provisioning, read at each message and request */                     \
  X(Use, SDKLinkEnabled, "SDKLinkEnabled", "", YesNo)                                       \
  X(Numbered, Modem, "Modem", "", Text<>)                                                   \
  /* Link threads */                                                                        \
  X(Use, DisableLongMessageSMSCCheck, "DisableLongMessageSMSCCheck", "", YesNo)             \
  X(Use, UCPRejectErrorCodes, "UCPRejectErrorCodes", "", Text<>)                            \
  X(Use, CIMDRejectErrorCodes, "CIMDRejectErrorCodes", "", Text<>)                          \
  /* Inbound threads and 2-way commands */                                                  \
  X(Use, ReceiveMMS, "ReceiveMMS", "No", YesNo)                                             \
  X(Use, TwoWayProxy, "2WayProxy", "", Text<249>)                                           \
  X(Use, TwoWayReplySameServer, "2WayReplySameServer", "", YesNo)                           \
  X(Use, TwoWayReplyCopySMPPOptions, "2WayReplyCopySMPPOptions", "", Text<499>)             \
  X(Use, ReceiveSMSCharset, "ReceiveSMSCharset", "", Text<49>)                              \
  X(Numbered, ReceiveSMSCommand, "ReceiveSMSCommand", "", Text<4095>)                       \
  /* Queue directories, read at every call */                                              \
  X(Use, QDir, "QDir", "", Text<259>)                                                       \
  X(Use, BulkQDir, "BulkQDir", "", Text<259>)                                               \
  X(Use, SmsInDir, "SmsInDir", "", Text<259>)                                               \
  X(Use, UsersDir, "UsersDir", "", Text<259>)                                               \
  X(Use, UsersQDir, "UsersQDir", "", Text<259>)                                             \
  X(Use, MMSDir, "MMSDir", "", Text<259>)                                                   \
  X(Use, ReceiveMMSCallback, "ReceiveMMSCallback", "", Text<499>)                           \
  X(Use, WEXTOMEParameters, "WEXTOMEParameters", "", Text<>)                                 \
  X(Use, RouteMMSViaPavo, "RouteMMSViaPavo", "Yes", YesNo)                                   \
  X(Use, EnableBulkSmsIn, "EnableBulkSmsIn", "Yes", YesNo)                                  \
  /* Retry schedule */                                                                     \
  X(Use, RetryDelay, "RetryDelay", "30", DigitsOrDefault)                                   \
  X(Use, RetryDelayMultiplier, "RetryDelayMultiplier", "1", DigitsOrDefault)                \
  X(Use, RetryDelayAfterAttempts, "RetryDelayAfterAttempts", "2", DigitsOrDefault)          \
  X(Use, RetryDelayMax, "RetryDelayMax", "0", DigitsOrDefault)                              \
  X(Use, RetryMaxAttempts, "RetryMaxAttempts", "20", DigitsOrDefault)                       \
  X(Use, RetryMaxAge, "RetryMaxAge", "1440", DigitsOrDefault)                               \
  X(Use, InitRetryDelay, "InitRetryDelay", "", OptionalDigits)                              \
  X(Use, InitRetryDelayMultiplier, "InitRetryDelayMultiplier", "1", DigitsOrDefault)        \
  X(Use, InitRetryDelayAfterAttempts, "InitRetryDelayAfterAttempts", "1", DigitsOrDefault)  \
  X(Use, InitRetryDelayMax, "InitRetryDelayMax", "300", DigitsOrDefault)                    \
  /* Hourly housekeeping and alerts */                                                     \
  X(Use, LogRetainDays, "LogRetainDays", "", Low16Or<90>)                                   \
  X(Use, SMPPDataRetainDays, "SMPPDataRetainDays", "", DaysOr<15>)                          \
  X(Use, ErrorQRetainDays, "ErrorQRetainDays", "", DaysOrWrittenZero<3>)                    \
  X(Use, MessageIdRetainDays, "MessageIdRetainDays", "", DaysOr<0>)                         \
  X(Use, MessageIDTrackingDir, "MessageIDTrackingDir", "", Text<259>)                       \
  X(Use, AlertEMailQueueSize, "AlertEMailQueueSize", "", Number)                            \
  X(Use, AlertEMailRecip, "AlertEMailRecip", "", Text<249>)                                 \
  X(Use, AlertEMailSender, "AlertEMailSender", "", Text<249>)                               \
  X(Use, AlertEMailSendInfo, "AlertEMailSendInfo", "Yes", YesNo)                            \
  X(Use, AlertEMailSendWarning, "AlertEMailSendWarning", "Yes", YesNo)                      \
  X(Use, AlertEMailSendError, "AlertEMailSendError", "Yes", YesNo)                          \
  /* OMA provisioning compiler, read at every call */                                       \
  X(Use, UseOMAProvCont12, "UseOMAProvCont12", "No", YesNo)                                 \
  X(Use, DisableOMACodePageSwitch, "DisableOMACodePageSwitch", "No", YesNo)                 \
  X(Use, OTAUseWBXMLStringTable, "OTAUseWBXMLStringTable", "Yes", YesNo)                    \
  /* WAP push headers, read at every push */                                                \
  X(Use, WAPPushIncludeDate, "WAPPushIncludeDate", "", YesNo)                               \
  X(Use, WAPPushInitiatorURI, "WAPPushInitiatorURI", "", Text<249>)                         \
  X(Use, WAPPushFlag, "WAPPushFlag", "", Text<49>)                                        \
  /* Read only by the configuration program, with its own yes/no reading */                \
  X(Use, StatusDialogEnabled, "StatusDialogEnabled", "Yes", ConfigYesNo)                   \
  X(Use, CacheQSize, "CacheQSize", "", ConfigYesNo)

namespace setting_rule {
// [SharedVolume] of the shared volume's file.
std::string SharedVolumeText(const char* key);
// MessageIDPrefix: the shared volume's value first, the key's own only when
// that is empty; cut at kMax characters.
template <size_t kMax>
struct SharedVolumeFirst : Text<kMax> {
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char* def) {
    std::string v = SharedVolumeText(key);
    return v.empty() ? source(key, def) : v;
  }
};
}  // namespace setting_rule

struct TarskSettings {
  TARSK_SETTINGS(SETTING_MEMBER)
};

// Reads every Start row of the file now.
void ReadTarskSettings(TarskSettings& s);

// The process's one copy of the Start rows. The gateway's main reads its own
// before any thread starts and hands it over with AdoptTarskStartSettings; a
// program that hands none over gets it read at the first call.
const TarskSettings& TarskStartSettings();
// settings must outlive every reader (the gateway's is a global).
void AdoptTarskStartSettings(TarskSettings& settings);
// Tests and tools: the copy to change in place while no other thread reads
// it, and a way back to reading the file at the next call.
TarskSettings& TarskStartSettingsForTests();
void ForgetTarskStartSettings();

namespace tarsk {
TARSK_SETTINGS(SETTING_DECLARE)

// The rows as data, and [TARSK] of TARSK.INI as the place they live.
namespace row {
TARSK_SETTINGS(SETTING_ROW)
}  // namespace row
SettingPlace Place();

// RestartTrigger: [TARSK] ConfigurationUpdateTriggerRestart holds the local
// time of the last restart request, "%04d%02d%02d%02d%02d%02d". Every program
// that read a smaller value at its start restarts once it sees a greater one,
// compared as text without regard to case: two requests in one second
// restart nobody the second time.
bool RestartTriggerNewer(const std::string& current, const std::string& atStart);
std::string FormatRestartTrigger(const SYSTEMTIME& localTime);

// The configured links, each Modem<n> that names one, in the order of n:
// Modem1 to Modem201 are all read (gaps allowed); beyond, the first empty key
// ends the walk. Names as written. Read by the link threads' plan.
struct ConfiguredLink {
  unsigned number = 0;
  std::string name;
};
std::vector<ConfiguredLink> ConfiguredLinks();
}  // namespace tarsk
