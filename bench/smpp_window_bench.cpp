// Benchmark of windowed SMPP submission: libCorvale.so (loaded by name, as
// the gateway loads it) submits over loopback to a sink that answers every
// PDU at once, keeping up to N submissions outstanding; prints submit_sm per
// second for each window size, beside a raw client's floor on the same sink.
// With a sink's port as third argument (e.g. the node-smpp SMSC of the link
// tests) it prints instead that sink's floor one submission at a time: a raw
// client's pre-built PDUs, and the library's synchronous submission.
// Built and run by bench/smpp_window.sh.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pdu_octets.h"
#include "smpp/corvale.h"

namespace {

// The sink: one connection; every request is answered as soon as it is read
// (bind_resp, submit_sm_resp with an id, enquire_link_resp, unbind_resp).
void Sink(int listenFd) {
  // Only one connection is served per sink; the run ends when that client closes, a read fails or
  // an unbind has been answered.
  int fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  // Message ids count up per connection, so the third id-bearing request gets the body "id3".
  uint32_t ids = 0;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    in.insert(in.end(), chunk, chunk + n);
    size_t pos = 0;
    bool unbound = false;
    // Parses every complete PDU in the buffer; a partial PDU stays behind until the next read
    // completes it.
    while (in.size() - pos >= 16) {
      uint32_t length = Load32(&in[pos]);
      // A length under 16 stops parsing rather than advancing by zero or a few bytes, which would
      // loop forever or misalign the stream.
      if (length < 16 || in.size() - pos < length) break;
      uint32_t command = Load32(&in[pos + 4]);
      uint32_t sequence = Load32(&in[pos + 12]);
      std::string body;
      // Commands 4 and 0x103 get a fresh id as body; the three bind commands get the name "sink";
      // every other command gets a bare header.
      if (command == 0x00000004 || command == 0x00000103) body = "id" + std::to_string(++ids);
      if (command == 0x00000001 || command == 0x00000002 || command == 0x00000009) body = "sink";
      size_t at = out.size();
      // A bodied response carries its terminating NUL, e.g. "id12" gives 16 + 5 = 21 bytes; a
      // bodiless one is exactly the 16-byte header.
      size_t respLength = 16 + (body.empty() && command != 0x00000004 ? 0 : body.size() + 1);
      out.resize(at + respLength);
      Store32(&out[at], static_cast<uint32_t>(respLength));
      // Setting the high bit turns the request's command id into its response id; the status stays
      // 0 and the sequence is echoed.
      Store32(&out[at + 4], command | 0x80000000u);
      Store32(&out[at + 8], 0);
      Store32(&out[at + 12], sequence);
      if (respLength > 16) std::memcpy(&out[at + 16], body.c_str(), body.size() + 1);
      if (command == 0x00000006) unbound = true;
      pos += length;
    }
    // Drops only the consumed bytes, keeping any partial PDU at the front for the next read.
    in.erase(in.begin(), in.begin() + static_cast<long>(pos));
    // One send per read batch answers every PDU parsed from it; MSG_NOSIGNAL turns a closed peer
    // into an error return instead of SIGPIPE.
    if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
    out.clear();
    // Stopping only after the send makes sure the unbind response goes out before the socket
    // closes.
    if (unbound) break;
  }
  ::close(fd);
}

