// The keys of the link kinds' sections (SMPP, HTTP, UCP/EMI and CIMD2,
// modem) and their [TARSK] keys: the rows only. The gateway's link records
// and readers expand them with their rules and change checks (gateway/links/
// *_settings.h, modem_set.h); the configuration program's dialogs read and
// write the same keys through the rows as data below.
#pragma once

#include "shared/settings/setting_table.h"
#include "smpp/shared_link_settings.h"

// ---- SMPP ---------------------------------------------------------------------------------
// X(name, "Key", "default", Rule, on change), the keys Corvale reads too from
// its table (smpp/shared_link_settings.h, which also holds the advanced keys
// only Corvale reads and the dialog writes); rules in setting_table.h and
// gateway/links/smpp_settings.h. On change: Reconnect (the link binds again; ReconnectNoCase compares
// without regard to case), Update (taken over in place), Window (in place
// between sizes above 0, else Reconnect).
#define SMPP_LINK_SETTINGS(X)                                                     \
  X(interfaceVersion, "SMPPVersion", "", SmppVersion, Reconnect)                  \
  X(systemId, "UserName", "", Text<149>, Reconnect)                               \
  X(password, "Password", "", Text<149>, Reconnect)                               \
  X(systemType, "SystemType", "", Text<149>, ReconnectNoCase)                     \
  X(senderList, "SenderAddress", "", Text<499>, Update)                           \
  X(bindAddress, "BindIP", "", Text<49>, Reconnect)                               \
  X(routeName, "RouteName", "", Text<99>, Update)                                 \
  X(validity, "Validity", "", Text<49>, Update)                                   \
  X(disableReceipts, "DisableDeliveryReceipt", "", YesNo, Update)                 \
  X(senderPort, "SenderPort", "", Ports, Reconnect)                               \
  X(receiverPort, "ReceiverPort", "", Ports, Reconnect)                           \
  X(receive, "Receive", "", YesNo, Reconnect)                                     \
  X(senderOverride, "SenderAddressOverride", "Yes", YesNo, Update)                \
  X(singleConnection, "ReceiveSingleConnection", "", YesNo, Reconnect)            \
  X(keepAliveSeconds, "KeepAlive", "58", DigitsOrDefault, Update)                 \
  X(useSSL, "UseSSL", "No", YesNo, Reconnect)                                     \
  X(windowSize, "WindowSize", "", DigitsOrDefault, Window)                        \
  SMPP_SHARED_LINK_SETTINGS(X, SMPP_LINK_AS_GATEWAY)

// [TARSK] keys of the SMPP links, read at each use through Dorvane's cache.
// X(when, name, "Key", "default", Rule) as in setting_table.h.
#define SMPP_LINK_TARSK_SETTINGS(X)                                                   \
  X(Use, SMPPRejectErrorCodes, "SMPPRejectErrorCodes", "", Text<>)                    \
  X(Use, SMPPNoDelay, "SMPPNoDelay", "", YesNo)                                       \
  X(Use, SMPPThrottleErrorDelay, "SMPPThrottleErrorDelay", "5", DigitsOrDefault)      \
  X(Use, AsyncCallbackThreads, "AsyncCallbackThreads", "", Count)

