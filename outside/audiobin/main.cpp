// The AMR converter the centre runs as "AudioBin/converter" in the program
// folder: "amr2wav <in> <out>" (16-bit mono WAV at 8,000 Hz) and
// "wav2amr <in> <out> <mode>" (AMR-NB, MR102 by default), through Debian's
// SoX. Both formats are named to SoX, never taken from a file's name; a
// WAV is written by SoX itself, an AMR appears whole under its name or not at all.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kSox = "/usr/bin/sox";
// SoX's AMR-NB compression levels are the codec's modes in order.
constexpr std::string_view kModes[] = {"MR475", "MR515", "MR59", "MR67", "MR74", "MR795", "MR102", "MR122"};

// Runs SoX in this process group, so that whoever ends the converter at its
// time limit ends the conversion with it.
int RunSox(std::vector<std::string> args) {
  args.insert(args.begin(), kSox);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, kSox, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Replaces this process by SoX; 2 when it cannot be started.
int ExecSox(std::vector<std::string> args) {
  args.insert(args.begin(), kSox);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(kSox, argv.data());
  std::fprintf(stderr, "converter: %s cannot be started (%s)\n", kSox, std::strerror(errno));
  return 2;
}

// True when the file is AMR-NB storage format as it should be: the magic,
// then whole frames of known types. SoX's reader loops for ever on some
// broken frames, and a sender's file must not hold a conversion for minutes.
bool IsWellFormedAMR(const std::string& path) {
  // Octets after the frame header by frame type; -1: a type no frame may have.
  static constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // Read in large pieces: a frame header's place is carried across them.
  std::vector<unsigned char> piece(1 << 16);
  size_t skip = 6;          // octets before the next frame header
  size_t frames = 0;
  size_t seen = 0;          // octets of the file read so far
  bool ok = true;
  unsigned char magic[6];
  for (size_t n; ok && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0; seen += n) {
    for (size_t at = 0; ok && at < n;) {
      if (seen + at < 6) {
        magic[seen + at] = piece[at];
        ++at;
        if (seen + at == 6) {
          ok = std::memcmp(magic, "#!AMR\n", 6) == 0;
          skip = 0;
        }
        continue;
      }
      if (skip > 0) {
        const size_t step = std::min(skip, n - at);
        skip -= step;
        at += step;
        continue;
      }
      const unsigned char header = piece[at++];
      const int bytes = kFrameBytes[(header >> 3) & 15];
      ok = (header & 0x83) == 0 && bytes >= 0;
      skip = static_cast<size_t>(bytes < 0 ? 0 : bytes);
      ++frames;
    }
  }
  std::fclose(f);
  return ok && seen >= 6 && skip == 0 && frames > 0;
}

int Usage() {
  std::fputs("usage: converter amr2wav <in> <out> | wav2amr <in> <out> [MR475..MR122]\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string_view command = argv[1];
  const std::string input = argv[2];
  const std::string output = argv[3];
  // Written beside the output, renamed into place once SoX succeeded.
  const std::string draft = output + ".converting-" + std::to_string(::getpid());
  std::vector<std::string> args;
  if (command == "amr2wav") {
    if (!IsWellFormedAMR(input)) {
      std::fprintf(stderr, "converter: %s is no AMR-NB file\n", input.c_str());
      return 2;
    }
    // The converter becomes SoX, writing the caller's file: one process start
    // less for every mail with audio. The caller (ConvertAMRtoWAV) deletes
    // what a failed or killed conversion left.
    return ExecSox({"-q", "-t", "amr-nb", input, "-t", "wav", "-e", "signed-integer", "-b", "16", "-c", "1", "-r",
                    "8000", output});
  } else if (command == "wav2amr") {
    int level = 6;  // MR102
    if (argc > 4) {
      level = -1;
      for (int i = 0; i < 8; ++i)
        if (kModes[i] == argv[4]) level = i;
      if (level < 0) return Usage();
    }
    args = {"-q", "-t", "wav", input, "-t", "amr-nb", "-C", std::to_string(level), "-c", "1", "-r", "8000", draft};
  } else {
    return Usage();
  }
  const int status = RunSox(args);
  if (status != 0 || ::rename(draft.c_str(), output.c_str()) != 0) {
    ::unlink(draft.c_str());
    std::fprintf(stderr, "converter: %s of %s failed\n", argv[1], input.c_str());
    return 2;
  }
  return 0;
}
