// Queue files that cannot be messages: the loader says why (empty, no
// message section, too large, unreadable) so the link threads can set them
// aside instead of deleting them; and retry stamps of year 0000 are written
// back as they were read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/unique_fd.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/queue_test_util.h"

namespace {

TEST(DamagedQueueFiles, LoadSaysWhyAFileHoldsNoMessage) {
  QueueDataFolder folder;
  struct Case {
    const char* name;
    std::string content;
    LoadOutcome outcome;
    const char* phone;
  } cases[] = {
      {"empty", "", LoadOutcome::Empty, ""},
      {"blank lines only", "\r\n \t\r\n", LoadOutcome::NoSection, ""},
      {"4 KB of binary junk", JunkBytes(4096), LoadOutcome::NoSection, ""},
      {"keys without a section", "PhoneNumber=447700900001\r\nData=x\r\n", LoadOutcome::NoSection, ""},
      {"section without PhoneNumber", "[SMS]\r\nData=x\r\n", LoadOutcome::Message, ""},
      {"inbound section", "[sms-in]\r\nPhoneNumber=1\r\n", LoadOutcome::Message, "1"},
      {"message", "[SMS]\r\nPhoneNumber=447700900001\r\n", LoadOutcome::Message, "447700900001"},
  };
  ASSERT_EQ(JunkBytes(4096).find("[SMS"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.path() + "x.req";
    WriteFileText(path, c.content);
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    SMSMessageRecord r;
    EXPECT_EQ(LoadSMSMessage(fd.get(), r), c.outcome);
    EXPECT_STREQ(r.PhoneNumber, c.phone);
  }

  // Larger than the limit: refused by its size, never read (a sparse file).
  std::string big = folder.path() + "big.req";
  UniqueFd fd(::open(big.c_str(), O_RDWR | O_CREAT, 0666));
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kMaxQueueFileSize) + 1), 0);
  SMSMessageRecord r;
  EXPECT_EQ(LoadSMSMessage(fd.get(), r), LoadOutcome::TooLarge);
  EXPECT_STREQ(r.SMSCRoute, kLoadErrorRoute);
  UniqueFd directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(LoadSMSMessage(directory.get(), r), LoadOutcome::Unreadable);
  EXPECT_STREQ(r.PhoneNumber, kLoadErrorPhoneNumber);
}

// A stamp is read digit for digit; what was read must come back when the
// record is written, or a retry state changes by being copied.
TEST(DamagedQueueFiles, YearZeroStampsReadAndWriteAlike) {
  const std::string file =
      "[SMS]\r\nPhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=00000101000000\r\n"
      "FirstAttemptTime=00000000000000\r\n";
  SMSMessageRecord first;
  ASSERT_TRUE(ParseSMSMessage(file, first));
  EXPECT_EQ(first.LastRetryTime.wYear, 0);
  EXPECT_EQ(first.LastRetryTime.wMonth, 1);
  std::string written;
  ASSERT_TRUE(FormatSMSMessage(first, MessageSection::Outbound, written));
  EXPECT_NE(written.find("\r\nLastRetryTime=00000101000000\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("FirstAttemptTime="), std::string::npos) << written;  // all zero: no stamp
  SMSMessageRecord second;
  ASSERT_TRUE(ParseSMSMessage(written, second));
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

}  // namespace
