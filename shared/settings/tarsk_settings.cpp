// Readers of the [TARSK] table and the process's one copy of its Start rows.
#include "shared/settings/tarsk_settings.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "shared/settings/tarsk_ini_source.h"

namespace {

using SettingSource = TarskIniSource<"TARSK">;

// The copy every module reads: adopted from the program, or g_ownSettings
// read at the first call. Set once before the threads start (or under
// g_startLoadLock at the first call); tests change it only between threads.
std::mutex g_startLoadLock;  // guards the first read of g_ownSettings
TarskSettings g_ownSettings;
std::atomic<TarskSettings*> g_startSettings{nullptr};

}  // namespace

std::string setting_rule::SharedVolumeText(const char* key) {
  std::string buffer(16384, '\0');
  const int n = SharedVolumeIniGetProfileString("SharedVolume", key, "", buffer.data(), buffer.size());
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

void ReadTarskSettings(TarskSettings& s) { TARSK_SETTINGS(SETTING_READ) }

const TarskSettings& TarskStartSettings() {
  if (TarskSettings* s = g_startSettings.load(std::memory_order_acquire)) return *s;
  std::lock_guard<std::mutex> hold(g_startLoadLock);
  if (TarskSettings* s = g_startSettings.load(std::memory_order_acquire)) return *s;
  g_ownSettings = TarskSettings{};
  ReadTarskSettings(g_ownSettings);
  g_startSettings.store(&g_ownSettings, std::memory_order_release);
  return g_ownSettings;
}

void AdoptTarskStartSettings(TarskSettings& settings) {
  std::lock_guard<std::mutex> hold(g_startLoadLock);
  g_startSettings.store(&settings, std::memory_order_release);
}

TarskSettings& TarskStartSettingsForTests() {
  TarskStartSettings();
  return *g_startSettings.load(std::memory_order_acquire);
}

void ForgetTarskStartSettings() {
  std::lock_guard<std::mutex> hold(g_startLoadLock);
  g_startSettings.store(nullptr, std::memory_order_release);
}

namespace tarsk {
TARSK_SETTINGS(SETTING_DEFINE)

SettingPlace Place() { return SettingPlace{SMSIniGetFilename(), "TARSK"}; }

bool RestartTriggerNewer(const std::string& current, const std::string& atStart) {
  return CompareTextNoCase(current.c_str(), atStart.c_str()) > 0;
}

std::string FormatRestartTrigger(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::vector<ConfiguredLink> ConfiguredLinks() {
  // Gaps are allowed among the first entries an operator numbers by hand.
  constexpr unsigned kAlwaysRead = 201;
  std::vector<ConfiguredLink> links;
  bool previousNamed = true;
  for (unsigned n = 1; n <= kAlwaysRead || previousNamed; ++n) {
    std::string name = Modem(n);
    previousNamed = !name.empty();
    if (previousNamed) links.push_back({n, std::move(name)});
  }
  return links;
}
}  // namespace tarsk
