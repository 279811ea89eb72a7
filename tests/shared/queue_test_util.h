// Helpers for the queue, log, counter and alert tests: a fresh data folder
// per test with every cached setting of those modules reset, INI writes,
// small file helpers and RunCommand.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

class QueueDataFolder {
 public:
  QueueDataFolder() {
    ::setenv("TARSK_DATA", folder_.path().c_str(), 1);
    DorvaneResetForTests();
    ResetUniqueIDForTests();
    TarskStartSettingsForTests() = TarskSettings{};
  }
  const std::string& path() const { return folder_.path(); }
  void Ini(const char* section, const char* key, const char* value) { SMSIniWriteProfileString(section, key, value); }
  void PavoIni(const char* section, const char* key, const char* value) {
    PavoIniWriteProfileString(section, key, value);
  }

 private:
  test_support::TempFolder folder_{"queue"};
};

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files under folder (all levels) with the extension (".req"), sorted.
inline std::vector<std::string> FilesUnder(const std::string& folder, const std::string& extension) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// How often what occurs in text (trace lines, log entries).
inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The bytes of a counter file holding the given values in the given slots
// (little-endian, every other slot 0), as fixtures for the readers.
inline std::string CounterFileFixture(std::initializer_list<std::pair<unsigned, uint32_t>> slots) {
  std::string bytes(kCounterFileBytes, '\0');
  for (auto [slot, value] : slots)
    for (int b = 0; b < 4; ++b) bytes[slot * 4 + b] = static_cast<char>(value >> (8 * b));
  return bytes;
}

// Bytes that are no text at all (NULs and control characters included), the
// same for the same size: a damaged queue file.
inline std::string JunkBytes(size_t size) {
  std::mt19937 random(12);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}
