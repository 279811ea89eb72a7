// The gateway's side of the MMS compiler: client header text without part
// lines, Wextome started with or without [TARSK] WEXTOMEParameters, a
// compiler that never ends killed with its process group at the wait's end,
// and its output taken whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../shared/queue_test_util.h"
#include "gateway/wap/mms_compile.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

struct ResetWextome {
  ~ResetWextome() { SetWextomeForTests("", 0); }
};

TEST(MMSCompile, ClientHeaderTextLosesItsPartLines) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Subject: a\r\nX-QivMMS-Content-Location: /etc/passwd;text/plain\r\nTo: b\r\n", "Subject: a\r\nTo: b\r\n"},
      {"x-qivmms-content-header: X-A: b\n  X-QivMMS-Content-ID: c\nFrom: d", "From: d"},
      {"Subject: X-QivMMS-Content-Location: stays a subject\r\n", "Subject: X-QivMMS-Content-Location: stays a subject\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutPartLines(c.in), c.out) << c.in;
}

TEST(MMSCompile, WextomeRunsWithItsParametersAndItsOutputIsTaken) {
  QueueDataFolder data;
  data.Ini("TARSK", "WEXTOMEParameters", "-a \"b c\"");
  test_support::TempFolder folder("mms-compile");
  const std::string header = folder.path() + "with blank.hdr";
  std::ofstream(header) << "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: t\r\n";
  ResetWextome reset;
  // The program itself, from the program folder.
  ASSERT_TRUE(RunWextome(header, true));
  EXPECT_EQ(TakeWextomeOutput(header, 2048), (std::vector<uint8_t>{0x8C, 0x82, 0x98, 't', 0, 0x8D, 0x90}));
  EXPECT_FALSE(fs::exists(WextomeOutputPath(header)));
  EXPECT_EQ(TakeWextomeOutput(header, 2048), std::nullopt);

  // Its arguments: the parameters as words, then the path as one word.
  const std::string stub = folder.path() + "stub";
  WriteScript(stub, "for a in \"$@\"; do echo \"[$a]\"; done > \"" + folder.path() + "args\"\n");
  SetWextomeForTests(stub, 0);
  ASSERT_TRUE(RunWextome(header, true));
  EXPECT_EQ(ReadAll(folder.path() + "args"), "[-a]\n[b c]\n[" + header + "]\n");
  ASSERT_TRUE(RunWextome(header, false));
  EXPECT_EQ(ReadAll(folder.path() + "args"), "[" + header + "]\n");
  SetWextomeForTests(folder.path() + "missing", 0);
  EXPECT_FALSE(RunWextome(header, true));
}

TEST(MMSCompile, ACompilerThatNeverEndsIsKilledWithItsGroup) {
  QueueDataFolder data;
  test_support::TempFolder folder("mms-compile-hang");
  const std::string header = folder.path() + "h.hdr";
  std::ofstream(header) << "Subject: x\r\n";
  // It starts a helper in its group and waits for ever.
  const std::string stub = folder.path() + "hang";
  WriteScript(stub, "sleep 1000 &\necho $! > \"" + folder.path() + "child\"\nsleep 1000\n");
  ResetWextome reset;
  SetWextomeForTests(stub, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunWextome(header, false));  // started: the caller keeps its own PDU when no output came
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(TakeWextomeOutput(header, 2048), std::nullopt);
  const pid_t child = std::stoi(ReadAll(folder.path() + "child"));
  // The helper is gone (or an unreaped zombie of whoever adopted it): nothing runs on.
  bool running = true;
  for (int i = 0; i < 100 && running; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    running = static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(running);
}

TEST(MMSCompile, AnOutputLongerThanTheLimitIsNoOutput) {
  test_support::TempFolder folder("mms-compile-long");
  const std::string header = folder.path() + "h.hdr";
  std::ofstream(WextomeOutputPath(header)) << std::string(2049, 'x');
  EXPECT_EQ(TakeWextomeOutput(header, 2048), std::nullopt);
  EXPECT_FALSE(fs::exists(WextomeOutputPath(header)));
  std::ofstream(WextomeOutputPath(header)) << std::string(2048, 'x');
  EXPECT_EQ(TakeWextomeOutput(header, 2048)->size(), 2048u);
}

}  // namespace
