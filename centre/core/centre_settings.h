// The centre's process-wide settings, read once by its main routine before
// any worker starts and read by every thread without a lock afterwards (the
// user count alone changes: main refreshes it each minute). The keys and
// their defaults are the rows of shared/settings; what is worked out from
// several of them at start (the media tools, the SSL flags, the ports) is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"

struct CentreSettings {
  PavoSettings shared;       // the [PAVO] start rows the gateway reads too
  PavoCentreSettings pavo;   // the centre's own [PAVO] start rows
  TarskSettings tarsk;       // [TARSK] start rows, the process's one copy
  // Start values of rows the gateway reads at each use, some with the centre's default.
  bool separateUserQueues = false;      // [TARSK] SeparateUserQueues, the centre's default "No"
  uint8_t binaryDCS = 0xF5;             // [TARSK] BinaryDCS, 0 as 0xF5
  bool convertImages = false;           // [PAVO] ConvertImages, the centre's default "Yes"
  bool wapPushToExternalUsers = false;  // the delivery engine reads it again, at most once a minute
  std::string mmsRoutingURL;

  bool mediaToolsPresent = false;
  bool sslAvailable = false;        // Halvec bound and sslInitLib non-zero
  bool certificatePresent = false;  // and sslServerCertExists non-zero
  uint16_t webPort = 0;             // 0: no fixed web port (the dynamic listener serves)
  uint16_t sslPort = 0;
  std::atomic<uint32_t> userCount{0};
  std::string restartTriggerAtStart;  // [TARSK] ConfigurationUpdateTriggerRestart at start
};

// The one instance, filled by main before the first worker starts.
CentreSettings& CentreStartSettings();

// Reads the start rows of both sections into settings, in the order main
// reads them. The four conversion switches are read only when the media
// tools are there; otherwise they are 0 whatever the file says. main makes
// the [TARSK] part the process's one copy (AdoptTarskStartSettings).
void LoadCentreSettings(CentreSettings& settings);
// Makes the trace frame follow Debug and DebugMaxSize: PAVODEBUG.LOG in the
// centre's debug-log folder, which starts afresh with its pauses.
void ApplyCentreTraceSettings(const CentreSettings& settings);

// True when the image tools (ImageBin's convert and identify, the links the
// build makes) and the audio converter AudioBin/converter are all in the
// program folder; looked at in that order, the first one missing ends it.
bool MediaToolsPresent();

// The port rules of start-up: the SSL port counts only with a server
// certificate; a web port of 0 with no SSL port is 8080; a web port of 0
// with an SSL port means no fixed web port. Port texts that do not start
// with digits are 0; the low 16 bits of larger numbers count.
struct CentrePorts {
  uint16_t web = 0;
  uint16_t ssl = 0;
};
CentrePorts ChooseCentrePorts(const std::string& webPort, const std::string& webPortSSL, bool certificatePresent);
// A port text as the centre reads it: its leading decimal digits, low 16 bits.
uint16_t CentrePortNumber(const std::string& text);
