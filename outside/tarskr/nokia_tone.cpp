// The Smart Messaging ringing tone: one "ringing tone programming" command
// with a basic song of one pattern, written bit by bit. The title is cut at
// 15 characters and the pattern at 255 instructions, the format's limits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "outside/tarskr/melody.h"

namespace tarskr {
namespace {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) octets_.push_back(0);
      if (value >> i & 1) octets_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  void Align() {
    while (used_ % 8) Put(0, 1);
  }
  const std::vector<uint8_t>& octets() const { return octets_; }

 private:
  std::vector<uint8_t> octets_;
  size_t used_ = 0;
};

// The tempo steps of the format, beats a minute.
constexpr int kTempos[32] = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,  90,  100, 112, 125, 140,
                             160, 180, 200, 225, 250, 285, 320, 355, 400, 450, 500, 565, 635, 715, 800, 900};
constexpr size_t kMaxTitle = 15;
constexpr size_t kMaxInstructions = 255;

int TempoIndex(int bpm) {
  int best = 0;
  for (int i = 1; i < 32; ++i)
    if (std::abs(kTempos[i] - bpm) < std::abs(kTempos[best] - bpm)) best = i;
  return best;
}

// Scale 0 is the octave of the RTTTL "a4" (key 57) and scale 3 that of "a7".
int ScaleOf(int key) {
  const int scale = key / 12 - 4;
  return scale < 0 ? 0 : scale > 3 ? 3 : scale;
}

}  // namespace

std::string WriteNokiaHex(const Melody& melody) {
  struct Instruction {
    uint32_t id, value;
    int bits;
  };
  std::vector<Instruction> program;
  int scale = -1;
  program.push_back({3, static_cast<uint32_t>(melody.style & 3), 2});
  program.push_back({4, static_cast<uint32_t>(TempoIndex(melody.beatsPerMinute)), 5});
  for (const Note& note : melody.notes) {
    uint32_t value = 0;  // a pause
    if (note.key) {
      const int s = ScaleOf(*note.key);
      if (s != scale) {
        if (program.size() + 2 > kMaxInstructions) break;
        program.push_back({2, static_cast<uint32_t>(s), 2});
        scale = s;
      }
      value = static_cast<uint32_t>(*note.key % 12 + 1);
    }
    if (program.size() + 1 > kMaxInstructions) break;
    program.push_back({1, value << 5 | static_cast<uint32_t>(note.duration) << 2 | static_cast<uint32_t>(note.dots), 9});
  }

  BitWriter w;
  w.Put(0x02, 8);       // commands that follow
  w.Put(0x25, 7);       // ringing tone programming
  w.Align();
  w.Put(0x1D, 7);       // sound
  w.Put(1, 3);          // basic song
  const std::string title = melody.name.substr(0, kMaxTitle);
  w.Put(static_cast<uint32_t>(title.size()), 4);
  for (char c : title) w.Put(static_cast<uint8_t>(c), 8);
  w.Put(1, 8);          // one pattern
  w.Put(0, 3);          // pattern header
  w.Put(0, 2);          // pattern A
  w.Put(0, 4);          // played once
  w.Put(static_cast<uint32_t>(program.size()), 8);
  for (const Instruction& i : program) {
    w.Put(i.id, 3);
    w.Put(i.value, i.bits);
  }
  w.Align();
  w.Put(0, 8);          // command end
  return UpperHex(w.octets());
}

}  // namespace tarskr
