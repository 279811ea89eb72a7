// Tests of the growable string list, byte buffer and page buffer: growth past
// several reallocations, the cursor of StringListGet, first-word lookups,
// zero bytes in byte buffers, and release with GWfree.
#include <gtest/gtest.h>

#include <string>

#include "shared/text/byte_buffer.h"
#include "shared/frame/process_frame.h"
#include "shared/text/string_list.h"

TEST(StringList, AddGetAcrossGrowth) {
  StringList* list = nullptr;
  EXPECT_EQ(StringListCount(list), 0);
  EXPECT_EQ(StringListGet(list, 0), nullptr);
  const int n = 3000;  // many reallocations of the 2048-byte first block
  for (int i = 0; i < n; ++i) ASSERT_TRUE(StringListAdd(&list, ("+44" + std::to_string(i)).c_str()));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(StringListCount(list), n);
  for (int i = 0; i < n; ++i) ASSERT_STREQ(StringListGet(list, i), ("+44" + std::to_string(i)).c_str());
  // Backwards and random access walk from the start or from the cursor.
  EXPECT_STREQ(StringListGet(list, 7), "+447");
  EXPECT_STREQ(StringListGet(list, 2), "+442");
  EXPECT_STREQ(StringListGet(list, 2999), "+442999");
  EXPECT_STREQ(StringListGet(list, n), "");  // the empty text behind the last entry
  EXPECT_EQ(StringListGet(list, n + 1), nullptr);
  EXPECT_EQ(StringListGet(list, -1), nullptr);
  GWfree(list);
}

TEST(StringList, LongTextAndEmptyText) {
  StringList* list = nullptr;
  std::string big(10000, 'x');
  ASSERT_TRUE(StringListAdd(&list, ""));
  ASSERT_TRUE(StringListAdd(&list, big.c_str()));
  ASSERT_TRUE(StringListAdd(&list, big.c_str()));
  EXPECT_EQ(StringListCount(list), 3);
  EXPECT_STREQ(StringListGet(list, 0), "");
  EXPECT_EQ(std::string(StringListGet(list, 2)), big);
  GWfree(list);
}

TEST(StringList, ContainsComparesFirstWords) {
  StringList* list = nullptr;
  ASSERT_TRUE(StringListAdd(&list, "Alice 10.0.0.1"));
  ASSERT_TRUE(StringListAdd(&list, "bob"));
  EXPECT_EQ(StringListContains(list, "alice"), 1);
  EXPECT_EQ(StringListContains(list, "ALICE other words"), 1);
  EXPECT_EQ(StringListContains(list, "BOB"), 1);
  EXPECT_EQ(StringListContains(list, "ali"), 0);
  EXPECT_EQ(StringListContains(list, "alice2"), 0);
  EXPECT_EQ(StringListContains(nullptr, "bob"), 0);
  StringList* longs = nullptr;
  std::string a(300, 'a'), b = std::string(249, 'a') + "b";
  ASSERT_TRUE(StringListAdd(&longs, a.c_str()));
  EXPECT_EQ(StringListContains(longs, b.c_str()), 1);  // only 249 characters are compared
  GWfree(list);
  GWfree(longs);
}

TEST(ByteBuffer, AppendsBytesAndKeepsNul) {
  ByteBuffer* buf = nullptr;
  const char bytes[] = {'a', '\0', 'b'};
  ASSERT_TRUE(AppendToBuffer(&buf, bytes, 3));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->length, 3u);
  EXPECT_EQ(buf->view(), std::string_view(bytes, 3));
  std::string expected(bytes, 3);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(AppendStringToBuffer(&buf, "PhoneNumber=+4471111\r\n"));
    expected += "PhoneNumber=+4471111\r\n";
  }
  EXPECT_EQ(buf->view(), expected);
  EXPECT_EQ(buf->data()[buf->length], '\0');
  EXPECT_GE(buf->capacity, buf->length + 1);
  GWfree(buf);
}

TEST(PageBuffer, AppendOutputGrows) {
  PageBuffer page;
  AppendOutput(page, "<html>");
  ASSERT_NE(page.text, nullptr);
  EXPECT_EQ(page.capacity, 8192u);
  std::string expected = "<html>";
  std::string row(1000, 'r');
  for (int i = 0; i < 30; ++i) {
    AppendOutput(page, row);
    expected += row;
  }
  EXPECT_EQ(std::string(page.text, page.length), expected);
  EXPECT_EQ(page.text[page.length], '\0');
  // The triple form; count 0 and -1 mean the text's length, others a count.
  AppendOutput(&page.text, &page.capacity, &page.length, "abc", -1);
  AppendOutput(&page.text, &page.capacity, &page.length, "def", 0);
  AppendOutput(&page.text, &page.capacity, &page.length, "ghijk", 2);
  expected += "abcdefgh";
  EXPECT_STREQ(page.text, expected.c_str());
  GWfree(page.text);
}
