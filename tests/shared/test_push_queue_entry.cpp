// The push queue formats: what the writers write, and what the reader takes
// back (whole Data lines, keys in any case, the entry without a recipient).
#include <gtest/gtest.h>

#include <string>

#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"

namespace {

TEST(PushQueueEntry, PushProxyEntry) {
  const std::string data(3000, 'A');  // longer than any 1,023-character line
  const PPGQueueEntry e{"+4470", "application/vnd.wap.sic", "", data};
  const std::string text = FormatPPGQueueEntry(e);
  // The Data value is written on one line whatever its length, and it reads back whole.
  EXPECT_EQ(text, "[WAPPUSH]\r\nPhoneNumber=+4470\r\nContentType=application/vnd.wap.sic\r\nData=" + data + "\r\n");
  const auto back = ParsePPGQueueEntry(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->phoneNumber, "+4470");
  EXPECT_EQ(back->data, data);

  // The section name is not checked, keys match in any case, blanks before a value are dropped and
  // unknown keys are ignored. LF alone ends a line, and the empty line ends the entry, so the
  // later PhoneNumber=2 is never read.
  const auto read = ParsePPGQueueEntry(
      "[x]\nphonenumber=  1\nXWAPAPPLICATIONID=x-wap-application:mms.ua\nOther=y\nData=0102\n\nPhoneNumber=2\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->phoneNumber, "1");
  EXPECT_EQ(read->xWapApplicationId, "x-wap-application:mms.ua");
  EXPECT_EQ(read->data, "0102");
  // Without a PhoneNumber the entry is refused.
  EXPECT_FALSE(ParsePPGQueueEntry("[WAPPUSH]\r\nContentType=a\r\nData=01\r\n").has_value());
  // The blank line ends the entry before its PhoneNumber, so this entry is refused too.
  EXPECT_FALSE(ParsePPGQueueEntry("[WAPPUSH]\r\n\r\nPhoneNumber=1\r\n").has_value());
}

TEST(PushQueueEntry, IPNotifyFile) {
  IPNotifyEntry e;
  e.phoneNumber = "+4471";
  e.originalRecipient = "+4471/TYPE=PLMN";
  e.pushData = std::string(5000, '0');
  // Empty and zero retry fields are left out, so only the three keys that are set follow the
  // section line.
  EXPECT_EQ(FormatIPNotifyFile(e), "[IPNotify]\r\nPhoneNumber=+4471\r\nOriginalRecipient=+4471/TYPE=PLMN\r\nPushData=" +
                                       e.pushData + "\r\n");
  e.messageId = "20260101/10/0000001a.MMS";
  e.retryCount = 2;
  e.lastRetryTime = "20261213101500";
  e.firstAttemptTime = "20261213101000";
  const auto back = ParseIPNotifyFile(FormatIPNotifyFile(e));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pushData, e.pushData);
  EXPECT_EQ(back->messageId, e.messageId);
  EXPECT_EQ(back->retryCount, 2u);
  EXPECT_EQ(back->firstAttemptTime, e.firstAttemptTime);
}

TEST(PushQueueEntry, PublishedWhole) {
  QueueDataFolder data;
  PendingFile file = QueuePPGEntry({"+1", "text/plain", "", "41"});
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(file.published());
  // rfind at position 0 is a starts-with test: the published file lies in the push proxy queue
  // directory and ends in ".req".
  EXPECT_EQ(file.path().rfind(GetPPGQueueDirectory(), 0), 0u);
  EXPECT_EQ(file.path().substr(file.path().size() - 4), ".req");
  EXPECT_EQ(ReadFileText(file.path()), "[WAPPUSH]\r\nPhoneNumber=+1\r\nContentType=text/plain\r\nData=41\r\n");
  PendingFile ipn = QueueIPNotifyFile({"+2", "+2", "0106", "", 0, "", ""});
  ASSERT_TRUE(ipn.valid());
  EXPECT_EQ(ipn.path().rfind(GetIPNotifyDirectory(), 0), 0u);
  // Notify files go to their own directory and end in ".ipn".
  EXPECT_EQ(ipn.path().substr(ipn.path().size() - 4), ".ipn");
}

}  // namespace
