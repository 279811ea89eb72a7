// Benchmark of the inbound MMS path: ParseInboundMMS on many small messages
// and on a 300 KB message of 10 parts, every message durable before the next
// (one and eight unpacking threads), and WAP push datagrams turned into
// inbound files at paced send rates, beside a receiver that only counts
// datagrams. Built by bench/mms_inbound.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/mms_octets.h"
#include "gateway/wap/inbound_mms.h"
#include "gateway/wap/wap_push_receiver.h"
#include "outside/dorvane/dorvane.h"
#include "platform/unique_fd.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An m-retrieve-conf with `parts` parts of `partSize` octets (text, image, SMIL in turn).
Bytes Message(int parts, size_t partSize) {
  // The whole PDU is built by hand, so every length octet below has to match what follows it.
  Bytes b = {0x8C, 0x84, 0x98};
  AppendText(b, "bench-1");
  Append(b, {0x8D, 0x92, 0x89, 0x0A, 0x80});
  AppendText(b, "+4512345");
  b.push_back(0x96);
  AppendText(b, "Benchmark message");
  Append(b, {0x84, 0xB3});
  // The part count is written as a uintvar, so 3 or 10 parts each take a single octet.
  Append(b, Uintvar(static_cast<uint64_t>(parts)));
  for (int i = 0; i < parts; ++i) {
    Bytes headers;
    switch (i % 3) {
      case 0: headers = {0x83}; break;
      case 1: headers = {0x9E, 0x8E}; AppendText(headers, "image" + std::to_string(i) + ".jpg"); break;
      default: headers = {0x11}; AppendText(headers, "application/smil"); break;
    }
    // In the SMIL case the first octet becomes the count of octets after it: 16 letters plus NUL
    // make 17, the vector holds 18, so it is set to 17 and would follow a changed type name.
    if (headers[0] == 0x11) headers[0] = static_cast<uint8_t>(headers.size() - 1);
    // Each part is laid out as its header length, its data length, the headers, then partSize
    // filler octets of one letter per part.
    Append(b, Uintvar(headers.size()));
    Append(b, Uintvar(partSize));
    Append(b, headers);
    b.insert(b.end(), partSize, static_cast<uint8_t>('a' + i));
  }
  return b;
}

// Threads share one atomic cursor, so the total number of parses is count whatever the thread
// count; MB/s is count times the PDU size over the wall time of all threads.
void Unpack(const char* label, const Bytes& message, size_t count, int threads) {
  std::atomic<size_t> next{0}, failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      // fetch_add returns the old value, so exactly count claims pass; each thread's final claim
      // past count only ends its loop.
      while (next.fetch_add(1) < count)
        if (!ParseInboundMMS("", {}, std::span<const uint8_t>(message))) ++failed;
    });
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  printf("%-44s %2d thread(s) %7zu msgs %8.2f s %9.0f msgs/s %8.1f MB/s%s\n", label, threads, count, seconds,
         count / seconds, count * message.size() / seconds / 1e6, failed ? "  (failures!)" : "");
}

// The port is left zero, so the kernel picks a free loopback port, read back through getsockname
// into port.
UniqueFd BoundUdp(uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // An 8 MiB receive buffer is requested so that unpaced bursts are less likely to overflow the
  // socket before the receiver drains it.
  int size = 8 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// Sends count datagrams of the payload to port at rate per second (0: as fast as possible).
double Send(uint16_t port, const Bytes& payload, size_t count, double rate) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (rate > 0) std::this_thread::sleep_until(start + std::chrono::duration<double>(i / rate));
    (void)::sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t CountInbound(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  // With an error_code, a missing directory ends the loop at once and the count is 0 instead of an
  // exception.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.path().extension() == ".in") ++n;
  return n;
}

void Datagrams(size_t count) {
  const Bytes payload = [] {
    Bytes p = {0x01, 0x06, 0x04, 0xBE, 0xAF, 0x84, 0x8D, 0x8C, 0x82, 0x98};
    AppendText(p, "bench-transaction");
    // 150 filler octets give each datagram a fixed, realistic size.
    p.insert(p.end(), 150, 0x41);
    return p;
  }();
  // The ceiling: a receiver that only counts.
  {
    uint16_t port = 0;
    UniqueFd fd = BoundUdp(port);
    std::atomic<size_t> received{0};
    std::atomic<bool> done{false};
    std::thread counter([&] {
      uint8_t buffer[8192];
      // A 200 ms receive timeout lets the blocking recv return, so the loop notices done soon
      // after sending ends.
      timeval t{0, 200000};
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      while (!done || ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0)
        if (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) ++received;
    });
    const double seconds = Send(port, payload, count, 0);
    done = true;
    counter.join();
    printf("%-44s %7zu sent   %8.2f s %9.0f datagrams/s, %zu counted\n", "counting receiver, unpaced", count,
           seconds, count / seconds, received.load());
  }
  // A rate of 0 means unpaced, run last as the heaviest load.
  for (double rate : {1000.0, 5000.0, 20000.0, 0.0}) {
    const std::string dir = GetSmsInDirectory();
    std::error_code ec;
    // The inbound directory is emptied for each rate, so CountInbound sees only this round's
    // files.
    fs::remove_all(dir, ec);
    uint16_t port = 0;
    UniqueFd fd = BoundUdp(port);
    std::atomic<int> stop{0};
    std::thread receiver([&] { ReceiveWAPPushDatagrams(fd.get(), stop); });
    const auto start = Clock::now();
    Send(port, payload, count, rate);
    // Written files, until none has been added for half a second.
    size_t written = 0;
    // last starts at SIZE_MAX, so at least one poll runs; polling stops once a poll adds no file,
    // and with nothing written it ends after the first poll.
    for (size_t last = SIZE_MAX; written != last;) {
      last = written;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      written = CountInbound(dir);
    }
    // The final half-second poll that found nothing new is taken off the time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 0.5;
    // stop is set before the shutdown, so a receiver woken by the shutdown already sees stop.
    stop = 1;
    ::shutdown(fd.get(), SHUT_RDWR);
    receiver.join();
    char label[64];
    if (rate > 0) {
      std::snprintf(label, sizeof label, "datagrams to inbound files, paced %.0f/s", rate);
    } else {
      std::snprintf(label, sizeof label, "datagrams to inbound files, unpaced");
    }
    // Lost is every datagram sent that produced no inbound file.
    printf("%-44s %7zu sent   %8.2f s %9.0f files/s, %zu written, %zu lost\n", label, count, seconds,
           written / seconds, written, count - written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const std::string folder = argc > 2 ? argv[2] : "./data";
  ::setenv("TARSK_DATA", folder.c_str(), 1);
  DorvaneResetForTests();
  InitStatisticsCounters();
  const Bytes smallMessage = Message(3, 300);
  // Ten parts of 30,000 octets make the message about 300 KB.
  const Bytes bigMessage = Message(10, 30000);
  printf("small message %zu octets, 3 parts; big message %zu octets, 10 parts\n", smallMessage.size(),
         bigMessage.size());
  Unpack("ParseInboundMMS, small messages, durable", smallMessage, small, 1);
  Unpack("ParseInboundMMS, small messages, durable", smallMessage, small, 8);
  Unpack("ParseInboundMMS, 300 KB message, durable", bigMessage, 200, 1);
  Unpack("ParseInboundMMS, 300 KB message, durable", bigMessage, 200, 8);
  // 20,000 datagrams are sent to the counting receiver and again for each of the four rates.
  Datagrams(20000);
  CloseStatisticsCounters();
  return 0;
}
