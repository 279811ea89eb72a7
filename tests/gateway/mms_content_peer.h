// The retrieval tests' content server, serving one message as /mms/m, and
// the count of threads registered under a name.
#pragma once

#include <string>

#include "shared/frame/thread_registry.h"
#include "tests/test_support/mms_test_pdus.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/temp_folder.h"

namespace mms_test {

struct OneMessageServer {
  OneMessageServer(const char* use, const Bytes& message)
      : files(use),
        server({"python3", http_test::SourcePath("tests/gateway/mms_content_server.py"), files.path()}),
        port(server.ReadLine()) {
    WriteFileText(files.path() + "m", std::string(message.begin(), message.end()));
  }
  std::string Address() const { return "http://127.0.0.1:" + port; }
  std::string Url() const { return Address() + "/mms/m"; }

  test_support::TempFolder files;
  http_test::Peer server;
  std::string port;  // empty when the server did not start
};

inline int ThreadsNamed(const std::string& name) {
  int n = 0;
  for (unsigned i = 1; i <= static_cast<unsigned>(kThreadSlots); ++i) n += ThreadDescription(i) == name;
  return n;
}

}  // namespace mms_test
