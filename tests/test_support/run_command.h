// The output of a shell command, for tests that check our files and servers
// with outside programs (python3, curl, openssl). Used in every test area.
#pragma once

#include <cstdio>
#include <string>

// Standard output of the command (bounded by the command itself); status,
// when given, gets its pclose status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}
