// Note lengths between the text formats' durations and MIDI ticks, and note letters.
#include <cstdlib>

#include "outside/tarskr/melody.h"

namespace tarskr {

int NoteTicks(int duration, Dots dots, int ticksPerQuarter) {
  const int base = ticksPerQuarter * 4 >> duration;
  switch (dots) {
    case Dots::Dotted: return base * 3 / 2;
    case Dots::DoubleDotted: return base * 7 / 4;
    case Dots::Triplet: return base * 2 / 3;
    case Dots::None: break;
  }
  return base;
}

void NearestDuration(int ticks, int ticksPerQuarter, int& duration, Dots& dots) {
  int best = -1;
  duration = 2;
  dots = Dots::None;
  // Plain lengths first, so that a tie keeps the simpler form.
  for (Dots d : {Dots::None, Dots::Dotted, Dots::DoubleDotted, Dots::Triplet}) {
    for (int n = 0; n <= kShortestDuration; ++n) {
      const int distance = std::abs(ticks - NoteTicks(n, d, ticksPerQuarter));
      if (best < 0 || distance < best) {
        best = distance;
        duration = n;
        dots = d;
      }
    }
  }
}

int NoteSemitone(char letter) {
  switch (letter) {
    case 'c': case 'C': return 0;
    case 'd': case 'D': return 2;
    case 'e': case 'E': return 4;
    case 'f': case 'F': return 5;
    case 'g': case 'G': return 7;
    case 'a': case 'A': return 9;
    case 'b': case 'B': return 11;
    default: return -1;
  }
}

}  // namespace tarskr
