// AMR audio to WAV and back through the AMR converter ("AudioBin/converter"
// in the program folder; SoX first when "AudioBin/sox" is there too). Used
// by the delivery to e-mail and the centre's content adaptation.
#pragma once

#include <string>

// True when the output exists (and holds something) after the conversion.
// A missing converter, one that fails or one that does not end within its
// time (300 seconds, then killed) leaves no output: false.
[[nodiscard]] bool ConvertAMRtoWAV(const std::string& inputPath, const std::string& outputPath);
[[nodiscard]] bool ConvertWAVtoAMR(const std::string& inputPath, const std::string& outputPath);

// The converter's path as it is run.
std::string AudioToolPath(const std::string& tool);
// Tests: the folder that holds the tools in place of "<program folder>AudioBin/"
// (empty: back to that) and their time limit in seconds (0: the 300 of service).
void SetAudioToolsForTests(const std::string& folder, unsigned timeoutSeconds = 0);
