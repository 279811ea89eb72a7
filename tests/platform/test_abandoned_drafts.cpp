// Drafts of ended writers: the writer is read from the draft's name, and only
// a draft whose process has ended goes; those of this process, of a live
// process, and files that are no drafts stay.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/abandoned_drafts.h"
#include "platform_test_util.h"

namespace {

namespace fs = std::filesystem;

std::string DraftOf(const std::string& final, pid_t pid) {
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%x-%x.~wr", static_cast<unsigned>(pid), 7u);
  return final + tail;
}

void Touch(const std::string& path) { std::ofstream(path) << "[IPNotify]\r\nPhoneNumber=+1\r\n"; }

TEST(AbandonedDrafts, TheWriterIsReadFromTheName) {
  const struct {
    const char* name;
    pid_t writer;  // 0: no draft
  } cases[] = {
      {"00000001.ipn.1f-2.~wr", 0x1f},
      {"a.b.c.7fffffff-0.~wr", 0x7fffffff},
      {"00000001.ipn", 0},
      {"00000001.ipn.~wr", 0},
      {"00000001.ipn.1f.~wr", 0},
      {"00000001.ipn.1f-.~wr", 0},
      {"00000001.ipn.1F-2.~wr", 0},
      {"00000001.ipn.0-2.~wr", 0},
      {"00000001.ipn.80000000-2.~wr", 0},
      {".1f-2.~wr", 0},
      {"x.1f-2.~wrx", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<pid_t> writer = DraftWriter(c.name);
    EXPECT_EQ(writer.value_or(0), c.writer);
  }
}

TEST(AbandonedDrafts, OnlyDraftsOfEndedWritersGo) {
  TempFolder dir;
  const std::string base = dir.path() + "/00000001.ipn";
  // A writer that ended with its draft in place.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) {
    Touch(DraftOf(base, ::getpid()));
    ::_exit(0);
  }
  ASSERT_EQ(WaitChild(ended), 0);
  // A writer still at work.
  Pipe go;
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    go.Receive();
    ::_exit(0);
  }
  Touch(DraftOf(base, live));
  Touch(DraftOf(base, ::getpid()));
  Touch(base);
  Touch(dir.path() + "/notes.~wr");
  ASSERT_TRUE(fs::exists(DraftOf(base, ended)));

  EXPECT_EQ(RemoveAbandonedDrafts(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(DraftOf(base, ended)));
  for (const std::string& kept : {DraftOf(base, live), DraftOf(base, ::getpid()), base, dir.path() + "/notes.~wr"})
    EXPECT_TRUE(fs::exists(kept)) << kept;

  go.Send();
  ASSERT_EQ(WaitChild(live), 0);
  EXPECT_EQ(RemoveAbandonedDrafts(dir.path() + "/"), 1u);
  EXPECT_FALSE(fs::exists(DraftOf(base, live)));
  EXPECT_EQ(RemoveAbandonedDrafts(dir.path() + "/missing"), 0u);
}

}  // namespace
