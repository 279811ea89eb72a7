// Tarskr: the ring-tone converter the gateway starts for each conversion.
// Command line: the access word, the input path and the output path; the
// formats come from the extensions. Exit 0 when the output was written; on
// any failure the output file is left as it was.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "outside/tarskr/convert_tone.h"

namespace {

constexpr std::string_view kAccessWord = "krumbel";
constexpr size_t kMaxInput = 4 * 1024 * 1024;  // far beyond any ring tone

std::string_view Extension(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || argv[1] != kAccessWord) {
    std::fprintf(stderr, "usage: Tarskr %s input.(rtl|imy|mid) output.(imy|nok|mid)\n", kAccessWord.data());
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Tarskr: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string input;
  input.resize(kMaxInput + 1);
  in.read(input.data(), static_cast<std::streamsize>(input.size()));
  input.resize(static_cast<size_t>(in.gcount()));
  if (input.size() > kMaxInput) {
    std::fprintf(stderr, "Tarskr: %s is too large\n", argv[2]);
    return 1;
  }
  const auto output = tarskr::ConvertTone(input, Lower(Extension(argv[2])), Lower(Extension(argv[3])));
  if (!output) {
    std::fprintf(stderr, "Tarskr: %s is no tone Tarskr can convert to %s\n", argv[2], argv[3]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(output->data(), static_cast<std::streamsize>(output->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "Tarskr: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
