// The image tools identify and convert, run by path with bounded resources.
#include "shared/image/image_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/run_program.h"
#include "shared/frame/trace_log.h"
#include "outside/dorvane/dorvane.h"

namespace {

// Each tool run may take this many seconds unless a test has set its own wait through
// SetImageToolsForTests.
constexpr unsigned kToolWaitSeconds = 300;
// ToolOptions serves both tools, so this caps the captured output (stdout and stderr together) of
// convert as well as identify; a size line needs far less.
constexpr size_t kIdentifyOutput = 2048;
// Bounds the sweep of leftover frame files after a conversion, so a folder full of numbered files
// cannot keep it looping.
constexpr unsigned kMaxFrameFiles = 9999;

// Guards the two test settings below, which ImageToolPath and ToolWait read from any thread.
std::mutex g_testMutex;
std::string g_testFolder;
unsigned g_testTimeout = 0;

unsigned ToolWait() {
  std::lock_guard lock(g_testMutex);
  return g_testTimeout ? g_testTimeout : kToolWaitSeconds;
}

// lstat does not follow links, so a tool that is a link counts as present even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Client images are read with bounded memory and size, so that a hostile
// header cannot make the tool take the machine.
void AddLimits(std::vector<std::string>& argv) {
  // Each pair goes out as "-limit name value", ahead of the input path so it applies to reading
  // it.
  const char* limits[][2] = {{"memory", "64MiB"}, {"map", "128MiB"}, {"disk", "256MiB"}, {"width", "16KP"},
                             {"height", "16KP"}};
  for (const auto& l : limits) {
    argv.push_back("-limit");
    argv.push_back(l[0]);
    argv.push_back(l[1]);
  }
}

// With "png" and "a.img" this gives "png:a.img"; an empty format leaves the path as it is, so the
// tool guesses.
std::string WithFormat(std::string_view format, const std::string& path) {
  return format.empty() ? path : std::string(format) + ":" + path;
}

RunOptions ToolOptions() {
  RunOptions options;
  options.timeoutSeconds = ToolWait();
  options.captureOutput = true;
  options.captureStderr = true;
  options.maxOutput = kIdentifyOutput;
  return options;
}

// Consumes every leading digit but stops adding once the value reaches 100000000, so it cannot
// overflow; "640x480" gives 640 and leaves "x480".
unsigned ReadNumber(std::string_view& s) {
  unsigned value = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    if (value < 100000000u) value = value * 10 + static_cast<unsigned>(s.front() - '0');
    s.remove_prefix(1);
  }
  return value;
}

}  // namespace

std::string ImageToolPath(std::string_view tool) {
  std::string folder;
  {
    std::lock_guard lock(g_testMutex);
    folder = g_testFolder;
  }
  if (folder.empty()) folder = GetRealProgramDirectory() + "ImageBin/";
  return folder + std::string(tool);
}

void SetImageToolsForTests(const std::string& folder, unsigned timeoutSeconds) {
  std::lock_guard lock(g_testMutex);
  g_testFolder = folder;
  g_testTimeout = timeoutSeconds;
}

ImageSize GetImageAttributes(const std::string& imagePath, std::string_view format) {
  ImageSize size;
  const std::string tool = ImageToolPath("identify");
  if (!Exists(tool)) return size;
  std::vector<std::string> argv{tool};
  AddLimits(argv);
  // -ping reads the size without decoding the pixels, and "%wx%h" prints for instance "640x480".
  for (const char* word : {"-ping", "-format", "%wx%h"}) argv.push_back(word);
  // The first frame only: an animation prints one size per frame.
  argv.push_back(WithFormat(format, imagePath) + "[0]");
  WriteDebugLogF("GetImageAttributes", "%s", imagePath.c_str());
  const RunResult result = RunProgram(argv, ToolOptions());
  WriteDebugLogF("GetImageAttributes", "%s", result.output.c_str());
  std::string_view out = result.output;
  while (!out.empty() && (out.front() == ' ' || out.front() == '\t' || out.front() == '\r' || out.front() == '\n'))
    out.remove_prefix(1);
  size.width = ReadNumber(out);
  if (!out.empty() && (out.front() == 'x' || out.front() == 'X')) out.remove_prefix(1);
  size.height = ReadNumber(out);
  // A line with no digits, or a zero side, yields 0 for both rather than half a size.
  if (size.width == 0 || size.height == 0) size = {};
  return size;
}

bool ConvertImage(const std::string& inputPath, const std::string& outputPath, bool colour, unsigned width,
                  unsigned height, std::string_view inputFormat) {
  const std::string tool = ImageToolPath("convert");
  if (!Exists(tool)) return false;
  // Only a lower-case ".otb" ending takes the first-frame and "otb:" handling.
  const bool bitmap = outputPath.size() >= 4 && outputPath.compare(outputPath.size() - 4, 4, ".otb") == 0;
  std::vector<std::string> argv{tool};
  AddLimits(argv);
  argv.push_back(WithFormat(inputFormat, inputPath) + (bitmap ? "[0]" : ""));
  if (width && height) {
    argv.push_back("-resize");
    argv.push_back(std::to_string(width) + "x" + std::to_string(height));
  }
  if (!colour) argv.push_back("-monochrome");
  argv.push_back(bitmap ? "otb:" + outputPath : outputPath);
  WriteDebugLogF("ConvertImage", "%s -> %s", inputPath.c_str(), outputPath.c_str());
  const RunResult result = RunProgram(argv, ToolOptions());
  // A run that timed out still reaches the frame cleanup, but the result is false at the end
  // whatever files exist.
  if (!result.finished) WriteDebugLogF("ConvertImage", "%s did not end within its time", tool.c_str());
  // A tool that writes one file per frame: the first becomes the output.
  if (!Exists(outputPath) && Exists(outputPath + ".0")) {
    // When the rename fails the frames are left in place and the output stays missing, so the call
    // returns false.
    if (::rename((outputPath + ".0").c_str(), outputPath.c_str()) == 0) {
      for (unsigned n = 1; n <= kMaxFrameFiles; ++n) {
        const std::string frame = outputPath + "." + std::to_string(n);
        if (!Exists(frame)) break;
        (void)::unlink(frame.c_str());  // a frame left over is only a stray file
      }
    }
  }
  return result.finished && Exists(outputPath);
}
