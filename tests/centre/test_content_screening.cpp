// The blocked-content list of MMSBLOCK.TXT (words, case, reload within 15
// seconds of moved time, deletion keeping the list), the part walk of a
// message beyond 127 parts, and the content types a mail may bring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "centre/core/content_screening.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "outside/dorvane/dorvane.h"
#include "platform/clock.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Test fixture for content screening. Each test gets its own program folder through
// TARSK_PROGRAM_DIR and a fresh data folder. The blocked-content state is reset on both sides, so
// a list cached by one test never answers for the next.
class ContentScreening : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_PROGRAM_DIR", program_.path().c_str(), 1);
    folder_ = std::make_unique<QueueDataFolder>();
    ResetBlockedContentForTests();
  }
  // Sets TARSK_PROGRAM_DIR back to TARSK_BIN, or to an empty text when that is unset, and resets
  // the Dorvane state, so later tests do not see this test's folders.
  void TearDown() override {
    ResetBlockedContentForTests();
    const char* bin = std::getenv("TARSK_BIN");
    ::setenv("TARSK_PROGRAM_DIR", bin ? bin : "", 1);
    DorvaneResetForTests();
  }
  // The list file with a modification time of its own, so that every write counts as a change.
  void WriteBlockList(const std::string& text) {
    const std::string path = folder_->path() + "MMSBLOCK.TXT";
    WriteFileText(path, text);
    // The access time is left as it is. The modification time is 1700000000 plus the write count,
    // so the first write stamps 1700000001 and the second 1700000002, even when both land in the
    // same real second.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + ++writes_, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  test_support::TempFolder program_{"programs"};
  std::unique_ptr<QueueDataFolder> folder_;
  int writes_ = 0;
};

TEST_F(ContentScreening, WordsOfTheListAreBlockedWithoutRegardToCase) {
  EXPECT_FALSE(IsBlockedContentType("video/3gpp")) << "no list, nothing blocked";
  // Drops the empty result just cached, so the list written next is read at the following lookup
  // rather than after the reload interval.
  ResetBlockedContentForTests();
  WriteBlockList("video/3gpp audio/amr\r\n\tapplication/x-evil\n");
  struct Case {
    const char* type;
    bool blocked;
  };
  // Words are split on blanks, CR, LF and tab and compared whole: "video/3gpp2" and "video" match
  // no word, and a text holding two words matches neither.
  const Case cases[] = {{"video/3gpp", true},  {"VIDEO/3GPP", true},          {"audio/amr", true},
                        {"video/3gpp2", false}, {"video", false},             {"application/x-evil", true},
                        {"", false},            {"video/3gpp audio/amr", false}};
  for (const Case& c : cases) EXPECT_EQ(IsBlockedContentType(c.type), c.blocked) << c.type;
}

TEST_F(ContentScreening, AChangeCountsWithinFifteenSecondsAndADeletionKeepsTheList) {
  MovedClockForTests clock;
  WriteBlockList("video/3gpp");
  EXPECT_TRUE(IsBlockedContentType("video/3gpp"));
  WriteBlockList("audio/amr");
  // 10 s is inside the 15 s interval, so the old list still answers; the further 6 s makes 16 s,
  // and the change is read.
  clock.Advance(10s);
  EXPECT_TRUE(IsBlockedContentType("video/3gpp")) << "looked at no more than every 15 seconds";
  clock.Advance(6s);
  EXPECT_FALSE(IsBlockedContentType("video/3gpp"));
  EXPECT_TRUE(IsBlockedContentType("audio/amr"));
  std::remove((folder_->path() + "MMSBLOCK.TXT").c_str());
  clock.Advance(20s);
  EXPECT_TRUE(IsBlockedContentType("audio/amr")) << "the last list stays in force";
  // A word over 1,023 characters is compared on its first 1,023.
  WriteBlockList(std::string(1023, 'a') + "bcd");
  clock.Advance(20s);
  EXPECT_TRUE(IsBlockedContentType(std::string(1023, 'a')));
  EXPECT_FALSE(IsBlockedContentType("audio/amr"));
}

