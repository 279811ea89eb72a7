// Benchmark of the centre's connection I/O and MIME transfer encodings:
// callbacks through one keep-alive pool (requests as the centre's client
// makes them, 1 or N threads) for a number of seconds, and the base64 and
// quoted-printable encoders and part decoders over one file. Built by
// bench/centre_io.sh, which times wrk and coreutils base64 beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "codec/transfer_encoding.h"
#include "shared/http/http_client.h"
#include "shared/http/keepalive_pool.h"
#include "shared/text/mime_part_file.h"

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string ReadWhole(const char* path) {
  std::string data;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

bool WriteWhole(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

// Decodes the encoded file into out with a part reader; the seconds taken.
template <class Decode>
double TimeDecode(const std::string& encoded, const std::string& out, Decode decode) {
  const int in = ::open(encoded.c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto started = Clock::now();
  (void)decode(in, to);
  const double s = Seconds(started);
  ::close(in);
  ::close(to);
  return s;
}

// Encodes data into a new file at path, as coreutils writes its output; the seconds taken.
double TimeEncode(const std::string& data, const std::string& path, bool (*encode)(std::string_view, int)) {
  const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto started = Clock::now();
  (void)encode(data, to);
  const double s = Seconds(started);
  ::close(to);
  return s;
}

int Codecs(const char* path, const std::string& scratch) {
  const std::string data = ReadWhole(path);
  const double mb = static_cast<double>(data.size()) / 1e6;
  auto started = Clock::now();
  const std::string b64 = Base64EncodeLines(data);
  const double b64Encode = Seconds(started);
  started = Clock::now();
  const std::string qp = QuotedPrintableEncodeLines(data);
  const double qpEncode = Seconds(started);
  if (!WriteWhole(scratch + "b64", b64) || !WriteWhole(scratch + "qp", qp)) return 1;
  const double b64Decode = TimeDecode(scratch + "b64", scratch + "b64.out",
                                      [](int in, int out) { return Base64DecodePartToFile(in, out, ""); });
  const double qpDecode = TimeDecode(scratch + "qp", scratch + "qp.out",
                                     [](int in, int out) { return QuotedPrintableDecodePartToFile(in, out, ""); });
  const double b64ToFile = TimeEncode(data, scratch + "b64.file", &Base64EncodeToFile);
  const double qpToFile = TimeEncode(data, scratch + "qp.file", &QuotedPrintableEncodeToFile);
  std::printf("Base64EncodeLines %.1f MB/s\nBase64EncodeToFile %.1f MB/s\nBase64DecodePartToFile %.1f MB/s\n",
              mb / b64Encode, mb / b64ToFile, mb / b64Decode);
  std::printf("QuotedPrintableEncodeLines %.1f MB/s\nQuotedPrintableEncodeToFile %.1f MB/s\n"
              "QuotedPrintableDecodePartToFile %.1f MB/s\n",
              mb / qpEncode, mb / qpToFile, mb / qpDecode);
  return 0;
}

// Callbacks as the centre makes them: the request names the callback's
// pool, which lends it a connection and takes it back.
int Callbacks(const std::string& url, int threads, double seconds) {
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  const auto started = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        HttpRequest request;
        request.url = url;
        request.silenceSeconds = 20;
        request.chunkTrailers = false;
        request.keepAlivePool = &MmsRoutingKeepAlivePool();
        request.keepAlivePoolTag = "GetMmsRoutingKeepAlive";
        std::string response, type;
        size_t header = 0, body = 0;
        (RetrieveURL(request, 0, response, type, header, body) ? done : failed)++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& w : workers) w.join();
  std::printf("callbacks %d thread(s) %.0f requests/s (%ld failed)\n", threads,
              static_cast<double>(done.load()) / Seconds(started), failed.load());
  ClearKeepAlivePools();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "codecs") return Codecs(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "callbacks") return Callbacks(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  std::fprintf(stderr, "usage: centre_io_bench codecs FILE SCRATCH/ | callbacks URL THREADS SECONDS\n");
  return 2;
}
