// Benchmark of the inbound MMS retrieval: with N notifications queued for one
// link, the messages fetched, unpacked into the inbound MMS directory and
// their notification files removed per second, over HTTP or through a WAP
// gateway; and, beside it, a bare loop of WSP GETs through the same gateway.
// Built and run by bench/mms_retrieval.sh.
// Usage: mms_retrieval_bench <data folder> <count> <url> [<wap gateway>]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/wap/mms_retrieval.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/orbell_binding.h"
#include "shared/queue/counter_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Queue(const std::string& link, unsigned count, const std::string& url) {
  const std::string dir = GetMMSINQDirectory(link);
  std::vector<uint8_t> notification{0x8C, 0x82, 0x98, 'b', 0, 0x8D, 0x92, 0x83};
  notification.insert(notification.end(), url.begin(), url.end());
  notification.push_back(0);
  for (unsigned i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.Q", i);
    FILE* f = std::fopen((dir + name).c_str(), "wb");
    const std::string text = FormatNotificationFile("+4930111", link, notification, url);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// Fetched, unpacked and removed per second.
void Retrieval(const char* what, const std::string& link, unsigned count, const std::string& url) {
  Queue(link, count, url);
  const auto start = Clock::now();
  unsigned fetched = 0;
  for (int pass = 0; pass < 3 && fetched < count; ++pass) fetched += ProcessInboundMMSQueueOnce(link);
  const double s = Seconds(start);
  std::printf("%-46s %6u msgs %8.3f s %9.1f msgs/s\n", what, fetched, s, fetched / s);
}

void WspLoop(const std::string& gateway, unsigned count, const std::string& url) {
  const OrbellApi* orbell = OrbellEntryPoints();
  if (!orbell) return;
  const std::string request = "GET " + url + " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n\r\n";
  unsigned ok = 0;
  const auto start = Clock::now();
  for (unsigned i = 0; i < count; ++i) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    alignas(8) unsigned char session[kOrbellSessionSize];
    if (orbell->WSPConnect(s, gateway.c_str(), "", session, "")) {
      char* response = nullptr;
      uint32_t length = 0;
      if (orbell->WSPRequest(s, gateway.c_str(), session, request.data(), static_cast<uint32_t>(request.size()),
                             &response, &length, "") &&
          length > 50000)
        ++ok;
      std::free(response);
      orbell->WSPDisconnect(s, gateway.c_str(), session, "");
    }
    ::close(s);
  }
  const double s = Seconds(start);
  std::printf("%-46s %6u msgs %8.3f s %9.1f msgs/s\n", "bare WSP GET loop (Orbell, no unpacking)", ok, s, ok / s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <data folder> <count> <url> [<wap gateway>]\n", argv[0]);
    return 2;
  }
  ::setenv("TARSK_DATA", argv[1], 1);
  DorvaneResetForTests();
  InitStatisticsCounters();
  const unsigned count = static_cast<unsigned>(std::atoi(argv[2]));
  const std::string url = argv[3];
  if (argc < 5) {
    Retrieval("HTTP: fetched, unpacked, notification removed", "SMPP - H", count, url);
    return 0;
  }
  const std::string gateway = argv[4];
  SMSIniWriteProfileString("SMPP - W", "WAPGatewayIP", gateway.c_str());
  WspLoop(gateway, count, url);
  Retrieval("WSP: fetched, unpacked, notification removed", "SMPP - W", count, url);
  CloseStatisticsCounters();
  return 0;
}
