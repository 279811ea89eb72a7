// Times the outbound queue viewer's first page: the dialog opened (every
// "*.REQ" file of the queue root and its first level read, the entries
// sorted and put in the list) over a queue of count files. Run by
// bench/queue_viewer.sh on a release build.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/frame/ui_port.h"
#include "config/pages/message_viewer.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/queue_directory.h"

namespace {
// A port that shows nothing: the viewer's own work is what is timed.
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
}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  const std::string q = GetQSubDirectory();
  for (unsigned n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08X.REQ", n % 4 == 0 ? "user/" : "", n);
    std::filesystem::create_directories(q + "user");
    std::ofstream(q + name) << "[SMS]\r\nPhoneNumber=+1555" << n << "\r\nSubmitUser=bench\r\nData=queued\r\n";
  }
  NullPort port;
  for (int run = 0; run < 3; ++run) {
    MessageViewer viewer(MessageListKind::kOutbound);
    viewer.Attach(&port, nullptr);
    const auto start = std::chrono::steady_clock::now();
    viewer.OnInit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("outbound viewer, first page over %u queue files: %.2f s (%zu listed; %s)\n", count, seconds,
                viewer.entries().size(), viewer.Text("status").c_str());
  }
  return 0;
}
