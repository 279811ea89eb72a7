// GatewaySettings: the gateway's process-wide settings, loaded once by main
// before any thread starts and read by every thread without a lock.
// Everything else in TARSK.INI is read at the moment of use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The program title that every start, stop and refusal message names.
extern const char* const kGatewayTitle;

struct GatewaySettings {
  // [TARSK] of TARSK.INI
  bool debug = false;                        // Debug: trace log on
  bool debug2 = false;                       // Debug2: extra trace lines
  bool noDebugProtocol = false;              // NoDebugProtocol: protocol libraries' debug mode off
  bool debugAsyncSMPP = false;               // DebugAsyncSMPP
  uint32_t defaultMsgLimitPerDay = 0;        // 0 = unlimited
  uint32_t defaultMsgLimitPerMonth = 0;      // 0 = unlimited
  bool sendLongMessagesAsIs = false;
  bool altLongText = false;
  bool debugXmlSettings = false;
  bool excludeSmsDetailsFromLog = false;
  uint32_t defaultCodePage = 0;              // 0 = none
  bool oldModemHandler = false;
  uint32_t modemSendDelay = 0;
  std::string smsAccountingURL;              // at most 499 characters
  uint32_t userQueueThreshold = 10;          // 0 in the file becomes 10
  bool separateUserQueues = true;
  bool disableInvalidStatusReportCheck = false;
  bool disableUserLog = false;
  bool disableInLog = false;
  bool disableWebLog = false;
  bool disableOutLog = false;
  bool omaProvisioningContentDisableLiterals = false;
  uint32_t maxRingToneFragmentCount = 6;     // 0 becomes 6
  bool oldModemReceiptFormat = false;
  uint64_t debugMaxSize = 512ull << 20;      // DebugMaxSize megabytes as bytes; 0 = no size limit
  bool flushOutLog = false;
  uint32_t maxQDirEntries = 10000;           // 0 becomes 1,000,000
  bool accountingKeepAlive = true;
  bool twoWayKeepAlive = true;               // 2WayKeepAlive
  bool accountingExtended = true;
  bool smppSubmitAsyncHelperThread = true;
  bool enableBulkQ = true;
  bool oldRoutingLogic = false;
  bool useGlobalTAPI = false;
  uint32_t ipModemMaxBytes = 1;              // 0 becomes 1
  uint32_t modemMaxBytesPerSend = 16;        // 0 becomes 16
  bool useTempFileAttribute = false;
  std::string messageIDPrefix;               // [SharedVolume] first, then [TARSK]; at most 99 characters
  uint8_t binaryDCS = 0xF5;                  // two hexadecimal digits; 0xF5 when none
  uint8_t longTextDCS = 0;                   // two hexadecimal digits; 0 = none
  bool sdkLinkEnabled = false;               // SDKLinkEnabled

  // [PAVO] of PAVO.INI
  bool nokia3510Compatible = true;
  bool shortMMSNotification = false;
  bool mmsNotificationNoSubject = false;
  bool mmsNotificationNoSender = false;
  uint32_t mmsNotificationHeaderMaxSize = 0;
  bool eMailAutoSmil = true;
  bool eMailAutoSmilOldFormat = false;
  std::string eMailAutoSmilParDurText = "<par dur=\"3s\">";   // formatted "<par dur=\"%s\">"
  std::string eMailAutoSmilParDurImage = "<par dur=\"5s\">";
  std::string eMailAutoSmilParDurVideo = "<par dur=\"11s\">";
  std::string eMailAutoSmilHeader;           // at most 499 characters, "\r" and "\n" turned into CR and LF
  // Set when [IPNotify] of PAVO.INI is not empty; ThreadScanAlerts sets it
  // again later, nothing clears it.
  std::atomic<bool> ipNotification{false};

  // SSL and listening ports (main, start-up steps 7 and 11).
  bool sslUsable = false;                    // Halvec bound and sslInitLib() non-zero
  bool certificatePresent = false;           // sslServerCertExists() non-zero
  uint16_t webPort = 0;
  uint16_t webPortSSL = 0;
  uint16_t smppPort = 0;
  uint16_t smppPortSSL = 0;
  bool sslRedirect = false;                  // read only when both web ports are set

  // ExtraHttpArgList split at every comma and semicolon (empty names left out).
  std::vector<std::string> extraHttpArgList;
  // [TARSK] ConfigurationUpdateTriggerRestart as seen at start (at most 49 characters).
  std::string restartTriggerAtStart;
};

// The one instance, written by main only before the first thread starts.
extern GatewaySettings g_GatewaySettings;

// Reads every key of the settings table (TARSK.INI, PAVO.INI, the shared
// volume file) into settings, with the table's defaults and rules. The ports,
// SSL flags and restart trigger are main's (see the readers below).
void LoadGatewaySettings(GatewaySettings& settings);
// Makes the trace frame follow Debug, Debug2 and DebugMaxSize.
void ApplyTraceSettings(const GatewaySettings& settings);

// A number as the settings read it: leading blanks, an optional sign and the
// decimal digits that follow; 0 for an empty or non-numeric text. Saturates
// instead of wrapping.
long long ParseSettingNumber(const std::string& text);
// The two-hexadecimal-digit rule: "5" -> 0x05, "F5" -> 0xF5, "5Z" -> 0x05;
// fallback when the first character is not a hexadecimal digit.
uint8_t ParseHexByteSetting(const std::string& text, uint8_t fallback);

// A port key of [TARSK] (WebPort, WebPortSSL, SMPPPort, SMPPPortSSL): empty or
// non-numeric is 0 (not configured). A number outside 0..65535 is refused
// rather than wrapped onto some other port: valid is false and raw holds it.
struct PortSetting {
  uint16_t port = 0;
  bool valid = true;
  long long raw = 0;
};
PortSetting ParsePortSetting(const std::string& text);
PortSetting ReadPortSetting(const char* key);

// [TARSK] ConfigurationUpdateTriggerRestart as stored now (at most 49 characters).
std::string ReadRestartTrigger();
// True when current compares greater than atStart, without regard to case.
bool RestartTriggerNewer(const std::string& current, const std::string& atStart);
