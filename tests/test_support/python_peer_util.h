// Helpers for the tests that check conversions against Python as an
// independent implementation: hexadecimal texts and running a script.
// Used by the code-page, UCS-2, digest and HTTP link tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// Runs python3 on the script with the arguments (hexadecimal only, so no
// quoting is needed) and returns its standard output, one result a line.
inline std::vector<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "python3 -c '" + script + "'";
  for (const auto& a : args) command += " " + (a.empty() ? std::string("''") : a);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  char buffer[65536];
  std::string line;
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}