// Builds an encoded m-send-req with a transaction id and version. When multipart is false, the
// first type becomes the message's own content type over a three-byte body. Otherwise each type
// becomes a one-byte part of a multipart/mixed body.
std::vector<uint8_t> Message(const std::vector<std::string>& partTypes, bool multipart = true) {
  mms::MmsMessage m;
  m.headers.push_back(mms::Header::Field(kMMSMessageType, mms::Value::Short(mms::kSendReq)));
  m.headers.push_back(mms::Header::Field(kMMSTransactionId, mms::Value::OfText("t1")));
  m.headers.push_back(mms::Header::Field(kMMSVersion, mms::Value::Short(mms::kVersion10)));
  if (!multipart) {
    m.contentType = mms::ContentType::Of(partTypes.front());
    m.body = {1, 2, 3};
    return mms::Encode(m);
  }
  m.contentType = mms::ContentType::Of(WSPTypeName(kWSPTypeAppWapMultipartMixed));
  m.multipart = true;
  for (const std::string& type : partTypes) {
    mms::MmsPart p;
    p.contentType = mms::ContentType::Of(type);
    p.data = {'x'};
    m.parts.push_back(std::move(p));
  }
  return mms::Encode(m);
}

TEST_F(ContentScreening, EveryPartIsLookedAtPastOneHundredAndTwentySeven) {
  WriteBlockList("video/3gpp");
  std::vector<std::string> types(130, "text/plain");
  EXPECT_FALSE(CheckMMSBlockedContent(Message(types)));
  // Index 128 is the 129th part, beyond the 127 named in the file's opening comment.
  types[128] = "video/3gpp";  // part 129
  const std::vector<uint8_t> blocked = Message(types);
  EXPECT_GT(blocked.size(), 300u);
  EXPECT_TRUE(CheckMMSBlockedContent(blocked));
  // A part cut by the end is never read; a single body of a blocked type is.
  EXPECT_FALSE(CheckMMSBlockedContent(std::span(blocked).first(blocked.size() - 200)));
  EXPECT_TRUE(CheckMMSBlockedContent(Message({"video/3gpp"}, false)));
  EXPECT_FALSE(CheckMMSBlockedContent(Message({"image/jpeg"}, false)));
  // An empty message has no type to find, so it is never blocked.
  EXPECT_FALSE(CheckMMSBlockedContent({}));
}

TEST_F(ContentScreening, TypesAMailMayBring) {
  WriteBlockList("image/gif");
  struct Case {
    const char* type;
    bool listed, allowAll, allowed;
  };
  // In order: audio/amr is refused unless listed in PAVOTYPE.INI or allowed by
  // SMTPAllowAllContentTypes. image/jpeg and application/smil pass without either, in any case.
  // image/gif is refused while on the block list, even with allow-all. An empty type is refused.
  const Case cases[] = {
      {"audio/amr", false, false, false}, {"audio/amr", true, false, true}, {"audio/amr", false, true, true},
      {"image/jpeg", false, false, true}, {"IMAGE/JPEG", false, false, true}, {"application/smil", false, false, true},
      {"image/gif", true, true, false},   {"", false, true, false},
  };
  for (const Case& c : cases) {
    WriteFileText(program_.path() + "PAVOTYPE.INI",
                  c.listed ? std::string("[MMS Content Types]\r\n") + c.type + "=.amr\r\n" : "");
    folder_->PavoIni("PAVO", "SMTPAllowAllContentTypes", c.allowAll ? "Yes" : "No");
    // Resets the Dorvane state after both files are written, so each case is checked against its
    // own PAVOTYPE.INI and SMTPAllowAllContentTypes.
    DorvaneResetForTests();
    EXPECT_EQ(IsAllowedSMTPContentType(c.type), c.allowed) << c.type << " " << c.listed << c.allowAll;
  }
}

}  // namespace
