// Times the SMS Users page's first showing: the account file opened and
// every account put in the list, and a refresh (the page shown again), over
// the accounts bench/users_page.sh stored. Run by that script on a release
// build.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "config/frame/ui_port.h"
#include "config/pages/users_page.h"
#include "outside/dorvane/dorvane.h"

namespace {
// A port that shows nothing: the page's own work is what is timed.
class NullPort : public UiPort {
 public:
  int Box(const BoxRequest&) override { return kIdOk; }
  int Modal(FormModel&) override { return kIdCancel; }
  void BeginBusy() override {}
  void EndBusy() override {}
  void Sleep(std::chrono::milliseconds) override {}
  void SetTimer(FormModel&, unsigned, std::chrono::milliseconds) override {}
  void KillTimer(FormModel&, unsigned) override {}
  void ShowFile(const std::string&, const std::string&) override {}
  void OpenManual(const std::string&) override {}
  int Choose(const std::string&, const std::vector<std::string>&) override { return -1; }
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main() {
  NullPort port;
  for (int run = 0; run < 3; ++run) {
    std::unique_ptr<FormModel> page = MakeUsersPage();
    page->Attach(&port, nullptr);
    auto start = std::chrono::steady_clock::now();
    page->OnInit();
    const double first = Since(start);
    start = std::chrono::steady_clock::now();
    page->OnSetActive();
    const double again = Since(start);
    std::printf("SMS Users page over %zu accounts: first showing %.3f s, shown again %.3f s\n",
                page->At("users").rows.size(), first, again);
  }
  return 0;
}
