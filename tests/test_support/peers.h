// The independent peers the tests check our formats and protocols against
// (programs, Python and npm modules that scripts/setup.sh test installs), one
// row each with what brings it. A test needing a missing peer skips on a
// developer's machine and fails under CI, where every peer must be there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/test_support/run_command.h"

namespace peers {

enum class Kind {
  kProgram,       // a program on PATH
  kFile,          // an executable at a fixed path
  kPythonModule,  // a module of Debian's /usr/bin/python3
  kNodeModule,    // a package in TARSK_NODE_MODULES (tests/node, npm)
};

struct Peer {
  const char* name;     // as a message names it
  Kind kind;
  const char* where;    // the program, path or module
  const char* install;  // the Debian package that brings it ("npm:" for tests/node's packages)
  const char* overrideVariable = nullptr;  // names another file to use instead, when set
};

inline constexpr Peer kTshark{"tshark", Kind::kProgram, "tshark", "tshark"};
inline constexpr Peer kText2pcap{"text2pcap", Kind::kProgram, "text2pcap", "wireshark-common"};
inline constexpr Peer kWbxml2xml{"wbxml2xml", Kind::kProgram, "wbxml2xml", "libwbxml2-utils"};
inline constexpr Peer kXmllint{"xmllint", Kind::kProgram, "xmllint", "libxml2-utils"};
inline constexpr Peer kPython3{"python3", Kind::kProgram, "python3", "python3"};
inline constexpr Peer kOpenssl{"openssl", Kind::kProgram, "openssl", "openssl"};
inline constexpr Peer kNode{"node", Kind::kProgram, "node", "nodejs"};
inline constexpr Peer kBearerbox{"bearerbox", Kind::kFile, "/usr/sbin/bearerbox", "kannel"};
inline constexpr Peer kWapbox{"wapbox", Kind::kFile, "/usr/sbin/wapbox", "kannel"};
inline constexpr Peer kFakesmsc{"fakesmsc", Kind::kFile, "/usr/lib/kannel/test/fakesmsc", "kannel-extras"};
inline constexpr Peer kTestCimd2{"test_cimd2", Kind::kFile, "/usr/lib/kannel/test/test_cimd2", "kannel-extras"};
inline constexpr Peer kTestPpg{"test_ppg", Kind::kFile, "/usr/lib/kannel/test/test_ppg", "kannel-extras"};
inline constexpr Peer kTestSi{"test_si", Kind::kFile, "/usr/lib/kannel/test/test_si", "kannel-extras"};
inline constexpr Peer kNginx{"nginx", Kind::kFile, "/usr/sbin/nginx", "nginx"};
inline constexpr Peer kTinyproxy{"tinyproxy", Kind::kFile, "/usr/bin/tinyproxy", "tinyproxy"};
inline constexpr Peer kChromium{"chromium", Kind::kFile, "/usr/bin/chromium", "chromium", "TARSK_CHROMIUM"};
inline constexpr Peer kPythonGammu{"python3-gammu", Kind::kPythonModule, "gammu", "python3-gammu"};
inline constexpr Peer kFfprobe{"ffprobe", Kind::kProgram, "ffprobe", "ffmpeg"};
// What the AMR converter runs (a dependency of the service, listed for its tests).
inline constexpr Peer kSox{"sox", Kind::kFile, "/usr/bin/sox", "sox"};
inline constexpr Peer kAiosmtpd{"aiosmtpd", Kind::kPythonModule, "aiosmtpd", "python3-aiosmtpd"};
inline constexpr Peer kNodeSmpp{"node-smpp", Kind::kNodeModule, "smpp", "npm:smpp"};
inline constexpr Peer kPlaywright{"playwright-core", Kind::kNodeModule, "playwright-core", "npm:playwright-core"};

// The peers every test driving chromium needs, and those of a tshark check.
#define TARSK_BROWSER_PEERS ::peers::kChromium, ::peers::kPlaywright, ::peers::kNode
#define TARSK_TSHARK_PEERS ::peers::kTshark, ::peers::kText2pcap

// Under CI every peer is required: the environment variable CI (.ci/run sets
// CI=true, as CI runners do) with any value but "", "0" or "false".
inline bool Required() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view v(ci);
  return !v.empty() && v != "0" && v != "false";
}

inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest(path != nullptr ? path : "");
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

inline bool Present(const Peer& peer) {
  if (peer.overrideVariable != nullptr) {
    const char* other = std::getenv(peer.overrideVariable);
    if (other != nullptr && *other != '\0') return ::access(other, X_OK) == 0;
  }
  switch (peer.kind) {
    case Kind::kProgram: return OnPath(peer.where);
    case Kind::kFile: return ::access(peer.where, X_OK) == 0;
    case Kind::kPythonModule:
      return RunCommand(std::string("/usr/bin/python3 -c 'import ") + peer.where + "' 2>/dev/null && echo yes") ==
             "yes\n";
    case Kind::kNodeModule: {
      const char* modules = std::getenv("TARSK_NODE_MODULES");
      return modules != nullptr && *modules != '\0' &&
             std::filesystem::exists(std::string(modules) + "/" + peer.where + "/package.json");
    }
  }
  return false;
}

// One line per missing peer, "Missing peer: <name> (install <package>; scripts/setup.sh test)";
// empty when every one is there. make test sums these lines up after a run.
inline std::string Missing(std::initializer_list<Peer> needed) {
  std::string lines;
  for (const Peer& peer : needed) {
    if (Present(peer)) continue;
    const std::string_view install(peer.install);
    lines += std::string(lines.empty() ? "" : "\n") + "Missing peer: " + peer.name + " (install " +
             (install.starts_with("npm:") ? "the npm package " + std::string(install.substr(4)) + " in tests/node"
                                          : "the Debian package " + std::string(install)) +
             "; scripts/setup.sh test)";
  }
  return lines;
}

// For a check a test makes only when its peers are there: true when every one
// is; a missing one fails the test under CI and is noted in its output elsewhere.
inline bool Use(std::initializer_list<Peer> needed) {
  const std::string missing = Missing(needed);
  if (missing.empty()) return true;
  if (Required()) {
    ADD_FAILURE() << missing << "\n(required under CI)";
  } else {
    std::cout << missing << ": the check that needs it is passed over\n";
  }
  return false;
}

}  // namespace peers

// Skips the test (fails it under CI) unless every peer named is there. For a
// test body or a fixture's SetUp: it returns from the function it is in.
#define TARSK_NEED_PEERS(...)                                                                 \
  do {                                                                                        \
    const std::string tarsk_missing_peers = ::peers::Missing({__VA_ARGS__});                  \
    if (!tarsk_missing_peers.empty()) {                                                       \
      if (::peers::Required()) GTEST_FAIL() << tarsk_missing_peers << "\n(required under CI)"; \
      GTEST_SKIP() << tarsk_missing_peers;                                                    \
    }                                                                                         \
  } while (0)
