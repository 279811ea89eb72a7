// The centre's queues against their floors, each row in one run: pushes from
// OUTPPGQ to a PAP sink (the port given; its ab figure is the script's),
// datagrams from IPNOTIFY against a loop sending the same pushes from the
// shared 9200 socket, and VASP entries of the hand-off against the same two
// files published and flushed by a minimal loop. Prints one line per row.
// Usage: push_queues_bench <count> <sink port> [pap-only]   (TARSK_DATA names the folder)
//        push_queues_bench pap-body <file>   (the body of one push, its Content-Type printed)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "centre/core/pap_push.h"
#include "centre/core/push_queues.h"
#include "centre/core/vasp_handoff.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/http/wap_push_sender.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string PushHex() {
  std::vector<uint8_t> pdu(120, 0x41);
  pdu[0] = 0x8C;
  pdu[1] = 0x82;
  return UpperHex(pdu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "pap-body") {
    // The body the queue posts for one push, and its Content-Type, for ab to post the same.
    const std::vector<uint8_t> content = OctetsFromHex(PushHex());
    const std::string boundary = PAPBoundary(1);
    const std::string body =
        PAPBody(boundary, PAPControlDocument(1, "mms.example", "+447700900123", ""), "application/vnd.wap.mms-message",
                "x-wap-application:mms.ua", std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) return 1;
    for (const auto& [name, value] : PAPHeaderLines(PAPTarget{"127.0.0.1", 80, "pap"}, boundary, "", "", body.size()))
      if (name == "Content-Type") std::printf("%s\n", value.c_str());
    return 0;
  }
  if (argc < 3) return 2;
  const int count = std::atoi(argv[1]);
  const std::string port = argv[2];
  const bool papOnly = argc > 3 && std::string(argv[3]) == "pap-only";
  PavoIniWriteProfileString("WAPPPG", "URL", ("127.0.0.1:" + port + "/pap").c_str());
  PavoIniWriteProfileString("IPNotify", "+447700900123", "127.0.0.1");
  PavoIniWriteProfileString("PAVO", "EnableBulkVASPQ", "No");

  // Pushes through the push proxy queue.
  for (int i = 0; i < count; ++i)
    if (!QueuePPGEntry({"+447700900123", "application/vnd.wap.mms-message", "x-wap-application:mms.ua", PushHex()})
             .valid())
      return 1;
  auto start = std::chrono::steady_clock::now();
  ProcessPPGQueueOnce();
  std::printf("push proxy queue: %8.1f pushes/s\n", count / Seconds(start));
  if (papOnly) return 0;

  // Datagrams.
  IPNotifyEntry e;
  e.phoneNumber = "+447700900123";
  e.originalRecipient = e.phoneNumber;
  e.pushData = PushHex();
  for (int i = 0; i < count; ++i)
    if (!QueueIPNotifyFile(e).valid()) return 1;
  start = std::chrono::steady_clock::now();
  ProcessIPNotifyQueueOnce();
  const double queued = count / Seconds(start);
  const std::vector<uint8_t> pdu = OctetsFromHex(e.pushData);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) (void)SendWAPPushDatagram("127.0.0.1", pdu);
  const double floor = count / Seconds(start);
  std::printf("ip notifications: %8.1f datagrams/s  floor %8.1f/s  ratio %.2f (goal 0.8)\n", queued, floor,
              queued / floor);

  // VASP entries, each waited for.
  const std::vector<uint8_t> message = {0x8C, 0x80, 0x98, 'T', 0x00, 0x8D, 0x90, 0x89, 0x01, 0x81, 0x84, 0xA3};
  std::vector<std::string> recipients = {"+447700900123/TYPE=VASP:routeA"};
  VASPHandOffRequest r;
  r.recipients = recipients;
  r.pdu = message;
  r.messagePath = "20240101/12/0A1B2C3D";
  r.submitter = "localsystem-bench";
  r.sender = "+4930111";
  r.hostName = "mms.example";
  const std::string profile = FormatVASPProfile(r, recipients);
  const std::vector<uint8_t> built = BuildVASPMessage(r);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!WaitForFlush(HandOffToServiceProviders(r).ticket)) return 1;
  const double entries = count / Seconds(start);
  const std::string dir = GetVASPQRootDirectory() + "floor/";
  (void)CreateDirectoryPath(dir + "x");
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", i);
    FlushTicket a = kNothingToFlush, b = kNothingToFlush;
    if (!PublishNewFile(dir + name + ".INI", profile, &a) ||
        !PublishNewFile(dir + name + ".MMS",
                        std::string_view(reinterpret_cast<const char*>(built.data()), built.size()), &b) ||
        !WaitForFlush(std::max(a, b)))
      return 1;
  }
  const double published = count / Seconds(start);
  std::printf("vasp entries:     %8.1f entries/s   floor %8.1f/s  ratio %.2f (goal 0.7)\n", entries, published,
              entries / published);
  return 0;
}