// The zeroed address leaves port 0, so the kernel picks a free loopback port, which getsockname
// reads back into the caller's variable.
int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// One run's sink on a fresh loopback port and the client's socket to it
// (TCP_NODELAY); the socket is closed and the sink joined when the run ends,
// on every path out of it.
struct SinkRun {
  // The members below are built first in declaration order: port, then the listener that fills it,
  // then the sink thread accepting on it, then the client socket; the constructor body then only
  // sets TCP_NODELAY.
  SinkRun() {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Closing the client socket first gives the sink's read an end of stream, so its loop ends and
  // the join can return.
  ~SinkRun() {
    ::close(fd);
    sink.join();
    ::close(listenFd);
  }
  SinkRun(const SinkRun&) = delete;
  SinkRun& operator=(const SinkRun&) = delete;

  int port = 0;
  int listenFd = Listen(port);
  std::thread sink{Sink, listenFd};
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Windowed submission through the library.
double LibraryRate(const CorvaleApi& api, int window, int count) {
  SinkRun run;
  const int fd = run.fd, port = run.port;
  double rate = 0;
  if (api.SMPPConnect(fd, "", "127.0.0.1", port) == 0 &&
      api.SMPPBind(fd, nullptr, "Bench", 0x34, SMPP_BIND_TRANSCEIVER, "bench", "pw", "") == 0) {
    // Each slot holds one in-flight job; busy marks slots whose job has been issued but not yet
    // counted as completed.
    std::vector<SMPPSubmitAsyncJob> jobs(static_cast<size_t>(window));
    std::vector<bool> busy(static_cast<size_t>(window), false);
    int sent = 0, completed = 0, failed = 0;
    auto start = std::chrono::steady_clock::now();
    while (completed < count) {
      for (int i = 0; i < window; ++i) {
        SMPPSubmitAsyncJob& job = jobs[static_cast<size_t>(i)];
        // The done flag is loaded through atomic_ref, so every scan rereads it instead of trusting
        // an earlier value.
        if (busy[static_cast<size_t>(i)] && std::atomic_ref<int32_t>(job.done).load() == 1) {
          busy[static_cast<size_t>(i)] = false;
          ++completed;
          failed += job.status != 0;
        }
        if (!busy[static_cast<size_t>(i)] && sent < count) {
          // Zeroing the reused job clears the previous done and status before the next submission.
          std::memset(&job, 0, sizeof job);
          job.timeout = 30;
          int r = api.SMPPSubmitMessageAsync(fd, nullptr, "Bench", 0x34, "Bench", "447700900123", 0, 0, "",
                                             "Benchmark message text of a typical length", 0, 0, "", nullptr, "",
                                             &job);
          // A submission refused outright is marked done with the returned code, so the next scan
          // counts it as a completed failure and frees the slot.
          if (r != 0 && job.done == 0) job.done = 1, job.status = r;
          busy[static_cast<size_t>(i)] = true;
          ++sent;
        }
      }
      api.SMPPYield(fd, nullptr, "Bench", 0x34, 0, nullptr);
    }
    // The rate counts every completion, failures included; they are only reported separately.
    rate = count / Seconds(start);
    if (failed) std::printf("  (%d submissions failed)\n", failed);
    api.SMPPUnbind(fd, nullptr, "Bench", 0x34);
  }
  return rate;
}

// The floor: a raw client writing the same submit_sm PDUs with the same
// window and reading the answers, without any library work. An outside sink
// (port given) is bound first as a transmitter.
double RawRateOn(int fd, int port, int window, int count, bool bind) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  double rate = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string text = "Benchmark message text of a typical length";
    std::vector<uint8_t> pdu(16);
    // Appends a string with its terminating NUL, the C-octet-string form used by each string field
    // of the PDU.
    auto cstr = [&](const std::string& s) { pdu.insert(pdu.end(), s.begin(), s.end()); pdu.push_back(0); };
    // The body fields follow the submit_sm order: service type, source TON/NPI and address,
    // destination TON/NPI and address, three flag bytes, two empty times, four more bytes, then
    // the length-prefixed text.
    cstr("");
    pdu.insert(pdu.end(), {5, 0});
    cstr("Bench");
    pdu.insert(pdu.end(), {0, 1});
    cstr("447700900123");
    pdu.insert(pdu.end(), {0, 0, 0});
    cstr("");
    cstr("");
    pdu.insert(pdu.end(), {0, 0, 0, 0, static_cast<uint8_t>(text.size())});
    pdu.insert(pdu.end(), text.begin(), text.end());
    // The length is patched in once the body is complete; the status stays 0, and the sequence is
    // set per send below.
    Store32(&pdu[0], static_cast<uint32_t>(pdu.size()));
    Store32(&pdu[4], 4);
    std::vector<uint8_t> in;
    uint8_t chunk[65536];
    if (bind) {
      std::vector<uint8_t> b(16);
      for (const char* field : {"bench", "pw", ""}) b.insert(b.end(), field, field + std::strlen(field) + 1);
      b.insert(b.end(), {0x34, 0, 0, 0});
      Store32(&b[0], static_cast<uint32_t>(b.size()));
      Store32(&b[4], 2);
      // This sequence cannot clash with the submissions, whose sequences run from 1 to count.
      Store32(&b[12], 0x7fffffff);
      if (::send(fd, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size())) return 0;
      // Reads until one whole response PDU has arrived; it is then discarded unchecked.
      while (in.size() < 16 || in.size() < Load32(in.data())) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return 0;
        in.insert(in.end(), chunk, chunk + n);
      }
      in.erase(in.begin(), in.begin() + Load32(in.data()));
    }
    int sent = 0, answered = 0;
    auto start = std::chrono::steady_clock::now();
    while (answered < count) {
      // At most window PDUs are unanswered at once: with window 10, the eleventh is sent only
      // after an answer arrives.
      while (sent < count && sent - answered < window) {
        Store32(&pdu[12], static_cast<uint32_t>(sent + 1));
        if (::send(fd, pdu.data(), pdu.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pdu.size())) return 0;
        ++sent;
      }
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      in.insert(in.end(), chunk, chunk + n);
      size_t pos = 0;
      // Every complete PDU read counts as one answer, whatever its command.
      while (in.size() - pos >= 16 && in.size() - pos >= Load32(&in[pos])) {
        pos += Load32(&in[pos]);
        ++answered;
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(pos));
    }
    rate = answered / Seconds(start);
  }
  ::shutdown(fd, SHUT_WR);
  return rate;
}

