// Every tool is run by argument vector through RunProgram, in a process
// group of its own that the time limit kills whole; the working names are
// the caller's, unique per conversion.
#include "centre/core/audio_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_names.h"

namespace {

constexpr unsigned kToolSeconds = 300;

std::mutex g_testLock;  // guards the two test settings
std::string g_testFolder;
unsigned g_testSeconds = 0;

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool HasContent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool Run(const char* tag, std::vector<std::string> argv) {
  std::string line;
  for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
  WriteDebugLogF(tag, "%s", line.c_str());
  RunOptions options;
  options.captureOutput = false;
  {
    std::lock_guard hold(g_testLock);
    options.timeoutSeconds = g_testSeconds ? g_testSeconds : kToolSeconds;
  }
  const RunResult result = RunProgram(argv, options);
  if (result.timedOut) WriteDebugLogF(tag, "%s did not end within %u seconds", argv[0].c_str(), options.timeoutSeconds);
  return result.finished && result.exitCode == 0;
}

}  // namespace

std::string AudioToolPath(const std::string& tool) {
  std::string folder;
  {
    std::lock_guard hold(g_testLock);
    folder = g_testFolder;
  }
  if (folder.empty()) folder = GetRealProgramDirectory() + "AudioBin/";
  return folder + tool;
}

void SetAudioToolsForTests(const std::string& folder, unsigned timeoutSeconds) {
  std::lock_guard hold(g_testLock);
  g_testFolder = folder;
  g_testSeconds = timeoutSeconds;
}

bool ConvertAMRtoWAV(const std::string& inputPath, const std::string& outputPath) {
  const std::string converter = AudioToolPath("converter");
  if (!IsFile(converter)) return false;
  const bool ok = Run("ConvertAMRtoWAV", {converter, "amr2wav", inputPath, outputPath}) && HasContent(outputPath);
  if (!ok) ::unlink(outputPath.c_str());  // the converter writes in place: nothing half made stays
  return ok;
}

bool ConvertWAVtoAMR(const std::string& inputPath, const std::string& outputPath) {
  const std::string sox = AudioToolPath("sox");
  const std::string converter = AudioToolPath("converter");
  std::string source = inputPath;
  std::string soxResult;
  if (IsFile(sox)) {
    PendingFile reserved = CreateUniqueFile(GetPrivateDataDirectory() + "TEMP/", "wav");
    if (reserved && reserved.Publish()) {
      soxResult = reserved.path();
      // The types named, never guessed from a name.
      (void)Run("ConvertWAVtoAMR", {sox, "-t", "wav", inputPath, "-t", "wav", "-e", "signed-integer", "-b", "16",
                                    "-r", "8000", soxResult});  // a failure leaves the input to the converter
      if (HasContent(soxResult)) source = soxResult;
    }
  }
  bool ok = false;
  if (IsFile(converter)) ok = Run("ConvertWAVtoAMR", {converter, "wav2amr", source, outputPath, "MR102"});
  if (!soxResult.empty()) ::unlink(soxResult.c_str());
  return ok && HasContent(outputPath);
}
