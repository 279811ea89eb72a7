// Times the connections page's Apply of an SMPP connection's 10,000 routes
// (one rewrite of TARSK.INI with the list, the section and the orphan rule),
// first into an empty section, then replacing all of them, then removing them,
// three runs each, over a TARSK.INI with other connections beside it. Run by
// bench/connections_apply.sh on a release build.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/pages/connection_list_apply.h"
#include "outside/dorvane/dorvane.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The item of the benchmark's connection with Route1..Route<count> set to prefix<n>, or emptied.
std::string Item(unsigned count, const std::string& prefix) {
  std::string item = "SMPP - smsc.example:2775";
  for (unsigned n = 1; n <= count; ++n)
    item += "\tRoute" + std::to_string(n) + "=" + (prefix.empty() ? "" : prefix + std::to_string(n));
  return item;
}

}  // namespace

int main() {
  constexpr unsigned kRoutes = 10000;
  const std::string file = SMSIniGetFilename();
  // Other connections with a few keys each, as a gateway with several links has.
  std::vector<std::string> items;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "HTTP - web" + std::to_string(i) + ".example:80";
    for (const char* key : {"UserName", "Password", "TemplateText", "TemplateBinary", "Route1"})
      (void)IniWriteProfileString(file.c_str(), name.c_str(), key, "value of the bench");
    items.push_back(name);
  }
  items.push_back("");
  const struct {
    const char* what;
    std::string prefix;
  } steps[] = {{"set", "+44"}, {"replaced", "+33"}, {"removed", ""}};
  for (int run = 0; run < 3; ++run) {
    for (const auto& step : steps) {
      items.back() = Item(kRoutes, step.prefix);
      const auto start = std::chrono::steady_clock::now();
      const ListApplyResult result = ApplyConnectionList(items);
      const double seconds = Since(start);
      const std::string last = IniGetString(file.c_str(), "SMPP - smsc.example:2775", "Route10000", "");
      if (!result.written || last != (step.prefix.empty() ? "" : step.prefix + "10000")) {
        std::fprintf(stderr, "Apply of %u routes (%s) failed\n", kRoutes, step.what);
        return 1;
      }
      std::printf("Apply of %u routes (%s): %.3f s\n", kRoutes, step.what, seconds);
    }
  }
  return 0;
}
