// Benchmark of the centre's header file and character sets: ParseMMSMessageToFile
// of five-part PDUs (30 KB and 300 KB), each durable before the next, on 1
// and 8 threads, beside a floor that publishes the same files with one flush
// by a minimal loop; ConvertCharsetToUTF8 of 10 MB texts beside one iconv(3)
// call over the same text. Built by bench/mms_to_file.sh.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/mms_octets.h"
#include "centre/core/character_sets.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/mms/mms_to_file.h"

using Clock = std::chrono::steady_clock;

namespace {

// An m-retrieve-conf of five parts of partSize octets, each named.
Bytes Message(size_t partSize) {
  Bytes b = {0x8C, 0x84, 0x98};
  AppendText(b, "bench-1");
  Append(b, {0x8D, 0x92, 0x89, 0x0A, 0x80});
  AppendText(b, "+4512345");
  b.push_back(0x96);
  AppendText(b, "Benchmark message");
  // The count 5 fits one uintvar octet.
  Append(b, {0x84, 0xA3});
  Append(b, Uintvar(5));
  for (int i = 0; i < 5; ++i) {
    // Every part has the same header octets and differs only in its name and fill letter.
    Bytes headers = {0x9E, 0x8E};
    AppendText(headers, "part" + std::to_string(i) + ".jpg");
    Append(b, Uintvar(headers.size()));
    Append(b, Uintvar(partSize));
    Append(b, headers);
    b.insert(b.end(), partSize, static_cast<uint8_t>('a' + i));
  }
  return b;
}

// The floor: the same six files, parts created new and written, the header
// file published whole, one flush waited for.
bool Floor(const std::string& path, size_t partSize) {
  // Run names every path with a four-character ".hdr" suffix, so floor-6144-1-0.hdr gets the
  // folder floor-6144-1-0; mkdir fails on an existing folder, so a rerun into the same folder
  // counts failures.
  const std::string dir = path.substr(0, path.size() - 4);
  if (::mkdir(dir.c_str(), 0775) != 0) return false;
  const std::string data(partSize, 'x');
  std::string header = "Message-type: m-retrieve-conf\r\n";
  for (int i = 0; i < 5; ++i) {
    const std::string name = "part" + std::to_string(i) + ".jpg";
    // O_EXCL makes each part a newly created file, as the parse's parts are.
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return false;
    ::close(fd);
    header += "X-QivMMS-Content-Location: x\\" + name + ";image/jpeg\r\n";
  }
  // The ticket starts at nothing-to-flush, and only the header publication sets it, so the single
  // wait covers the whole message.
  FlushTicket ticket = kNothingToFlush;
  return PublishNewFile(path, header, &ticket) && WaitForFlush(ticket);
}

bool Parse(const std::string& path, const Bytes& pdu) {
  FlushTicket ticket = kNothingToFlush;
  // Waiting on the parse's ticket makes each message durable before the job returns, matching the
  // floor.
  return ParseMMSMessageToFile(pdu, {}, path, &ticket) && WaitForFlush(ticket);
}

// Each job gets a distinct path from the shared cursor; the rate returned counts all count jobs,
// failed ones included.
template <typename Job>
double Run(const std::string& folder, const char* prefix, size_t count, int threads, Job job) {
  std::atomic<size_t> next{0}, failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t n; (n = next.fetch_add(1)) < count;)
        if (!job(folder + prefix + std::to_string(n) + ".hdr")) ++failed;
    });
  for (auto& w : workers) w.join();
  if (failed) std::printf("  (%zu failures!)\n", failed.load());
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

void Messages(const std::string& folder, size_t partSize, size_t count) {
  const Bytes pdu = Message(partSize);
  // The tag keeps names distinct across part sizes and thread counts, e.g. floor-6144-8-, and the
  // floor runs first each time.
  for (int threads : {1, 8}) {
    const std::string tag = std::to_string(partSize) + "-" + std::to_string(threads);
    const double floor = Run(folder, ("floor-" + tag + "-").c_str(), count, threads,
                             [&](const std::string& p) { return Floor(p, partSize); });
    const double ours =
        Run(folder, ("parse-" + tag + "-").c_str(), count, threads, [&](const std::string& p) { return Parse(p, pdu); });
    // With 6 KB parts the PDU is about 30 KB; a ratio below 1 means the parse is slower than the
    // floor.
    std::printf("ParseMMSMessageToFile %4zu KB PDU %d thread(s): %8.0f msgs/s, floor %8.0f msgs/s, ratio %.2f\n",
                pdu.size() / 1024, threads, ours, floor, ours / floor);
  }
}

// Opening and closing the converter are timed too; the output allows three UTF-8 octets per input
// octet plus slack.
double IconvSeconds(const std::string& text, const char* from) {
  const auto start = Clock::now();
  iconv_t cd = iconv_open("UTF-8", from);
  std::string out(text.size() * 3 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) std::printf("  (iconv failed)\n");
  iconv_close(cd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Charset(const char* name, const char* iconvName, const std::string& text) {
  // The fastest of five rounds is kept on each side to damp noise from a shared machine.
  double best = 1e9, bestIconv = 1e9;
  for (int round = 0; round < 5; ++round) {
    // Fresh copies each round, since the conversion rewrites both the charset name and the text in
    // place.
    std::string charset = name, converted = text;
    const auto start = Clock::now();
    if (!ConvertCharsetToUTF8(charset, converted, converted.size() * 3 + 1)) std::printf("  (not converted)\n");
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    bestIconv = std::min(bestIconv, IconvSeconds(text, iconvName));
  }
  const double mb = text.size() / 1e6;
  // The ratio is iconv time over ours, so above 1 means ConvertCharsetToUTF8 is faster.
  std::printf("ConvertCharsetToUTF8 %-10s %4.0f MB: %7.1f MB/s, iconv %7.1f MB/s, ratio %.2f\n", name, mb, mb / best,
              mb / bestIconv, bestIconv / best);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const std::string folder = argc > 2 ? argv[2] : "./";
  Messages(folder, 6 * 1024, count);
  // Parts ten times larger, so a third as many messages.
  Messages(folder, 60 * 1024, count / 3);
  std::string latin;
  for (size_t i = 0; latin.size() < 10'000'000; ++i) {
    const unsigned c = 0x20 + i % 0xBF;  // printable ASCII and Latin-1 letters, no C1 controls
    // Codes from 0x7F upward are shifted past the C1 range: i = 95 gives c = 0x7F, stored as 0xA0;
    // the top, 0xDE, becomes 0xFF.
    latin += static_cast<char>(c < 0x7F ? c : c + 0x21);
  }
  // The text avoids 0x80 to 0x9F, where CP1252 and ISO-8859-1 differ, so both read it alike.
  Charset("iso-8859-1", "CP1252", latin);
  std::string sjis;
  const char kana[] = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x90\xA2\x8A\x45 abc ";  // "konnichiwa sekai"
  while (sjis.size() < 10'000'000) sjis += kana;
  Charset("shift_jis", "CP932", sjis);
  return 0;
}
