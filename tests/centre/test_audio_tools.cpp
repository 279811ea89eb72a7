// The AMR converter stand-in through ConvertWAVtoAMR and ConvertAMRtoWAV:
// a WAV from Python's wave becomes AMR-NB that ffprobe reads, and comes back
// as a WAV Python's wave opens (mono, 8,000 Hz, 16 bits); broken audio, a
// missing converter and one that never ends leave no output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "centre/core/audio_tools.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

// An unset TARSK_BIN gives an empty base, so the tools folder becomes "/AudioBin/".
std::string Bin() {
  const char* bin = std::getenv("TARSK_BIN");
  return bin ? bin : "";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The string is resized to the bytes actually read, so a file shorter than n gives a shorter
// string.
std::string Head(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

// Each test points the audio tools at the converter folder. TearDown clears it so later tests do
// not inherit a folder.
class AudioTools : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioToolsForTests(Bin() + "/AudioBin/"); }
  void TearDown() override { SetAudioToolsForTests(""); }
  test_support::TempFolder folder_{"audio"};
};

TEST_F(AudioTools, RoundTripThroughTheConverter) {
  TARSK_NEED_PEERS(::peers::kPython3, ::peers::kFfprobe, ::peers::kSox);
  struct Case {
    int rate, channels;
  };
  // The 8,000 Hz mono input already matches AMR-NB, while 44,100 Hz stereo must be resampled and
  // mixed down. Both must come out as amr_nb at 8000 Hz with one channel. Python writes one second
  // of a sine, repeating each sample once per channel.
  for (const Case c : {Case{8000, 1}, Case{44100, 2}}) {
    const std::string wav = folder_ / ("in-" + std::to_string(c.rate) + ".wav");
    RunCommand("python3 -c 'import wave,math,sys\n"
               "w=wave.open(sys.argv[1],\"wb\"); w.setnchannels(" + std::to_string(c.channels) +
               "); w.setsampwidth(2); w.setframerate(" + std::to_string(c.rate) + ")\n"
               "w.writeframes(b\"\".join(int(8000*math.sin(i/9)).to_bytes(2,\"little\",signed=True)*" +
               std::to_string(c.channels) + " for i in range(" + std::to_string(c.rate) + ")))' " + wav);
    const std::string amr = folder_ / "out.amr";
    ASSERT_TRUE(ConvertWAVtoAMR(wav, amr)) << c.rate;
    // Every AMR-NB file starts with the six-byte magic "#!AMR\n".
    EXPECT_EQ(Head(amr, 6), "#!AMR\n");
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + amr),
              "amr_nb,8000,1\n");
    const std::string back = folder_ / "back.wav";
    ASSERT_TRUE(ConvertAMRtoWAV(amr, back));
    // One second at 8,000 Hz is 8,000 frames, so "> 7000" allows a little loss in the round trip.
    EXPECT_EQ(RunCommand("python3 -c 'import wave,sys; w=wave.open(sys.argv[1]); "
                         "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes() > 7000)' " + back),
              "1 8000 2 True\n");
    // The outputs are removed so the next rate cannot pass on the files from this one.
    std::remove(amr.c_str());
    std::remove(back.c_str());
  }
}

TEST_F(AudioTools, FailuresLeaveNoOutput) {
  TARSK_NEED_PEERS(::peers::kSox);
  const std::string broken = folder_ / "broken.amr";
  // A frame cut short, a frame type no frame has, a wrong magic, and text.
  const std::string frame = "\x3C" + std::string(31, '\x11');  // a 12.2 kbit/s frame
  for (const std::string& audio : {"#!AMR\n" + frame + frame.substr(0, 10), "#!AMR\n" + frame + "\x4C" + frame,
                                   "#!AMR-WB\n" + frame, std::string("#!AMR\nnot audio at all")}) {
    std::ofstream(broken, std::ios::binary | std::ios::trunc) << audio;
    // An empty output is made first, so the check proves that a failure removes an existing file
    // and does not merely skip creating one.
    std::ofstream(folder_ / "broken.wav");  // the caller's file, as the mail writer makes it
    EXPECT_FALSE(ConvertAMRtoWAV(broken, folder_ / "broken.wav")) << audio.size();
    EXPECT_FALSE(Exists(folder_ / "broken.wav")) << audio.size();
  }
  // After the loop, "broken.amr" holds plain text, which must not pass as a WAV.
  EXPECT_FALSE(ConvertWAVtoAMR(broken, folder_ / "broken-out.amr"));
  EXPECT_FALSE(Exists(folder_ / "broken-out.amr"));

  // No converter in the folder.
  SetAudioToolsForTests(folder_ / "none/");
  EXPECT_FALSE(ConvertAMRtoWAV(broken, folder_ / "x.wav"));
  EXPECT_FALSE(Exists(folder_ / "x.wav"));
}

TEST_F(AudioTools, AConverterThatNeverEndsIsKilledAtItsLimit) {
  const std::string tools = folder_ / "slow/";
  ::mkdir(tools.c_str(), 0755);
  {
    std::ofstream script(tools + "converter");
    script << "#!/bin/sh\n: > \"$3\"\nexec sleep 600\n";
  }
  ::chmod((tools + "converter").c_str(), 0755);
  SetAudioToolsForTests(tools, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConvertAMRtoWAV(folder_ / "in.amr", folder_ / "out.wav"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
