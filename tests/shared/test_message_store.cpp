// Tests of the message store's names: the four forms of a message id made
// and read back, the one check every path, id and record name from outside
// passes, and the gateway's stored messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/frame/system_time.h"
#include "shared/mms/message_store.h"
#include "tests/shared/queue_test_util.h"

namespace {

// Builds a path from a time whose month, day and hour sit at the top of their ranges, and a number
// whose eight hex digits all show once printed.
StorePath LastHourOf2009() {
  SYSTEMTIME t{};
  t.wYear = 2009;
  t.wMonth = 12;
  t.wDay = 31;
  t.wHour = 23;
  return MakeStorePath(t, 0x0012ABCDu);
}

TEST(MessageStore, TheFourFormsConvertIntoEachOther) {
  const StorePath p = LastHourOf2009();
  // The plain text is the date as eight digits, the hour as two and the number as eight upper-case
  // hex digits, joined by slashes.
  EXPECT_EQ(p.Text(), "20091231/23/0012ABCD");
  EXPECT_EQ(p.External("mmsc.example"), "20091231/23/0012ABCD@mmsc.example");
  // The compact form is the year's last two digits, one character each for month, day and hour,
  // then the number's hex digits.
  EXPECT_EQ(p.Compact(), "09CVN0012ABCD");
  EXPECT_EQ(p.Provider(), "20091231.23.0012ABCD");
  // The year 7 is padded to four digits ("0007"); with the gateway flag false, no "a" follows the
  // number.
  EXPECT_EQ((StorePath{7, 1, 2, 0, 0xA, false}).Text(), "00070102/00/0000000A");
  // Fields past their digits keep the whole number.
  EXPECT_EQ((StorePath{12345, 100, 2, 3, 0xFEDCBA98u, true}).Text(), "1234510002/03/FEDCBA98a");

  // Filled with the part after "@" by the external parser; the other three parsers do not take it.
  std::string host;
  for (const std::optional<StorePath>& back :
       {ParseStorePath(p.Text()), ParseExternalMessageID(p.External("mmsc.example"), &host),
        ParseCompactLink(p.Compact()), ParseProviderMessageID(p.Provider())}) {
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Text(), p.Text());
    // The compact text of each parsed path matches the original's, so every parser keeps year,
    // month, day and hour as well as the text.
    EXPECT_EQ(back->Compact(), "09CVN0012ABCD");
  }
  EXPECT_EQ(host, "mmsc.example");

  // Every day and hour survives the compact form's single digits.
  for (int day = 1; day <= 31; ++day)
    for (int hour = 0; hour <= 23; ++hour) {
      SYSTEMTIME t{};
      t.wYear = 2026;
      // Each day is paired with one month, and every pair is a real date: day 31 gives 1 + 31 % 12
      // = 8, August.
      t.wMonth = 1 + (day % 12);
      t.wDay = static_cast<uint16_t>(day);
      t.wHour = static_cast<uint16_t>(hour);
      const StorePath q = MakeStorePath(t, 0xFFFFFFFFu);
      ASSERT_EQ(ParseCompactLink(q.Compact())->Text(), q.Text());
    }
  // Every digit value from 0 to 61 maps to a character and back to itself.
  for (int v = 0; v <= 61; ++v) EXPECT_EQ(Base62DigitValue(Base62Digit(v)), v) << v;
}

