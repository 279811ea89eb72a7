// Tarskr's readers and writers: RTTTL and iMelody read into the same notes,
// the iMelody text written for a tone (compared with the text an independent
// converter wrote for it), MIDI files read back (format 1, running status,
// overlapping notes), and the command line's contract.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "outside/tarskr/convert_tone.h"
#include "outside/tarskr/melody.h"
#include "platform/run_program.h"
#include "tests/test_support/temp_folder.h"

namespace {

using namespace tarskr;

struct Plain {
  int key;  // -1: rest
  int duration;
  Dots dots;
  bool operator==(const Plain&) const = default;
};

std::vector<Plain> Notes(const Melody& m) {
  std::vector<Plain> out;
  for (const Note& n : m.notes) out.push_back({n.key.value_or(-1), n.duration, n.dots});
  return out;
}

const char kTune[] = "Tune:d=4,o=5,b=100:8c6,8p,4.e,a4,16g#5,2f.,32b7";
const std::vector<Plain> kTuneNotes = {{72, 3, Dots::None}, {-1, 3, Dots::None}, {64, 2, Dots::Dotted},
                                       {57, 2, Dots::None}, {68, 4, Dots::None}, {65, 1, Dots::Dotted},
                                       {95, 5, Dots::None}};

TEST(Tarskr, RTTTLNotesDefaultsAndErrors) {
  const auto tune = ReadRTTTL(kTune);
  ASSERT_TRUE(tune);
  EXPECT_EQ(tune->name, "Tune");
  EXPECT_EQ(tune->beatsPerMinute, 100);
  EXPECT_EQ(Notes(*tune), kTuneNotes);
  // The format's own defaults: d=4, o=6, b=63; the dot may follow the octave.
  const auto bare = ReadRTTTL("x::c,8d6.,p");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->beatsPerMinute, 63);
  EXPECT_EQ(Notes(*bare), (std::vector<Plain>{{72, 2, Dots::None}, {74, 3, Dots::Dotted}, {-1, 2, Dots::None}}));
  for (const char* bad : {"no colon", "x:d=4", "x:d=4:8q", "x:d=4:3c", "x:d=4:c5x"}) EXPECT_FALSE(ReadRTTTL(bad)) << bad;
}

TEST(Tarskr, IMelodyAsAnIndependentConverterWritesIt) {
  // The melody line the ring-tone tool of the tests wrote for kTune (without
  // its last note, which that tool drops).
  const std::string text = WriteIMelody(*ReadRTTTL(kTune));
  EXPECT_EQ(text,
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Tune\r\nBEAT:100\r\nSTYLE:S0\r\n"
            "MELODY:*5c3r3e2.*3a2#g4f1.*6b5\r\nEND:IMELODY\r\n");
  const auto back = ReadIMelody(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(Notes(*back), kTuneNotes);
  EXPECT_EQ(back->name, "Tune");
  EXPECT_EQ(back->beatsPerMinute, 100);
  // Flats, other dots, volume and light words, a repeat played once.
  const auto other = ReadIMelody("BEGIN:IMELODY\r\nBEAT:90\r\nSTYLE:S2\r\nMELODY:&b2:ledon(c3;V+@2)vibeoff\r\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->style, 2);
  EXPECT_EQ(Notes(*other), (std::vector<Plain>{{70, 2, Dots::DoubleDotted}, {60, 3, Dots::Triplet}}));
  EXPECT_FALSE(ReadIMelody("MELODY:c9"));
  EXPECT_FALSE(ReadIMelody("BEGIN:IMELODY\r\n"));
}

std::string VarLength(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

TEST(Tarskr, MIDIWrittenAndReadBack) {
  const auto tune = ReadRTTTL(kTune);
  const std::string midi = WriteMIDI(*tune);
  ASSERT_TRUE(midi.starts_with(std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14)));
  const auto back = ReadMIDI(midi);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->beatsPerMinute, 100);
  EXPECT_EQ(Notes(*back), kTuneNotes);

  // Format 1: tempo in the first track, notes in the second with running
  // status, a note-on of velocity 0 as the end, and a note started while the
  // first still sounds (which ends it). 480 ticks a quarter.
  std::string conductor = VarLength(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6) + VarLength(0) + "\xFF\x2F" + '\0';
  std::string notes = VarLength(0) + "\x90\x3C\x40" + VarLength(480) + std::string("\x3C\x00", 2) +  // c quarter
                      VarLength(240) + "\x3E\x40" +                                                 // rest 8th, d
                      VarLength(240) + "\x40\x40" +                                                 // e cuts d
                      VarLength(960) + "\x80\x40\x00" + VarLength(0) + "\xFF\x2F" + '\0';
  auto chunk = [](const char* id, const std::string& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    return std::string(id) + static_cast<char>(n >> 24) + static_cast<char>(n >> 16 & 0xFF) +
           static_cast<char>(n >> 8 & 0xFF) + static_cast<char>(n & 0xFF) + body;
  };
  const std::string file = std::string("MThd\0\0\0\x06\0\x01\0\x02\x01\xE0", 14) + chunk("MTrk", conductor) +
                           chunk("MTrk", notes);
  const auto read = ReadMIDI(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->beatsPerMinute, 120);
  EXPECT_EQ(Notes(*read), (std::vector<Plain>{{60, 2, Dots::None},
                                              {-1, 3, Dots::None},
                                              {62, 3, Dots::None},
                                              {64, 1, Dots::None}}));
  EXPECT_FALSE(ReadMIDI("MThd\0\0\0\x06\0\x02"));
  EXPECT_FALSE(ReadMIDI(std::string("MThd\0\0\0\x06\0\x02\0\x01\0\x60", 14)));  // format 2
}

TEST(Tarskr, CommandLineWritesTheOutputFile) {
  const char* bin = std::getenv("TARSK_BIN");
  ASSERT_NE(bin, nullptr);
  const std::string tarskr = std::string(bin) + "/Tarskr";
  test_support::TempFolder folder("tarskr");
  const std::string in = folder.path() + "tone.rtl", out = folder.path() + "tone.nok";
  std::ofstream(in) << kTune;
  std::ofstream(out).close();

  RunResult result = RunProgram({tarskr, "krumbel", in, out});
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  std::ifstream written(out);
  std::string hex((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hex, ConvertTone(kTune, "rtl", "nok").value());
  EXPECT_TRUE(hex.starts_with("024A3A")) << hex;

  // A wrong access word or an input that is no tone leaves the output as it was.
  std::ofstream(out, std::ios::trunc).close();
  EXPECT_NE(RunProgram({tarskr, "other", in, out}).exitCode, 0);
  std::ofstream(in, std::ios::trunc) << "not a tone";
  EXPECT_NE(RunProgram({tarskr, "krumbel", in, out}).exitCode, 0);
  std::ifstream left(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>()), "");
}

}  // namespace