double RawRate(int window, int count) {
  SinkRun run;
  return RawRateOn(run.fd, run.port, window, count, false);
}

int ClientSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One submission at a time through the library's synchronous call.
double LibrarySyncRate(const CorvaleApi& api, int port, int count) {
  const int fd = ClientSocket();
  double rate = 0;
  if (api.SMPPConnect(fd, "", "127.0.0.1", port) == 0 &&
      api.SMPPBind(fd, nullptr, "Bench", 0x34, SMPP_BIND_TRANSMITTER, "bench", "pw", "") == 0) {
    char id[SMPP_MESSAGE_ID_SIZE];
    int failed = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      failed += api.SMPPSubmitMessage(fd, nullptr, "Bench", 0x34, "Bench", "447700900123", 0, 0, "",
                                      "Benchmark message text of a typical length", 0, 0, id, sizeof id, "", "") != 0;
    }
    rate = count / Seconds(start);
    if (failed) std::printf("  (%d submissions failed)\n", failed);
    api.SMPPUnbind(fd, nullptr, "Bench", 0x34);
  }
  ::close(fd);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments: the message count per run (default 20000) and the directory holding
  // libCorvale.so (default the current one).
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::string bin = argc > 2 ? argv[2] : ".";
  char pattern[] = "/tmp/smpp_window_bench_XXXXXX";
  // A fresh temporary directory serves as the library's data directory and is removed at the end
  // of both modes.
  std::string data = std::string(::mkdtemp(pattern)) + "/";
  ::setenv("TARSK_DATA", data.c_str(), 1);
  ::setenv("TARSK_PROGRAM_DIR", bin.c_str(), 1);
  // The section name matches the "Bench" name passed to every library call.
  std::ofstream(data + "TARSK.INI") << "[Bench]\nCommandTimeout=30\n";
  void* handle = ::dlopen((bin + "/libCorvale.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  CorvaleApi api{};
// Expanded once per exported function, this fills the matching table field from dlsym, leaving it
// null if the symbol is absent.
#define BENCH_BIND(name, required) api.name = reinterpret_cast<name##Fn*>(::dlsym(handle, #name));
  CORVALE_EXPORTS(BENCH_BIND)
#undef BENCH_BIND
  if (argc > 3) {
    const int port = std::atoi(argv[3]);
    std::printf("one submit_sm at a time to the sink on port %d, %d messages per run\n", port, count);
    std::printf("%18s %22s\n", "library submit/s", "raw client floor/s");
    // Three runs on the outside sink, each measuring the library and then a raw client bound as a
    // transmitter, one PDU at a time.
    for (int run = 0; run < 3; ++run) {
      double library = LibrarySyncRate(api, port, count);
      const int fd = ClientSocket();
      double raw = RawRateOn(fd, port, 1, count, true);
      ::close(fd);
      std::printf("%18.0f %22.0f\n", library, raw);
      std::fflush(stdout);
    }
    std::filesystem::remove_all(data);
    return 0;
  }
  std::printf("windowed submit_sm over loopback, %d messages per run\n", count);
  std::printf("%8s %18s %22s\n", "window", "library submit/s", "raw client floor/s");
  // Each window size gets a fresh in-process sink for the library and another for the raw client.
  for (int window : {1, 10, 100}) {
    double library = LibraryRate(api, window, count);
    double raw = RawRate(window, count);
    std::printf("%8d %18.0f %22.0f\n", window, library, raw);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(data);
  return 0;
}
