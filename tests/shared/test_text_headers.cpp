// Tests of header-line appending and the hexadecimal packet dump layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/text/header_line.h"
#include "shared/text/hex_dump.h"
#include "shared/frame/trace_log.h"

// A CRLF goes between the block and the new line only when the block is non-empty and does not
// already end in CRLF, so an ending CRLF is reused, not doubled.
TEST(HeaderLines, AppendAndAddIfMissing) {
  std::string block = "Host: x";
  AppendHeaderLine(block, "Accept: */*");
  EXPECT_EQ(block, "Host: x\r\nAccept: */*");
  std::string ended = "Host: x\r\n";
  AppendHeaderLine(ended, "A: 1");
  EXPECT_EQ(ended, "Host: x\r\nA: 1");
  std::string empty;
  AppendHeaderLine(empty, "A: 1");
  EXPECT_EQ(empty, "A: 1");

  // Presence is judged by the field name up to its colon, in any case, on lines split by CRLF or a
  // bare LF; the value is never compared.
  std::string h = "Content-Type: text/plain\r\nX-Mine: 1";
  AddHeaderIfMissing(h, "content-type: text/html");
  EXPECT_EQ(h, "Content-Type: text/plain\r\nX-Mine: 1");
  AddHeaderIfMissing(h, "Content: 5");  // "Content:" is not "Content-Type:"
  EXPECT_EQ(h, "Content-Type: text/plain\r\nX-Mine: 1\r\nContent: 5");
  AddHeaderIfMissing(h, "X-Mine:2");
  EXPECT_EQ(h, "Content-Type: text/plain\r\nX-Mine: 1\r\nContent: 5");
  std::string lf = "A: 1\nB: 2";
  AddHeaderIfMissing(lf, "b: 3");
  EXPECT_EQ(lf, "A: 1\nB: 2");

  char buf[24] = "Host: x";
  EXPECT_TRUE(AddHeaderIfMissing(buf, "Accept: 1", sizeof buf));
  EXPECT_STREQ(buf, "Host: x\r\nAccept: 1");
  EXPECT_TRUE(AddHeaderIfMissing(buf, "HOST: y", sizeof buf));  // present already
  // The 24-byte buffer holds 23 characters: 18 present plus CRLF plus 15 would make 35, so nothing
  // is written and false comes back.
  EXPECT_FALSE(AppendHeaderLine(buf, "Too-Long: value", sizeof buf));  // whole line or nothing
  EXPECT_STREQ(buf, "Host: x\r\nAccept: 1");
  EXPECT_TRUE(AppendHeaderLine(buf, "Z:1", sizeof buf));  // exactly 23 characters
  EXPECT_EQ(std::strlen(buf), 23u);
}

// Sixteen bytes make a line: each byte takes three columns, the second group of eight starts two
// blanks later at column 26, and the characters start at column 60, with 0x00 and 0x7F shown as
// blanks; a short last line is padded to column 60 too.
TEST(HexDump, LineLayout) {
  std::string data;
  for (int i = 0; i < 20; ++i) data.push_back(static_cast<char>(0x3A + i));
  data[1] = '\0';
  data[2] = '\x7F';
  auto lines = FormatHexDumpLines(data.data(), data.size());
  ASSERT_EQ(lines.size(), 2u);
  const std::string& l = lines[0];
  ASSERT_EQ(l.size(), 76u);
  EXPECT_EQ(l.substr(0, 9), "3A 00 7F ");
  EXPECT_EQ(l.substr(21, 5), "41   ");        // byte 7 ends the first group, blanks up to column 26
  EXPECT_EQ(l.substr(26, 3), "42 ");          // byte 8 starts at column 26
  EXPECT_EQ(l.substr(47, 3), "49 ");
  EXPECT_EQ(l.substr(60), ":  =>?@ABCDEFGHI");  // 0x00 and 0x7F as blanks
  EXPECT_EQ(lines[1], "4A 4B 4C 4D" + std::string(49, ' ') + "JKLM");
  EXPECT_TRUE(FormatHexDumpLines("", 0).empty());
}

TEST(HexDump, TracesOnlyWhileDebugIsOn) {
  g_Trace.debug = false;
  testing::internal::CaptureStderr();
  DebugHexDump("Tag", "abc", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  g_Trace.debug = true;
  testing::internal::CaptureStderr();
  DebugHexDump("Tag", "abc", 3);
  std::string err = testing::internal::GetCapturedStderr();
  // Debug goes back off before the checks, so a failing expectation cannot leave tracing on for
  // later tests.
  g_Trace.debug = false;
  EXPECT_NE(err.find("Tag: Packet Length is 3 bytes\n"), std::string::npos) << err;
  EXPECT_NE(err.find("61 62 63"), std::string::npos) << err;
}
