// Benchmark of modem reception against the fake modem on a pseudo-terminal,
// which answers at once: a modem's own speed is the real limit, so the
// figures show how far the gateway stays below it. Prints messages per
// second read, decoded, stored (inbound files, durable) and deleted from a
// storage of 255 entries; +CMT indications per second through FilterCMT
// (decoded and stored); and beside them the fake's own ceiling, AT round
// trips per second of a minimal client on the same pseudo-terminal.
// Built and run by bench/modem_receive.sh.
//
// Usage: modem_receive_bench DATA_FOLDER [runs (default 3)]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/links/modem_device.h"
#include "gateway/links/modem_receive.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/message_log.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/gateway/fake_modem.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kEntries = 255;

std::string Pdu(unsigned n) {
  char data[8];
  std::snprintf(data, sizeof data, "%04X", n);
  return std::string("0791447700091032040C9144770009406500049010123154004002") + data;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// AT round trips per second of a bare client on the fake's pseudo-terminal.
double FakeCeiling(const std::string& pty, unsigned count) {
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  const auto start = Clock::now();
  char buf[256];
  for (unsigned i = 0; i < count; ++i) {
    (void)::write(fd, "AT\r", 3);
    std::string got;
    while (got.find("OK\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  const double rate = count / Seconds(start);
  ::close(fd);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string data = std::string(argv[1]) + "/";
  ::setenv("TARSK_DATA", data.c_str(), 1);
  std::string entries;
  for (unsigned i = 1; i <= kEntries; ++i) entries += std::string(i > 1 ? ", " : "") + "{\"pdu\": \"" + Pdu(i) + "\"}";
  const std::string config = "{\"echo\": false, \"storages\": {\"SM\": [" + entries + "]}}";

  std::vector<double> poll, cmt, ceiling;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(data);
    fs::create_directories(data);
    SMSIniSetFilename((data + "TARSK.INI").c_str());
    modem_test::FakeModem fake(config);
    if (!fake.ready()) return 1;
    SMSIniWriteProfileString("SerialPorts", "COM7", fake.pty().c_str());
    SMSIniWriteProfileString("Modem - COM7:", "PhoneNumber", "+15550009999");
    ModemSet set;
    LoadModemSet(1, "COM7:", set);
    set.storageSM = true;
    ModemReader reader;
    reader.linkName = "COM7:";
    reader.set = &set;
    TAPIInstance tapi;
    TAPICall call;
    ModemPort port = OpenDevice("COM7:", tapi, call, "", reader);
    if (!port.valid()) return 1;
    SetModemPollingTimeouts("COM7:", port);
    std::string buffer;

    auto start = Clock::now();
    const int result = ModemReceiveMessages(port, reader, buffer, 65536, false);
    poll.push_back(kEntries / Seconds(start));
    if (result != 1 || fake.Count("AT+CMGD=") != kEntries) std::fprintf(stderr, "poll incomplete\n");

    std::string indications;
    for (unsigned i = 0; i < kEntries; ++i)
      indications += "\r\n+CMT: ," + std::to_string(Pdu(i).size() / 2 - 8) + "\r\n" + Pdu(i) + "\r\n";
    ModemPort none;
    start = Clock::now();
    (void)FilterCMT(none, indications, nullptr, reader);
    cmt.push_back(kEntries / Seconds(start));

    port.Close();
    ceiling.push_back(FakeCeiling(fake.pty(), 2000));
    CloseSMSInLog();
  }
  fs::remove_all(data);
  std::printf("storage poll: %u entries listed, decoded, stored and deleted: %.0f messages/s (median of %d)\n",
              kEntries, Median(poll), runs);
  std::printf("+CMT through FilterCMT, decoded and stored: %.0f indications/s\n", Median(cmt));
  std::printf("fake modem's ceiling (bare AT round trips on its pseudo-terminal): %.0f round trips/s\n",
              Median(ceiling));
  return 0;
}
