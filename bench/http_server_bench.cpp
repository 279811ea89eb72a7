// The HTTP server frame on its listener runner with a handler that answers a
// fixed 200 of the given size, for bench/http_server.sh: prints its port,
// serves until SIGTERM, then prints the thread cap and the connection threads
// alive at the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/descriptor_limit.h"
#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/http/http_server.h"
#include "shared/http/listener_runner.h"

namespace {

std::string g_body;

void Fixed(const HttpServerRequest&, HttpAnswer& answer) {
  answer.contentType = "text/html";
  answer.body = g_body;
}

constexpr HttpRoute kRoutes[] = {{"", "", true, false, &Fixed}};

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