// The path's digits at their widths and limits; values no parse yields come
// out as printf writes them.
TEST(MessageStore, ThePathTextKeepsItsWidths) {
  struct Case {
    StorePath path;  // year, month, day, hour, number, the gateway's
    const char* text;
  };
  // Wider or negative fields are printed as they are, not cut: year 10000 takes five digits, and
  // hour -2 prints as "-2".
  const Case cases[] = {
      {{0, 0, 0, 0, 0, false}, "00000000/00/00000000"},
      {{999, 1, 2, 3, 0xFFFFFFFFu, false}, "09990102/03/FFFFFFFF"},
      {{9999, 99, 99, 99, 0xAu, true}, "99999999/99/0000000Aa"},
      {{2026, 7, 4, 9, 0x0BCDEF01u, true}, "20260704/09/0BCDEF01a"},
      {{10000, 1, 1, 1, 1, false}, "100000101/01/00000001"},
      {{-1, 1, 1, 1, 1, false}, "-0010101/01/00000001"},
      {{2026, 100, 1, -2, 1, false}, "202610001/-2/00000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path.Text(), c.text);
}

TEST(MessageStore, OnlyTheSystemsFormsNameAMessage) {
  struct Case {
    const char* text;
    bool taken;
  };
  // Accepted: one leading slash or backslash, lower-case hex, the gateway "a" and an extension.
  // Rejected: dot segments, wildcards, backslash separators, month 13, hour 24, a non-hex digit,
  // and an empty or spaced extension.
  const Case cases[] = {
      {"20240101/12/0A1B2C3D", true},
      {"/20240101/12/0A1B2C3D.MMS", true},
      {"\\20240101/12/0a1b2c3d.ini", true},
      {"20240101/12/0A1B2C3Da.MMS", true},
      {"20240101/12/0A1B2C3D.WML", true},
      {"20240101/12/0A1B2C3D.xhtml", true},
      {"../../PAVO@host", false},
      {"../../PAVO", false},
      {"20240101/12/../../x", false},
      {"20240101/12/0A1B2C3D/../../../PAVO.INI", false},
      {"20240101/12/0A1B2C3D.MMS/../x", false},
      {"/etc/passwd", false},
      {"//20240101/12/0A1B2C3D", false},
      {"20240101/12/*", false},
      {"2024010?/12/0A1B2C3D", false},
      {"20240101\\12\\0A1B2C3D", false},
      {"20241301/12/0A1B2C3D", false},
      {"20240101/24/0A1B2C3D", false},
      {"20240101/12/0A1B2C3G", false},
      {"20240101/12/0A1B2C3D.", false},
      {"20240101/12/0A1B2C3D.M S", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStorePath(c.text).has_value(), c.taken) << c.text;

  std::string host;
  EXPECT_FALSE(ParseExternalMessageID("../../PAVO@host", &host));
  // An external id must carry "@host"; the bare path text is not taken.
  EXPECT_FALSE(ParseExternalMessageID("20240101/12/0A1B2C3D", &host));
  EXPECT_FALSE(ParseCompactLink("09CVN0012ABC/"));
  EXPECT_FALSE(ParseCompactLink("09DVN0012ABCD"));  // month 13
  EXPECT_FALSE(ParseProviderMessageID("20091231.23.0012ABCD.x"));

  // Record names are two characters, a slash, two more, a slash and six characters. The first two
  // fields pass unchecked (99/99), and the tail takes letters, digits, plus and minus but no dot
  // or slash.
  for (const char* name : {"01/23/456789", "/12/34/+45678", "99/99/abcdef", "01/23/45678", "01/23/-x-123"})
    EXPECT_TRUE(IsMmsSmsRecordName(name)) << name;
  for (const char* name : {"../../PAVO", "01/23/", "01/23/4567890", "01/23/45/789", "1/234/456789", "01/23/4567..", ""})
    EXPECT_FALSE(IsMmsSmsRecordName(name)) << name;
}

TEST(MessageStore, GatewayMessagesLieInTheStoreUnderNewNames) {
  QueueDataFolder data;
  // The trailing zero octet is checked in the file below, so the stored file keeps every octet of
  // the vector, its NUL included.
  const std::vector<uint8_t> pdu = {0x8C, 0x84, 0x98, 'x', 0};
  const auto first = PublishStoredMMSFile(pdu);
  // The same bytes published twice still get two distinct relative names.
  const auto second = PublishStoredMMSFile(pdu);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->relative, second->relative);
  const auto parsed = ParseStorePath(first->relative);
  ASSERT_TRUE(parsed.has_value());
  // Published messages are marked as the gateway's, so their path text ends in "a".
  EXPECT_TRUE(parsed->gateway);
  EXPECT_EQ(first->path, MessageFilePath(*parsed, ".MMS"));
  EXPECT_EQ(ReadFileText(first->path), std::string("\x8C\x84\x98x", 4) + std::string(1, '\0'));
  // The read above passes before this wait returns, so the data can be read back before its flush
  // is awaited.
  EXPECT_TRUE(WaitForFlush(first->ticket));
}

}  // namespace
