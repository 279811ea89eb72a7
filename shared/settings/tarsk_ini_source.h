// The source of a table whose section of TARSK.INI has a fixed name ([TARSK],
// [SMPPOptions], [IPRestrictions]): the tables' .cpp files name it as their
// SettingSource, so every such key is read the same way, through its row.
#pragma once

#include <cstddef>
#include <string>

// A section's name as a template argument.
template <std::size_t N>
struct TarskIniSection {
  char text[N]{};
  constexpr TarskIniSection(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// Reads one key of TARSK.INI's section through Dorvane's cache.
std::string ReadTarskIniKey(const char* section, const char* key, const char* def);

template <TarskIniSection Section>
struct TarskIniSource {
  std::string operator()(const char* key, const char* def) const { return ReadTarskIniKey(Section.text, key, def); }
};
