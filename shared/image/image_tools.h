// The image tools identify and convert ("ImageBin/" in the program folder,
// links the build makes to the system's ImageMagick): an image's size, and
// conversion with resizing and black and white. Used by the picture
// messages of the gateway and by the centre's content adaptation.
#pragma once

#include <string>
#include <string_view>

struct ImageSize {
  unsigned width = 0;
  unsigned height = 0;
};

// Width and height of the image; both 0 when unknown. format ("png", "jpeg",
// "gif", "bmp"), when given, is the format the caller recognised: the tool
// then reads the file as that and no other.
ImageSize GetImageAttributes(const std::string& imagePath, std::string_view format = {});

// Converts input to output (the output's format from its extension), resized
// to width x height when both are non-zero, black and white unless colour.
// True when the output exists afterwards. An output of one picture per file
// (".otb") takes the first frame of an animation.
[[nodiscard]] bool ConvertImage(const std::string& inputPath, const std::string& outputPath, bool colour,
                                unsigned width, unsigned height, std::string_view inputFormat = {});

// The path of a tool ("identify", "convert") as it is run.
std::string ImageToolPath(std::string_view tool);
// Tests: the folder that holds the tools in place of "<program folder>ImageBin/"
// (empty: back to that) and the wait for them in seconds (0: the 300 of service).
void SetImageToolsForTests(const std::string& folder, unsigned timeoutSeconds = 0);