// ---- HTTP -----------------------------------------------------------------------------------
// X(name, "Key", "default", Rule, on change); rules in setting_table.h.
// On change: Reconnect (the branch starts again with its connection test;
// ReconnectNoCase compares without regard to case) or Update (in place).
#define HTTP_LINK_SETTINGS(X)                                                                                    \
  X(userName, "UserName", "", Text<149>, Reconnect)                                                              \
  X(password, "Password", "", Text<149>, Reconnect)                                                              \
  X(proxy, "HTTPProxy", "", Text<499>, ReconnectNoCase)                                                          \
  X(useAuth, "HTTPUseAuth", "", YesNo, Reconnect)                                                                \
  X(removePlus, "RemovePlus", "", YesNo, Update)                                                                 \
  X(sendLongMessage, "SendLongMessage", "", YesNo, Update)                                                       \
  X(templateText, "TemplateText", "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@", Text<499>,   \
    Update)                                                                                                      \
  X(templateBinary, "TemplateBinary",                                                                            \
    "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@", \
    Text<499>, Update)                                                                                           \
  X(templateWap, "CDMATemplateWap", "", Text<499>, Update)                                                       \
  X(bindAddress, "BindIP", "", Text<49>, ReconnectNoCase)                                                        \
  X(senderList, "SenderAddress", "", Text<499>, Update)                                                          \
  X(senderOverride, "SenderAddressOverride", "Yes", YesNo, Update)                                               \
  X(useSSL, "UseSSL", "", YesNo, Update)                                                                         \
  X(routeName, "RouteName", "", Text<99>, Update)                                                                \
  X(cdmaSizeLimit, "CDMASizeLimit", "", Number, Update)                                                          \
  X(messageIdPrefix, "MessageIDResponsePrefix", "MessageID=", Text<99>, Update)                                  \
  X(disableReceipts, "DisableDeliveryReceipt", "", YesNo, Update)                                                \
  X(trackReceipts, "TrackHTTPReceipts", "", YesNo, Update)                                                       \
  X(keepAlive, "UseKeepAlive", "", YesNo, Reconnect)                                                             \
  X(longTextAsText, "LongTextAsText", "", YesNo, Update)                                                         \
  X(unicodeAsText, "UnicodeAsText", "", YesNo, Update)

// Keys of the link's section read at each use. X(when, name, "Key", "default", Rule).
#define HTTP_LINK_SECTION_SETTINGS(X)                       \
  X(Use, Charset, "Charset", "", Text<99>)                  \
  X(Use, ParseFailure, "ParseFailure", "", Text<499>)       \
  X(Numbered, ParseFailureN, "ParseFailure", "", Text<499>) \
  X(Use, ParseSuccess, "ParseSuccess", "", Text<499>)       \
  X(Numbered, ParseSuccessN, "ParseSuccess", "", Text<499>)

// The preset the configuration program's HTTP dialog shows; no link reads it.
#define HTTP_DIALOG_SETTINGS(X) X(Use, ServerType, "ServerType", "", Text<99>)

// ---- UCP/EMI and CIMD2 ----------------------------------------------------------------------
// X(name, "Key", "default", Rule, on change); rules in setting_table.h and
// gateway/links/ucp_settings.h, on change in gateway/links/link_set_change.h. firstSender is derived from
// SenderAddress.
#define UCP_LINK_SETTINGS(X)                                          \
  X(userName, "UserName", "", Text<149>, ReconnectNoCase)             \
  X(password, "Password", "", Text<149>, ReconnectNoCase)             \
  X(localPort, "LocalPort", "", UnsignedLong, Reconnect)              \
  X(receive, "Receive", "", YesNo, Reconnect)                         \
  X(senderList, "SenderAddress", "", Text<499>, Update)               \
  X(bindAddress, "BindIP", "", Text<49>, Reconnect)                   \
  X(senderOverride, "SenderAddressOverride", "Yes", YesNo, Update)    \
  X(keepAliveSeconds, "KeepAlive", "", UnsignedLong, Update)          \
  X(routeName, "RouteName", "", Text<99>, Update)                     \
  X(disableReceipts, "DisableDeliveryReceipt", "", YesNo, Update)     \
  X(receivePort, "ReceivePort", "", UnsignedLong, Reconnect)

// The CIMD2 dialog's key that no link reads. X(when, name, "Key", "default", Rule).
#define UCP_DIALOG_SETTINGS(X) X(Use, SenderPrefix, "SenderPrefix", "", Text<149>)

