// Outside programs with captured output and a bounded wait, command-line
// splitting, the built-in MIME table and the resolver's DNS servers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/dns_servers.h"
#include "platform/run_program.h"
#include "platform_test_util.h"

namespace {

TEST(RunProgram, CapturesOutputAndExitCode) {
  RunResult r = RunProgram({"/bin/sh", "-c", "echo hello; echo oops >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "hello\n");

  RunOptions both;
  both.captureStderr = true;
  r = RunProgram({"/bin/sh", "-c", "echo a; echo b >&2"}, both);
  EXPECT_EQ(r.output.size(), 4u);
}

TEST(RunProgram, KillsAProgramThatOverstaysItsWait) {
  TempFolder dir;
  RunOptions o;
  o.timeoutSeconds = 1;
  // The helper in the background must be killed with it (same process group).
  RunResult r = RunProgram({"/bin/sh", "-c", "sleep 60 & echo started; sleep 60"}, o);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.finished);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "started\n");
}

TEST(RunProgram, AHelperWritingOnAfterTheProgramEndedDoesNotHoldTheCaller) {
  RunOptions o;
  o.timeoutSeconds = 1;
  o.maxOutput = 4;
  // The helper keeps the pipe busy forever; once we stop reading it dies of
  // the broken pipe (the child starts with SIGPIPE at its default).
  RunResult r = RunProgram({"/bin/sh", "-c", "(while :; do echo x; done) & exit 5"}, o);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 5);
}

TEST(RunProgram, StopFlagEndsTheWait) {
  std::atomic<int> stop{1};
  RunOptions o;
  o.stopFlag = &stop;
  RunResult r = RunProgram({"sleep", "60"}, o);
  EXPECT_TRUE(r.timedOut);
}

// Without a pipe the wait follows the process itself: its exit code, the
// time limit and the stop flag hold as with captured output.
TEST(RunProgram, WithoutCapturedOutputTheWaitEndsWithTheProgram) {
  RunOptions o;
  o.captureOutput = false;
  o.timeoutSeconds = 1;
  RunResult r = RunProgram({"/bin/sh", "-c", "exit 4"}, o);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 4);
  // A helper left behind does not hold the caller.
  r = RunProgram({"/bin/sh", "-c", "sleep 2 & exit 0"}, o);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  r = RunProgram({"sleep", "60"}, o);
  EXPECT_TRUE(r.timedOut);
  std::atomic<int> stop{1};
  o.timeoutSeconds = 60;
  o.stopFlag = &stop;
  r = RunProgram({"sleep", "60"}, o);
  EXPECT_TRUE(r.timedOut);
}

TEST(RunProgram, MissingProgramIsNotStarted) {
  RunResult r = RunProgram({"/nonexistent/program"});
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error, 0);
  EXPECT_FALSE(RunProgram({}).started);
}

TEST(RunProgram, OutputBeyondTheLimitIsDropped) {
  RunOptions o;
  o.maxOutput = 10;
  RunResult r = RunProgram({"/bin/sh", "-c", "head -c 100000 /dev/zero"}, o);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.output.size(), 10u);
}

TEST(RunProgram, CommandLinesSplitWithoutAShell) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"\"/opt/my prog\" \"two words\" x", {"/opt/my prog", "two words", "x"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"prog say\\\"hi\\\"", {"prog", "say\"hi\""}},
      {"prog $(rm -rf x);ls", {"prog", "$(rm", "-rf", "x);ls"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
  RunResult r = RunCommandLine("/bin/echo \"a  b\" ;true");
  EXPECT_EQ(r.output, "a  b ;true\n");
}


TEST(DnsServers, ReadFromTheNamedResolverFile) {
  TempFolder dir;
  std::string path = dir / "resolv.conf";
  std::ofstream(path) << "# comment\nsearch example.com\nnameserver 10.0.0.1\n"
                         "nameserver   192.168.1.1 # local\n;nameserver 1.1.1.1\nnameserver\n";
  ::setenv("TARSK_RESOLV_CONF", path.c_str(), 1);
  EXPECT_EQ(GetDnsServers(), (std::vector<std::string>{"10.0.0.1", "192.168.1.1"}));
  ::setenv("TARSK_RESOLV_CONF", (dir / "missing").c_str(), 1);
  EXPECT_TRUE(GetDnsServers().empty());
  ::unsetenv("TARSK_RESOLV_CONF");
}

}  // namespace
