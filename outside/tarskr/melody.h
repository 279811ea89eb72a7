// The tone as Tarskr holds it between reading and writing: a monophonic line
// of notes and rests with the tempo, style and name. Every reader fills one,
// every writer takes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarskr {

// Durations as the three text formats count them: 0 whole note ... 5 a 32nd.
inline constexpr int kShortestDuration = 5;

enum class Dots : uint8_t { None = 0, Dotted = 1, DoubleDotted = 2, Triplet = 3 };

struct Note {
  // MIDI key number (A above middle C, 440 Hz, is 69); nothing for a rest.
  std::optional<int> key;
  int duration = 2;
  Dots dots = Dots::None;
};

struct Melody {
  std::string name;
  int beatsPerMinute = 120;  // quarter notes a minute
  int style = 0;             // 0 natural, 1 continuous, 2 staccato
  std::vector<Note> notes;
};

// The length of a note in MIDI ticks (whole numbers for every duration when
// ticksPerQuarter is a multiple of 24).
int NoteTicks(int duration, Dots dots, int ticksPerQuarter);
// The nearest duration and dots for a length in ticks.
void NearestDuration(int ticks, int ticksPerQuarter, int& duration, Dots& dots);

// The semitone above C of a note letter ("c" to "b", either case); -1 for another.
int NoteSemitone(char letter);

// Readers: nothing when the text is no tone of that format.
std::optional<Melody> ReadRTTTL(std::string_view text);
std::optional<Melody> ReadIMelody(std::string_view text);
std::optional<Melody> ReadMIDI(std::string_view octets);

// Writers.
std::string WriteIMelody(const Melody& melody);
std::string WriteMIDI(const Melody& melody);
// The Smart Messaging ringing tone as upper-case hexadecimal text.
std::string WriteNokiaHex(const Melody& melody);

}  // namespace tarskr
