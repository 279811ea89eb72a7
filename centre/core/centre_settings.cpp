// Loading of the centre's start settings; main calls LoadCentreSettings once.
#include "centre/core/centre_settings.h"

#include <sys/stat.h>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/image/image_tools.h"

namespace {

// This is the pause applied to the trace file when it turns over.
constexpr unsigned kTraceTurnOverPauseMs = 1000;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts as present.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CentreSettings& CentreStartSettings() {
  static CentreSettings settings;
  return settings;
}

bool MediaToolsPresent() {
  for (const std::string& tool :
       {ImageToolPath("convert"), ImageToolPath("identify"), GetRealProgramDirectory() + "AudioBin/converter"}) {
    if (!IsRegularFile(tool)) return false;
  }
  return true;
}

void LoadCentreSettings(CentreSettings& s) {
  IniReadBatch batch;  // one look at each file for the hundred keys
  // [TARSK] is read first because separateUserQueues and binaryDCS below are derived from it.
  ReadTarskSettings(s.tarsk);
  ReadPavoSettings(s.shared);
  ReadPavoCentreSettings(s.pavo);
  // The value given to Or is the centre's default when the row does not set one.
  s.separateUserQueues = s.tarsk.separateUserQueues.Or(false);
  s.convertImages = pavo::ConvertImages().Or(true);
  s.wapPushToExternalUsers = pavo::WAPPushToExternalUsers();
  s.mmsRoutingURL = pavo::MMSRoutingURL();
  // The binary coding scheme of notifications is never 0.
  s.binaryDCS = s.tarsk.binaryDCS == 0 ? 0xF5 : s.tarsk.binaryDCS;
  s.mediaToolsPresent = MediaToolsPresent();
  // Without the tools, all four conversion switches are forced off, whatever the file says.
  if (!s.mediaToolsPresent) {
    s.convertImages = false;
    s.pavo.convertEMailWAVAMR = false;
    s.pavo.convertEMailBMPJPG = false;
    s.pavo.convertScaleToScreen = false;
  }
}

void ApplyCentreTraceSettings(const CentreSettings& s) {
  SetDebugLogName("PAVODEBUG", GetPavoDebugLogDirectory());
  // The debug flags and size limit come from the settings just loaded. debug2 is always off for
  // the centre.
  g_Trace.turnOverPauseMs.store(kTraceTurnOverPauseMs);
  g_Trace.debug.store(s.pavo.debug);
  g_Trace.debug2.store(false);
  g_Trace.maxSize.store(s.pavo.debugMaxSize);
}

uint16_t CentrePortNumber(const std::string& text) {
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Digits stop at the first non-digit: "8080x" gives 8080 and "" gives 0.
    n = (n * 10 + static_cast<unsigned>(c - '0')) & 0xFFFFFFFFull;  // a 32-bit number, as every number setting
  }
  // Only the low 16 bits are kept: "70000" gives 70000 & 0xFFFF = 4464.
  return static_cast<uint16_t>(n & 0xFFFF);
}

CentrePorts ChooseCentrePorts(const std::string& webPort, const std::string& webPortSSL, bool certificatePresent) {
  CentrePorts p;
  // Without a certificate the SSL text is ignored and ssl stays 0.
  if (certificatePresent) p.ssl = CentrePortNumber(webPortSSL);
  p.web = CentrePortNumber(webPort);
  // For example, web "0" with ssl "443" and a certificate gives no fixed web port. The same input
  // without a certificate gives 8080.
  if (p.web == 0 && p.ssl == 0) p.web = 8080;
  return p;
}
