// Ring-tone conversion through Tarskr.
#include "gateway/web/convert_ring_tone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "gateway/web/media_submission.h"
#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/frame/trace_log.h"

namespace {

// Seconds the converter may run before it is killed. A nonzero test wait replaces it.
constexpr unsigned kConverterWaitSeconds = 300;
constexpr std::string_view kAccessWord = "krumbel";  // the converter refuses a command line without it

// Test settings can be changed from another thread. ConvertRingTone copies them under this lock
// and then uses its copies.
std::mutex g_testMutex;
std::string g_testPath;
unsigned g_testWait = 0;

// Only RTTTL, iMelody and MIDI can be sources. Any other format gives an empty extension, and the
// conversion fails before any file is made.
std::string_view InputExtension(ring_tones::ToneFormat format) {
  switch (format) {
    case ring_tones::ToneFormat::RTTTL: return "rtl";
    case ring_tones::ToneFormat::IMelody: return "imy";
    case ring_tones::ToneFormat::MIDI: return "mid";
    default: return {};
  }
}

std::string_view OutputExtension(ring_tones::ToneFormat format) {
  switch (format) {
    case ring_tones::ToneFormat::IMelody: return "imy";
    case ring_tones::ToneFormat::Nokia: return "nok";
    case ring_tones::ToneFormat::MIDI: return "mid";
    default: return {};
  }
}

// The flags ask for no creation: the file written is the empty one the work folder already made,
// cut to nothing first.
bool WriteWhole(const std::string& path, const std::string& data) {
  UniqueFd fd = OpenRegularFile(path, O_WRONLY | O_TRUNC);
  if (!fd) return false;
  return WriteAll(fd.get(), data);
}

}  // namespace

void SetRingToneConverterForTests(const std::string& path, unsigned timeoutSeconds) {
  std::lock_guard lock(g_testMutex);
  g_testPath = path;
  g_testWait = timeoutSeconds;
}

bool ConvertRingTone(std::string& data, ring_tones::ToneFormat source, ring_tones::ToneFormat target,
                     const RequestWorkFolder& folder) {
  std::string program;
  unsigned wait = kConverterWaitSeconds;
  {
    std::lock_guard lock(g_testMutex);
    program = g_testPath;
    if (g_testWait) wait = g_testWait;
  }
  // With no test program, the converter named Tarskr in the program's own folder is used.
  if (program.empty()) program = GetRealProgramDirectory() + "Tarskr";
  struct stat st{};
  // A missing converter fails here, before any work file is created.
  if (::stat(program.c_str(), &st) != 0) return false;
  const std::string_view inExtension = InputExtension(source), outExtension = OutputExtension(target);
  if (inExtension.empty() || outExtension.empty()) return false;

  // The input is made first. If the output cannot be made, the input is still removed at the end.
  const std::string input = folder.CreateUniqueFile(inExtension);
  if (input.empty()) return false;
  const std::string output = folder.CreateUniqueFile(outExtension);
  bool converted = false;
  if (!output.empty() && WriteWhole(input, data)) {
    RunOptions options;
    options.timeoutSeconds = wait;
    options.captureOutput = false;
    // The converter gets its access word first, then the input path, then the output path. Its
    // output is not captured.
    const RunResult result = RunProgram({program, std::string(kAccessWord), input, output}, options);
    // A converter killed at the end of its wait converted nothing.
    if (result.started && !result.timedOut) {
      std::string convertedData;
      // Whatever the output file holds replaces data, even when it is empty. A file that cannot be
      // read leaves data unchanged and returns false.
      if (ReadRegularFile(output, convertedData)) {
        data = std::move(convertedData);
        converted = true;
      }
    } else {
      WriteDebugLogF("ConvertRingTone", "%s %s", program.c_str(), result.started ? "did not end in time" : "could not be started");
    }
  }
  // Both work files are removed whatever the result, so only the converted bytes in data remain.
  if (!output.empty()) (void)::unlink(output.c_str());  // a left-over work file goes with the folder
  (void)::unlink(input.c_str());
  return converted;
}
