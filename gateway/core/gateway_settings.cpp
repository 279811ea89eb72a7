// Loading of the gateway's process-wide settings. One table holds every key
// with its default and rule; main calls LoadGatewaySettings once at start.
#include "gateway/core/gateway_settings.h"
#include "shared/frame/product_title.h"

#include <climits>
#include <cstdint>
#include <variant>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"

const char* const kGatewayTitle = kProductTitle;

GatewaySettings g_GatewaySettings;

namespace {

// Values read into general buffers may be up to 16,383 characters.
constexpr size_t kGeneralBuffer = 16384;

enum class Source { Tarsk, Pavo };

enum class Rule {
  YesNo,          // IsYes
  Number,         // decimal; 0 when empty or non-numeric
  NumberOrZero,   // decimal; 0 becomes arg
  Megabytes,      // decimal megabytes kept as bytes
  Text,           // cut at arg characters
};

using Field = std::variant<bool GatewaySettings::*, uint32_t GatewaySettings::*, uint64_t GatewaySettings::*,
                           std::string GatewaySettings::*>;

struct SettingRow {
  Source source;
  const char* key;
  const char* def;
  Rule rule;
  Field field;
  uint32_t arg = 0;
};

using S = GatewaySettings;

// In the order main reads them. Keys with rules of their own (MessageIDPrefix,
// the DCS bytes, the SMIL durations and header, [IPNotify]) follow in code.
const SettingRow kSettings[] = {
    {Source::Tarsk, "Debug", "No", Rule::YesNo, &S::debug},
    {Source::Tarsk, "Debug2", "No", Rule::YesNo, &S::debug2},
    {Source::Tarsk, "NoDebugProtocol", "No", Rule::YesNo, &S::noDebugProtocol},
    {Source::Tarsk, "DebugAsyncSMPP", "No", Rule::YesNo, &S::debugAsyncSMPP},
    {Source::Tarsk, "DefaultMsgLimitPerDay", "", Rule::Number, &S::defaultMsgLimitPerDay},
    {Source::Tarsk, "DefaultMsgLimitPerMonth", "", Rule::Number, &S::defaultMsgLimitPerMonth},
    {Source::Tarsk, "SendLongMessagesAsIs", "No", Rule::YesNo, &S::sendLongMessagesAsIs},
    {Source::Tarsk, "AltLongText", "No", Rule::YesNo, &S::altLongText},
    {Source::Tarsk, "DebugXmlSettings", "No", Rule::YesNo, &S::debugXmlSettings},
    {Source::Tarsk, "ExcludeSmsDetailsFromLog", "No", Rule::YesNo, &S::excludeSmsDetailsFromLog},
    {Source::Tarsk, "DefaultCodePage", "", Rule::Number, &S::defaultCodePage},
    {Source::Tarsk, "OldModemHandler", "No", Rule::YesNo, &S::oldModemHandler},
    {Source::Tarsk, "ModemSendDelay", "", Rule::Number, &S::modemSendDelay},
    {Source::Tarsk, "SMSAccountingURL", "", Rule::Text, &S::smsAccountingURL, 499},
    {Source::Tarsk, "UserQueueThreshold", "", Rule::NumberOrZero, &S::userQueueThreshold, 10},
    {Source::Tarsk, "SeparateUserQueues", "Yes", Rule::YesNo, &S::separateUserQueues},
    {Source::Tarsk, "DisableInvalidStatusReportCheck", "No", Rule::YesNo, &S::disableInvalidStatusReportCheck},
    {Source::Tarsk, "DisableUserLog", "No", Rule::YesNo, &S::disableUserLog},
    {Source::Tarsk, "DisableInLog", "No", Rule::YesNo, &S::disableInLog},
    {Source::Tarsk, "DisableWebLog", "No", Rule::YesNo, &S::disableWebLog},
    {Source::Tarsk, "DisableOutLog", "No", Rule::YesNo, &S::disableOutLog},
    {Source::Tarsk, "OMAProvisioningContentDisableLiterals", "No", Rule::YesNo,
     &S::omaProvisioningContentDisableLiterals},
    {Source::Tarsk, "MaxRingToneFragmentCount", "", Rule::NumberOrZero, &S::maxRingToneFragmentCount, 6},
    {Source::Tarsk, "OldModemReceiptFormat", "No", Rule::YesNo, &S::oldModemReceiptFormat},
    {Source::Tarsk, "DebugMaxSize", "512", Rule::Megabytes, &S::debugMaxSize},
    {Source::Tarsk, "FlushOutLog", "No", Rule::YesNo, &S::flushOutLog},
    {Source::Tarsk, "MaxQDirEntries", "10000", Rule::NumberOrZero, &S::maxQDirEntries, 1000000},
    {Source::Tarsk, "AccountingKeepAlive", "Yes", Rule::YesNo, &S::accountingKeepAlive},
    {Source::Tarsk, "2WayKeepAlive", "Yes", Rule::YesNo, &S::twoWayKeepAlive},
    {Source::Tarsk, "AccountingExtended", "Yes", Rule::YesNo, &S::accountingExtended},
    {Source::Tarsk, "SmppSubmitAsyncHelperThread", "Yes", Rule::YesNo, &S::smppSubmitAsyncHelperThread},
    {Source::Tarsk, "EnableBulkQ", "Yes", Rule::YesNo, &S::enableBulkQ},
    {Source::Tarsk, "OldRoutingLogic", "No", Rule::YesNo, &S::oldRoutingLogic},
    {Source::Tarsk, "UseGlobalTAPI", "No", Rule::YesNo, &S::useGlobalTAPI},
    {Source::Tarsk, "IPModemMaxBytes", "1", Rule::NumberOrZero, &S::ipModemMaxBytes, 1},
    {Source::Tarsk, "ModemMaxBytesPerSend", "16", Rule::NumberOrZero, &S::modemMaxBytesPerSend, 16},
    {Source::Tarsk, "UseTempFileAttribute", "No", Rule::YesNo, &S::useTempFileAttribute},
    {Source::Pavo, "Nokia3510Compatible", "Yes", Rule::YesNo, &S::nokia3510Compatible},
    {Source::Pavo, "ShortMMSNotification", "No", Rule::YesNo, &S::shortMMSNotification},
    {Source::Pavo, "MmsNotificationNoSubject", "No", Rule::YesNo, &S::mmsNotificationNoSubject},
    {Source::Pavo, "MmsNotificationNoSender", "No", Rule::YesNo, &S::mmsNotificationNoSender},
    {Source::Pavo, "MMSNotificationHeaderMaxSize", "", Rule::Number, &S::mmsNotificationHeaderMaxSize},
    {Source::Pavo, "EMailAutoSmil", "Yes", Rule::YesNo, &S::eMailAutoSmil},
    {Source::Pavo, "EMailAutoSmilOldFormat", "No", Rule::YesNo, &S::eMailAutoSmilOldFormat},
};

// The value of a key cut at maxChars characters, as the profile reader gives it.
std::string ReadValue(Source source, const char* key, const char* def, size_t maxChars = kGeneralBuffer - 1) {
  std::string buffer(maxChars + 1, '\0');
  int n = source == Source::Tarsk ? SMSIniGetProfileString("TARSK", key, def, buffer.data(), buffer.size())
                                  : PavoIniGetProfileString("PAVO", key, def, buffer.data(), buffer.size());
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

uint32_t ToUint32(long long v) {
  if (v < 0) return 0;
  if (v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

void Apply(GatewaySettings& s, const SettingRow& row) {
  std::string value = ReadValue(row.source, row.key, row.def, row.rule == Rule::Text ? row.arg : kGeneralBuffer - 1);
  switch (row.rule) {
    case Rule::YesNo:
      s.*std::get<bool S::*>(row.field) = IsYes(value) != 0;
      break;
    case Rule::Number:
      s.*std::get<uint32_t S::*>(row.field) = ToUint32(ParseSettingNumber(value));
      break;
    case Rule::NumberOrZero: {
      uint32_t n = ToUint32(ParseSettingNumber(value));
      s.*std::get<uint32_t S::*>(row.field) = n == 0 ? row.arg : n;
      break;
    }
    case Rule::Megabytes: {
      long long mb = ParseSettingNumber(value);
      if (mb < 0) mb = 0;
      // Anything past 2^43 megabytes is no limit at all in practice.
      if (mb > (1ll << 43)) mb = 1ll << 43;
      s.*std::get<uint64_t S::*>(row.field) = static_cast<uint64_t>(mb) * 1048576ull;
      break;
    }
    case Rule::Text:
      s.*std::get<std::string S::*>(row.field) = value;
      break;
  }
}

// EMailAutoSmilParDur<kind>: the kind's own key, then the general one, then
// the fallback; kept as the element that the SMIL writer emits.
std::string ParDur(const char* key, const char* fallback) {
  std::string v = ReadValue(Source::Pavo, key, "");
  if (v.empty()) v = ReadValue(Source::Pavo, "EMailAutoSmilParDur", "");
  if (v.empty()) v = fallback;
  return "<par dur=\"" + v + "\">";
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

long long ParseSettingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    if (v > (LLONG_MAX - d) / 10) {
      v = LLONG_MAX;
      break;
    }
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

uint8_t ParseHexByteSetting(const std::string& text, uint8_t fallback) {
  if (text.empty() || !IsHexDigit(text[0])) return fallback;
  unsigned v = static_cast<unsigned>(HexDigitValue(text[0]));
  if (text.size() > 1 && IsHexDigit(text[1])) v = v * 16 + static_cast<unsigned>(HexDigitValue(text[1]));
  return static_cast<uint8_t>(v);
}

PortSetting ParsePortSetting(const std::string& text) {
  PortSetting p;
  p.raw = ParseSettingNumber(text);
  if (p.raw < 0 || p.raw > 65535) {
    p.valid = false;
    return p;
  }
  p.port = static_cast<uint16_t>(p.raw);
  return p;
}

PortSetting ReadPortSetting(const char* key) { return ParsePortSetting(ReadValue(Source::Tarsk, key, "")); }

std::string ReadRestartTrigger() { return ReadValue(Source::Tarsk, "ConfigurationUpdateTriggerRestart", "", 49); }

bool RestartTriggerNewer(const std::string& current, const std::string& atStart) {
  return CompareTextNoCase(current.c_str(), atStart.c_str()) > 0;
}

void LoadGatewaySettings(GatewaySettings& s) {
  for (const SettingRow& row : kSettings) Apply(s, row);

  // MessageIDPrefix: the shared volume's value wins over the gateway's own.
  {
    char buffer[100] = {};
    SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "", buffer, sizeof buffer);
    s.messageIDPrefix = buffer;
    if (s.messageIDPrefix.empty()) s.messageIDPrefix = ReadValue(Source::Tarsk, "MessageIDPrefix", "", 99);
  }
  s.binaryDCS = ParseHexByteSetting(ReadValue(Source::Tarsk, "BinaryDCS", ""), 0xF5);
  s.longTextDCS = ParseHexByteSetting(ReadValue(Source::Tarsk, "LongTextDCS", ""), 0);

  s.eMailAutoSmilParDurText = ParDur("EMailAutoSmilParDurText", "3s");
  s.eMailAutoSmilParDurImage = ParDur("EMailAutoSmilParDurImage", "5s");
  s.eMailAutoSmilParDurVideo = ParDur("EMailAutoSmilParDurVideo", "11s");
  s.eMailAutoSmilHeader = UnescapeCRLF(ReadValue(Source::Pavo, "EMailAutoSmilHeader", "", 499));

  if (!IniGetSection(PavoIniGetFilename().c_str(), "IPNotify").empty()) s.ipNotification.store(true);

  s.sdkLinkEnabled = IsYes(ReadValue(Source::Tarsk, "SDKLinkEnabled", "")) != 0;

  // ExtraHttpArgList: commas and semicolons both separate names.
  s.extraHttpArgList.clear();
  std::string list = ReadValue(Source::Tarsk, "ExtraHttpArgList", "", 1023);
  std::string name;
  for (char c : list + ",") {
    if (c == ',' || c == ';') {
      if (!name.empty()) s.extraHttpArgList.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
}

void ApplyTraceSettings(const GatewaySettings& s) {
  g_Trace.debug.store(s.debug);
  g_Trace.debug2.store(s.debug2);
  g_Trace.maxSize.store(s.debugMaxSize);
}
