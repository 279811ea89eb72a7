// GatewaySettings: the gateway's process-wide settings, loaded once by main
// before any thread starts and read by every thread without a lock. The
// [TARSK] and [PAVO] keys come from their tables (shared/settings); the
// [TARSK] part is the one copy every module of the process reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"

// The program title that every start, stop and refusal message names.
extern const char* const kGatewayTitle;

struct GatewaySettings : TarskSettings, PavoSettings {
  // Set when [IPNotify] of PAVO.INI is not empty; ThreadScanAlerts sets it
  // again later, nothing clears it.
  std::atomic<bool> ipNotification{false};

  // SSL and listening ports, as main found them at start-up.
  bool sslUsable = false;                    // Halvec bound and sslInitLib() non-zero
  bool certificatePresent = false;           // sslServerCertExists() non-zero
  uint16_t webPort = 0;
  uint16_t webPortSSL = 0;
  uint16_t smppPort = 0;
  uint16_t smppPortSSL = 0;
  bool sslRedirect = false;                  // read only when both web ports are set

  // [TARSK] ConfigurationUpdateTriggerRestart as seen at start.
  std::string restartTriggerAtStart;
};

// The one instance, written by main only before the first thread starts.
extern GatewaySettings g_GatewaySettings;

// Reads the Start rows of the [TARSK] and [PAVO] tables and the [IPNotify]
// flag into settings. The ports, SSL flags and restart trigger are main's.
void LoadGatewaySettings(GatewaySettings& settings);
// Makes the trace frame follow Debug, Debug2 and DebugMaxSize.
void ApplyTraceSettings(const GatewaySettings& settings);
