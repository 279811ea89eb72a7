// The receive callback of an inbound multimedia message (see receive_callback.h).
#include "shared/mms/receive_callback.h"

#include "platform/run_program.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

void ExecReceiveMMSCallback(const std::string& headerPath, unsigned waitSeconds) {
  std::string callback = tarsk::ReceiveMMSCallback();
  if (callback.empty()) return;
  // This takes everything after the last '/'. A path with no '/' is used whole, because npos plus
  // one wraps to zero.
  const std::string fileName = headerPath.substr(headerPath.rfind('/') + 1);
  // A URL is fetched with the name URL-encoded and its answer dropped. Any other text is run as a
  // command line with the name inserted unencoded.
  if (TextStartsWithNoCase(callback, "http://") || TextStartsWithNoCase(callback, "https://")) {
    ReplaceAllURLEncoded(callback, "@@Filename@@", fileName);
    WriteDebugLog("ExecReceiveMMSCallback", callback.c_str());
    std::string response, contentType;
    size_t headerLength = 0, bodyLength = 0;
    // The answer tells nothing: the files are the application's now.
    (void)RetrieveURL(callback, nullptr, response, contentType, headerLength, bodyLength, 0, true, nullptr, nullptr,
                      120);
    return;
  }
  ReplaceAll(callback, "@@Filename@@", fileName);
  WriteDebugLog("ExecReceiveMMSCallback", callback.c_str());
  RunOptions options;
  // With waitSeconds 0 the command is started and not waited for. Otherwise it is waited for that
  // long, and an overrun is traced below.
  options.wait = waitSeconds != 0;
  options.timeoutSeconds = waitSeconds;
  options.captureOutput = false;
  const RunResult run = RunCommandLine(callback, options);
  if (run.timedOut) WriteDebugLog("ExecReceiveMMSCallback", "The callback did not end in time and was stopped");
}
