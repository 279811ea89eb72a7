// Tests of the date-text reader (the date_parse module) and the MMS lookups of
// content-type extensions, IP notification addresses and the push proxy URL
// (the wsp_lookups module).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shared/text/date_parse.h"
#include "shared/encoding/wsp_lookups.h"
#include "tests/shared/frame_test_util.h"

namespace {

// The six calendar fields one case must produce; the day of week and milliseconds are checked
// against fixed values in the loop, not per case.
struct Expected {
  int year, month, day, hour, minute, second;
};

// The table pins the corrections: a two-digit year below 80 lands in the 2000s ("79" gives 2079),
// while 80 and 94 land in the 1900s. A missing month becomes January, and out-of-range times
// (24:60:60) become midnight. An empty text gives 1 Jan 1980.
TEST(ParseHTTPDate, FormsAndCorrections) {
  struct Case {
    const char* text;
    Expected t;
  };
  const std::vector<Case> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", {1994, 11, 6, 8, 49, 37}},
      {"6 Nov 94 8:49:37", {1994, 11, 6, 8, 49, 37}},
      {"Tuesday, 08-Feb-94 14:15:29 GMT", {1994, 2, 8, 14, 15, 29}},
      {"1 Jan 1975", {1980, 2, 2, 0, 0, 0}},        // before 1980
      {"10 oct 79 1:2:3", {2079, 10, 10, 1, 2, 3}},  // two-digit years
      {"10 OCT 80", {1980, 10, 10, 0, 0, 0}},
      {"0 Mar 2001", {2001, 3, 1, 0, 0, 0}},         // day 0 becomes 1
      {"5 Mar 0", {1980, 3, 5, 0, 0, 0}},            // year 0 becomes 1980
      {"15 xyz 2001 24:60:60", {2001, 1, 15, 0, 0, 0}},  // no month: January; times out of range
      {"29 Feb 2024 23:59:59", {2024, 2, 29, 23, 59, 59}},
      {"29 Feb 2000", {2000, 2, 29, 0, 0, 0}},
      {"", {1980, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SYSTEMTIME t;
    // Day of week is preset to an impossible 9, so the later check for 0 proves the parser writes
    // the field rather than leaving it alone.
    t.wDayOfWeek = 9;
    ParseHTTPDate(c.text, t);
    EXPECT_EQ(t.wYear, c.t.year) << c.text;
    EXPECT_EQ(t.wMonth, c.t.month) << c.text;
    EXPECT_EQ(t.wDay, c.t.day) << c.text;
    EXPECT_EQ(t.wHour, c.t.hour) << c.text;
    EXPECT_EQ(t.wMinute, c.t.minute) << c.text;
    EXPECT_EQ(t.wSecond, c.t.second) << c.text;
    EXPECT_EQ(t.wDayOfWeek, 0) << c.text;
    EXPECT_EQ(t.wMilliseconds, 0) << c.text;
  }
}

TEST(ParseHTTPDate, ImpossibleDatesGiveTheCurrentTime) {
  // The cases cover days past a month's end, 29 Feb in years without a leap day (2023, and 2100, a
  // century year not divisible by 400), and numbers too large for the fields.
  for (const char* text : {"31 Feb 2024 10:00:00", "29 Feb 2023", "29 Feb 2100", "31 Apr 2010",
                           "99999999999999 Jan 2000", "1 Jan 40000"}) {
    // Reading the clock before and after the call and accepting either value keeps the test from
    // failing when a second, hour or day rolls over during the parse.
    const time_t before = time(nullptr);
    SYSTEMTIME t;
    ParseHTTPDate(text, t);
    const time_t after = time(nullptr);
    tm lo{}, hi{};
    // The current time is taken in UTC.
    gmtime_r(&before, &lo);
    gmtime_r(&after, &hi);
    EXPECT_TRUE(t.wYear == lo.tm_year + 1900 || t.wYear == hi.tm_year + 1900) << text;
    EXPECT_TRUE(t.wDay == lo.tm_mday || t.wDay == hi.tm_mday) << text;
    EXPECT_TRUE(t.wHour == lo.tm_hour || t.wHour == hi.tm_hour) << text;
  }
}

TEST(GetContentTypeExtension, BuiltInThenShippedTable) {
  // Upper- and mixed-case types match; an unknown or empty type yields an empty string rather than
  // a default extension.
  EXPECT_EQ(GetContentTypeExtension("IMAGE/GIF"), ".gif");
  EXPECT_EQ(GetContentTypeExtension("image/jpeg"), ".jpg");
  EXPECT_EQ(GetContentTypeExtension("application/smil"), ".smil");
  EXPECT_EQ(GetContentTypeExtension("Image/Vnd.Wap.Wbmp"), ".wbmp");
  EXPECT_EQ(GetContentTypeExtension("text/plain"), ".txt");
  EXPECT_EQ(GetContentTypeExtension("image/png"), ".png");
  EXPECT_EQ(GetContentTypeExtension("x-none/x-such"), "");
  EXPECT_EQ(GetContentTypeExtension(""), "");
}

TEST(PavoLookups, IPNotifyAndPushProxyURL) {
  FrameDataFolder folder;
  {
    // The lookups read PAVO.INI from the folder the fixture provides; the "4799=" line gives an
    // entry with an empty value.
    std::ofstream ini(folder.path() + "PAVO.INI");
    ini << "[IPNotify]\r\n+4712345678=10.1.2.3\r\n4799=\r\n[WAPPPG]\r\nURL=http://ppg.example:9000/push\r\n";
  }
  std::string address;
  // The "/TYPE=PLMN" suffix does not stop the match against the bare number key "+4712345678".
  EXPECT_TRUE(GetIPNotifyAddress("+4712345678/TYPE=PLMN", &address));
  EXPECT_EQ(address, "10.1.2.3");
  const std::string recipient = "+4712345678/TYPE=PLMN";
  // The form without an output only reports whether an address exists, and it leaves the recipient
  // text unchanged.
  EXPECT_TRUE(GetIPNotifyAddress(recipient));
  EXPECT_EQ(recipient, "+4712345678/TYPE=PLMN");
  address = "kept";
  // An empty entry counts as no address, and a failed lookup leaves the caller's string as it was.
  EXPECT_FALSE(GetIPNotifyAddress("4799", &address));  // empty entry
  EXPECT_FALSE(GetIPNotifyAddress("+4700000000/TYPE=PLMN", &address));
  EXPECT_EQ(address, "kept");

  EXPECT_EQ(GetWAPPPGURL(), "http://ppg.example:9000/push");
  {
    std::ofstream ini(folder.path() + "PAVO.INI");
    ini << "[WAPPPG]\r\nURL=http://changed.example/\r\n";
  }
  // The file is rewritten, yet the old URL is still returned, so the URL is read once per process.
  EXPECT_EQ(GetWAPPPGURL(), "http://ppg.example:9000/push");  // read once per process
}

}  // namespace
