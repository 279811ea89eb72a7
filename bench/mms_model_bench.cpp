// Benchmark of the message model: decode and encode of a 300 KB
// m-retrieve-conf with 10 parts, beside the same message through the header
// text (the dump, then the compiler reading the header file and its part
// files) as the model's writer and reader do it now, and as the dump and the
// compiler did it before they moved onto the model (their sources of that
// commit, built into this program by bench/mms_model.sh). Prints, never fails.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/mms_octets.h"
#include "codec/mms_message.h"
#include "gateway/wap/mms_header_text.h"
#include "outside/dorvane/dorvane.h"
#include "outside/wextome/mms_compiler.h"

// The dump and the compiler before the model (bench/mms_model.sh renames them).
void ThenWriteMMSHeaderText(std::span<const uint8_t> block, std::string& out);
namespace wextome_then {
std::vector<uint8_t> CompileMMS(const wextome::HeaderFile& file, const std::string& folder, std::string* warnings);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An m-retrieve-conf of 10 parts of 30,000 octets (text, image, SMIL in turn), named as
// the header file names them.
Bytes Message(std::vector<std::string>& names) {
  Bytes b = {0x8C, 0x84, 0x98};
  AppendText(b, "bench-1");
  Append(b, {0x8D, 0x92, 0x8B});
  AppendText(b, "id-1");
  Append(b, {0x85, 0x04, 0x5A, 0x00, 0x00, 0x00, 0x89, 0x0A, 0x80});
  AppendText(b, "+4512345");
  b.push_back(0x97);
  AppendText(b, "+4599/TYPE=PLMN");
  b.push_back(0x96);
  AppendText(b, "Benchmark message");
  Append(b, {0x84, 0xA3, 0x0A});
  for (int i = 0; i < 10; ++i) {
    const char* kinds[] = {"text/plain", "image/jpeg", "application/smil"};
    const char* extensions[] = {".txt", ".jpg", ".smil"};
    names.push_back("part" + std::to_string(i) + extensions[i % 3]);
    Bytes type;
    AppendText(type, kinds[i % 3]);
    Bytes headers = {static_cast<uint8_t>(type.size() + 1 + names.back().size() + 1)};
    Append(headers, type);
    headers.push_back(0x85);
    AppendText(headers, names.back());
    headers.push_back(0x8E);
    AppendText(headers, names.back());
    Append(b, Uintvar(headers.size()));
    Append(b, Uintvar(30000));
    Append(b, headers);
    b.insert(b.end(), 30000, static_cast<uint8_t>('a' + i));
  }
  return b;
}

template <class Work>
void Time(const char* label, int rounds, size_t octets, Work work) {
  work();  // warm
  const auto start = Clock::now();
  size_t sink = 0;
  for (int i = 0; i < rounds; ++i) sink += work();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-58s %8.1f us/message %8.0f MB/s  (%zu)\n", label, seconds / rounds * 1e6,
              static_cast<double>(octets) * rounds / seconds / 1e6, sink % 10);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // Freed memory stays with the allocator for every row alike: otherwise each
  // round's fresh pages (page faults, costly on a virtual machine) outweigh
  // the work measured.
  if (std::getenv("MMS_BENCH_FRESH_PAGES") == nullptr) {
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
    (void)mallopt(M_MMAP_THRESHOLD, 256 << 20);
  }
  const std::string folder = argc > 2 ? argv[2] : "./";
  std::vector<std::string> names;
  const Bytes pdu = Message(names);
  std::printf("m-retrieve-conf of %zu octets, 10 parts, %d rounds\n", pdu.size(), rounds);

  // The header file and the part files the compiler reads (the page cache holds them).
  std::string lines;
  ThenWriteMMSHeaderText(pdu, lines);
  fs::create_directories(folder + "parts");
  const mms::Decoded decoded = mms::Decode(pdu);
  for (size_t i = 0; i < names.size(); ++i) {
    std::ofstream(folder + "parts/" + names[i], std::ios::binary)
        .write(reinterpret_cast<const char*>(decoded.message.parts[i].data.data()),
               static_cast<std::streamsize>(decoded.message.parts[i].data.size()));
    lines += "X-QivMMS-Content-Location: parts\\" + names[i] + "\r\n";
  }
  const wextome::HeaderFile file = wextome::ParseHeaderFile(lines);

  Time("model: decode", rounds, pdu.size(), [&] { return mms::Decode(pdu).message.parts.size(); });
  Time("model: encode", rounds, pdu.size(), [&] { return mms::Encode(decoded.message).size(); });
  Time("model: decode and encode", rounds, pdu.size(), [&] { return mms::Encode(mms::Decode(pdu).message).size(); });
  Time("before the model: dump", rounds, pdu.size(), [&] {
    std::string out;
    ThenWriteMMSHeaderText(pdu, out);
    return out.size();
  });
  Time("before the model: compile (header file, 10 part files)", rounds, pdu.size(),
       [&] { return wextome_then::CompileMMS(file, folder, nullptr).size(); });
  Time("before the model: dump and compile", rounds, pdu.size(), [&] {
    std::string out;
    ThenWriteMMSHeaderText(pdu, out);
    return out.size() + wextome_then::CompileMMS(file, folder, nullptr).size();
  });
  Time("now: dump (the model's writer)", rounds, pdu.size(), [&] { return MMSHeaderText(pdu).size(); });
  Time("now: compile (the model's reader and encoder)", rounds, pdu.size(),
       [&] { return wextome::CompileMMS(file, folder, nullptr).size(); });
  Time("memcpy of the message (the floor)", rounds, pdu.size(), [&] {
    Bytes copy(pdu);
    return copy.size();
  });
  return 0;
}
