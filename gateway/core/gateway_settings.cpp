// Loading of the gateway's process-wide settings from the tables of
// shared/settings; main calls LoadGatewaySettings once at start.
#include "gateway/core/gateway_settings.h"
#include "shared/frame/product_title.h"

#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

const char* const kGatewayTitle = kProductTitle;

GatewaySettings g_GatewaySettings;

void LoadGatewaySettings(GatewaySettings& s) {
  ReadTarskSettings(s);
  ReadPavoSettings(s);
  if (IsIPNotifyConfigured()) s.ipNotification.store(true);
}

void ApplyTraceSettings(const GatewaySettings& s) {
  g_Trace.debug.store(s.debug);
  g_Trace.debug2.store(s.debug2);
  g_Trace.maxSize.store(s.debugMaxSize);
}
