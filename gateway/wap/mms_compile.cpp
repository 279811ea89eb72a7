// Running the MMS compiler (see mms_compile.h).
#include "gateway/wap/mms_compile.h"

#include <unistd.h>

#include <cerrno>

#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "Wextome";
constexpr unsigned kWaitSeconds = 300;
constexpr size_t kMaxProgramOutput = 64 * 1024;  // its warnings, for the trace

std::mutex g_testLock;
std::string g_testProgram;
unsigned g_testWait = 0;

}  // namespace

// Walks the text one line at a time, each line keeping its own line ending, so the result is the
// input with the dropped lines removed byte for byte. A last line without a line feed is taken
// whole. The prefix is matched case-insensitively after leading blanks and tabs: "  x-qivmms-part:
// a\nSubject: b" gives "Subject: b".
std::string WithoutPartLines(std::string_view clientHeaders) {
  std::string out;
  while (!clientHeaders.empty()) {
    const size_t lf = clientHeaders.find('\n');
    const std::string_view line =
        clientHeaders.substr(0, lf == std::string_view::npos ? clientHeaders.size() : lf + 1);
    clientHeaders.remove_prefix(line.size());
    const size_t start = line.find_first_not_of(" \t");
    // A line holding only blanks or tabs has no start and is kept.
    if (start != std::string_view::npos && TextStartsWithNoCase(line.substr(start), "X-QivMMS-")) continue;
    out += line;
  }
  return out;
}

bool RunWextome(const std::string& headerPath, bool withParameters) {
  std::string program;
  unsigned wait = kWaitSeconds;
  {
    // The test settings are copied under the lock, so the lock is not held while the program runs,
    // which can take up to the full wait.
    std::lock_guard lock(g_testLock);
    program = g_testProgram;
    if (g_testWait != 0) wait = g_testWait;
  }
  // An empty test program means the real Wextome, taken from the gateway's own program directory.
  if (program.empty()) program = GetRealProgramDirectory() + "Wextome";
  std::vector<std::string> argv = {program};
  if (withParameters)
    for (std::string& word : SplitCommandLine(tarsk::WEXTOMEParameters())) argv.push_back(std::move(word));
  argv.push_back(headerPath);  // an argument vector: a blank in the path needs no quotes
  RunOptions options;
  options.timeoutSeconds = wait;
  options.captureStderr = true;
  options.maxOutput = kMaxProgramOutput;
  // Standard error is captured, up to 64 KiB, and the process ends at the timeout.
  const RunResult result = RunProgram(argv, options);
  if (!result.started) {
    WriteDebugLogF(kTag, "Unable to start %s", program.c_str());
    return false;
  }
  // A timeout is only traced: the program did start, so the result is still true, and the caller
  // looks for whatever output exists.
  if (result.timedOut) WriteDebugLogF(kTag, "%s did not end within %u seconds", program.c_str(), wait);
  if (!result.output.empty()) WriteDebugLog(kTag, result.output.c_str());
  return true;
}

std::string WextomeOutputPath(const std::string& headerPath) { return WithExtension(headerPath, ".MMS"); }

// The output file is deleted whether or not it could be read, so a later run on the same header
// path cannot pick it up.
std::optional<std::vector<uint8_t>> TakeWextomeOutput(const std::string& headerPath, size_t maxSize) {
  const std::string path = WextomeOutputPath(headerPath);
  std::string data;
  const bool read = ReadRegularFile(path, data, maxSize);
  // errno is saved before unlink, which may change it, so EFBIG from the read can still be
  // recognised.
  const int error = errno;
  (void)::unlink(path.c_str());  // a working file: nobody else takes it
  if (!read) {
    // Cut at the limit it would be a broken PDU: the caller keeps what it has instead.
    if (error == EFBIG) WriteDebugLogF(kTag, "%s is larger than %zu bytes", path.c_str(), maxSize);
    return std::nullopt;
  }
  // An empty output file counts as no output.
  if (data.empty()) return std::nullopt;
  return std::vector<uint8_t>(data.begin(), data.end());
}

void SetWextomeForTests(const std::string& program, unsigned waitSeconds) {
  std::lock_guard lock(g_testLock);
  g_testProgram = program;
  g_testWait = waitSeconds;
}