// ---- Modems ---------------------------------------------------------------------------------
// X(name, "Key", "default", Rule, on change); rules in setting_table.h and
// gateway/links/modem_set.h. On change (for the reload
// check of the link): Reconnect, ReconnectNoCase (compared without regard to
// case), Update (taken over in place).
#define MODEM_SET_SETTINGS(X)                                                \
  X(phoneNumber, "PhoneNumber", "", FirstNumber, Update)                     \
  X(smsc, "SMSC", "", CleanNumber, ReconnectNoCase)                          \
  X(pin, "PIN", "", Text<19>, Update)                                        \
  X(receiveTo, "ReceiveTo", "", Text<19>, ReconnectNoCase)                   \
  X(validity, "Validity", "", Text<49>, Update)                              \
  X(disableDeliveryReceipt, "DisableDeliveryReceipt", "", YesNo, Update)     \
  X(modemTextMode, "ModemTextMode", "", YesNo, Reconnect)                    \
  X(allowPhase2Plus, "AllowPhase2Plus", "", YesNo, Reconnect)                \
  X(modemSendResponseSimple, "ModemSendResponseSimple", "Yes", YesNo, Update) \
  X(delayAfterError, "DelayAfterError", "", Number, Update)                  \
  X(excludeSMSC, "ExcludeSMSC", "", YesNo, Update)                           \
  X(routeName, "RouteName", "", Text<99>, Update)                            \
  X(smsAccess, "SMSAccess", "", Text<19>, ReconnectNoCase)                   \
  X(receiveMMS, "ReceiveMMS", "", YesNo, Reconnect)                          \
  X(modemSendExtraCR, "ModemSendExtraCR", "", YesNo, Reconnect)              \
  X(delayAfterSend, "DelayAfterSend", "", Number, Reconnect)

// Keys of a modem link's section read at each use (the reception, the IP
// modem dialogue, the fields of ModemSet that depend on other keys).
// X(when, name, "Key", "default", Rule) as in setting_table.h.
#define MODEM_SECTION_SETTINGS(X)                                       \
  X(Use, ModemSendWorkaround, "ModemSendWorkaround", "", Text<>)         \
  X(Use, ReceiveSMS, "ReceiveSMS", "", Text<>)                           \
  X(Use, ModemHardResetAfterError, "ModemHardResetAfterError", "Yes", YesNo) \
  X(Use, ReceivePoll, "ReceivePoll", "", Text<>)                         \
  X(Use, Username, "Username", "", Text<>)                               \
  X(Use, Password, "Password", "", Text<>)                               \
  X(Numbered, IPModemInitWaitFor, "IPModemInitWaitFor", "", Text<>)      \
  X(Numbered, IPModemInitSend, "IPModemInitSend", "", Text<>)            \
  X(Use, OldPollingLogic, "OldPollingLogic", "No", YesNo)                \
  X(Use, ProcessReadMessages, "ProcessReadMessages", "Yes", YesNo)       \
  X(Use, AlphaSenderAddressBug, "AlphaSenderAddressBug", "", YesNo)    \
  X(Use, ReceiveTo, "ReceiveTo", "", Text<19>)

// [TARSK] keys of the modem links, read at each use.
#define MODEM_TARSK_SETTINGS(X)                                                  \
  X(Use, ReceiveSMS, "ReceiveSMS", "No", YesNo)                                  \
  X(Use, ModemHardResetAfterError, "ModemHardResetAfterError", "Yes", YesNo)     \
  X(Use, MMSModeSwitchTimeout, "MMSModeSwitchTimeout", "15", Number)

// ---- Rows as data -----------------------------------------------------------------------------
// X(name, "Key", "default", Rule, on change) as a SettingRow named as the row.
#define LINK_KIND_ROW(name, key, def, rule, change) inline constexpr SettingRow name{key, def};
namespace smpp_row {
SMPP_LINK_SETTINGS(LINK_KIND_ROW)
SMPP_LINK_TARSK_SETTINGS(SETTING_ROW)
SMPP_ADVANCED_LINK_SETTINGS(SETTING_ROW, SMPP_ADVANCED_AS_ROW)
}  // namespace smpp_row
namespace http_row {
HTTP_LINK_SETTINGS(LINK_KIND_ROW)
HTTP_LINK_SECTION_SETTINGS(SETTING_ROW)
HTTP_DIALOG_SETTINGS(SETTING_ROW)
}  // namespace http_row
namespace ucp_row {
UCP_LINK_SETTINGS(LINK_KIND_ROW)
UCP_DIALOG_SETTINGS(SETTING_ROW)
}  // namespace ucp_row
namespace modem_row {
MODEM_SET_SETTINGS(LINK_KIND_ROW)
MODEM_SECTION_SETTINGS(SETTING_ROW)
}  // namespace modem_row
namespace modem_tarsk_row {
MODEM_TARSK_SETTINGS(SETTING_ROW)
}  // namespace modem_tarsk_row
