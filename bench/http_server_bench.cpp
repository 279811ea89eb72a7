// The HTTP server frame on its listener runner, for bench/http_server.sh:
// "/" answers a fixed 200 of the given size; "/before" and "/after" answer
// the same page of ten escaped fields from the template
// <program folder>/HTML/BENCH.HTM, "/before" filled as the pages were before
// the template engine (the file opened and read at each request, each line
// searched and filled field by field), "/after" by the engine (parsed once,
// kept, filled in one pass). Prints its port, serves until SIGTERM, then
// prints the thread cap and the connection threads alive at the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "platform/descriptor_limit.h"
#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/http/http_server.h"
#include "shared/http/listener_runner.h"
#include "shared/text/file_util.h"
#include "shared/text/page_templates.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

std::string g_body;

constexpr const char* kFields[] = {"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};
constexpr const char* kValues[] = {
    "Smith & \"Sons\" <Ltd>", "a<b>c", "Tom & Jerry", "\"quoted\"", "x > y", "plain value",
    "R&D <dept>",             "50% & more", "<none>",  "last & \"one\"",
};

void Fixed(const HttpServerRequest&, HttpAnswer& answer) {
  answer.contentType = "text/html";
  answer.body = g_body;
}

// As the fillers did it: the file read at each request, each line searched
// for each field and filled, escaped, then sent with its CR LF.
void Before(const HttpServerRequest&, HttpAnswer& answer) {
  std::string text;
  UniqueFd fd = OpenProgramFile("HTML/BENCH.HTM");
  if (!fd || !ReadRestOfFile(fd.get(), text, 1 << 20)) {
    answer.status = HttpStatus::kNotFound;
    return;
  }
  std::string_view rest = text;
  std::string line;
  while (TakeTextLine(rest, line, 4096)) {
    for (size_t i = 0; i < std::size(kFields); ++i) {
      const std::string pattern = std::string("@@") + kFields[i] + "@@";
      if (FindStringNoCase(line, pattern) != std::string::npos) ReplaceAllXMLEscaped(line, pattern, kValues[i]);
    }
    answer.body.append(line).append("\r\n");
  }
  answer.contentType = "text/html";
}

// The engine: the template kept once parsed, the fields filled in one pass.
void After(const HttpServerRequest&, HttpAnswer& answer) {
  page::Source source;
  source.folders = {GetRealProgramDirectory()};
  source.subfolder = "HTML/";
  const auto found = page::LoadTemplate(source, "BENCH.HTM");
  if (!found) {
    answer.status = HttpStatus::kNotFound;
    return;
  }
  page::Fill fill;
  for (size_t i = 0; i < std::size(kFields); ++i) fill.Text(kFields[i], kValues[i]);
  answer.body = found->Render(fill);
  answer.contentType = "text/html";
}

constexpr HttpRoute kRoutes[] = {
    {"GET", "/before", false, false, &Before},
    {"GET", "/after", false, false, &After},
    {"", "", true, false, &Fixed},
};

}  // namespace

int main(int argc, char** argv) {
  g_body.assign(argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 16, 'x');
  InstallConsoleHandler();
  RaiseDescriptorLimit();
  net::Opened listening = net::Listen(*net::Address::Numeric("127.0.0.1", 0), 1024);
  if (!listening) return 1;
  std::printf("%u\n", static_cast<unsigned>(listening.peer.Port()));
  std::fflush(stdout);
  HttpServerOptions options;
  options.routes = kRoutes;
  options.requestWait = std::chrono::seconds(10);
  options.silenceSeconds = 10;
  const ListenerLimits limits{256, 256, 256};
  ListenerRunner runner("HttpServerBench", limits);
  runner.Run(
      listening.fd.get(), [&options](ListenerConnection& c) { (void)ServeHttpConnection(c, options); },
      [](UniqueFd) {});  // a connection no thread could take is closed
  std::fprintf(stderr, "thread cap %d, connection threads alive at the end %d\n", limits.threadCap,
               runner.ThreadsAlive());
  return 0;
}
