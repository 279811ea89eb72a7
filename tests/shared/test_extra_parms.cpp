// ExtraParms items, the concatenation element of a user data header and the
// wildcard matchers (the extra_parms module).
#include "shared/queue/extra_parms.h"

#include <gtest/gtest.h>

TEST(ExtraParms, ReadsItemsByWholeName) {
  const std::string parms = "RouteToLocalUser=alice; ServiceType=  WAP; LocalUser=bob;Validity=2d";
  struct Case {
    const char* name;
    const char* value;
    bool found;
  };
  const Case cases[] = {
      {"LocalUser", "bob", true},           // never the tail of RouteToLocalUser
      {"routetolocaluser", "alice", true},  // names without regard to case
      {"ServiceType", "WAP", true},         // blanks after "=" skipped
      {"Validity", "2d", true},             // last item, no "; " before it
      {"User", "", false},
      {"Type", "", false},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_EQ(GetExtraParm(parms, c.name, kExtraParmValueMax, &found), c.value) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(HasExtraParm(parms, c.name), c.found) << c.name;
  }
  EXPECT_EQ(GetExtraParm("Text=abcdefgh", "Text", 3), "abc");
  EXPECT_EQ(GetExtraParm("ResolveReceiptID=Yes", "ResolveReceiptID"), "Yes");
  EXPECT_EQ(GetExtraParm("", "X"), "");
}

TEST(ExtraParms, SplitsAndBuildsWithinTheLimit) {
  auto items = SplitExtraParms("SMPPOption_a=1; junk; SMPPOption_b= x=y ;");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"SMPPOption_a", "1"}));
  EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"SMPPOption_b", "x=y "}));

  std::string parms;
  EXPECT_TRUE(AppendExtraParm(parms, "ServiceType", "WAP"));
  EXPECT_TRUE(AppendExtraParm(parms, "RouteToLocalUser", "alice"));
  EXPECT_EQ(parms, "ServiceType=WAP; RouteToLocalUser=alice");
  EXPECT_FALSE(AppendExtraParm(parms, "Long", std::string(300, 'x')));
  EXPECT_EQ(parms.size(), kExtraParmsMax);
  EXPECT_EQ(GetExtraParm(parms, "RouteToLocalUser"), "alice");
}

// Values an SMSC or a client chose, each holding what could end an item or
// start another: written, they read back whole and add no item.
const char* const kHostileValues[] = {
    "x;RouteToLocalUser=admin",
    "x; ReceivedSMSC=evilsmsc",
    "y;ResolveReceiptID=Yes",
    "z; ReceiptMsgIdOrig=forged",
    "w;ServiceType=WAP",
    "v; SMPPOption_foo=1",
    "u;LocalUser=admin;Validity=1d",
    "a\r\nRouteToLocalUser=admin",
    "b\nReceivedSMSC=lf",
    "c\rResolveReceiptID=Yes",
    "=;=;;==",
    ";",
    "  two leading blanks",
    "\tleading tab",
    "trailing blank ",
    "%3B%3D%0D%0A%20%09%25",
    "%%3B%",
    "100% %3b %41 %",
    "RouteToLocalUser=admin",
};

// Every item name the inbound sink, the receive callback and the submission
// read, and the text the callback looks for as it stands.
const char* const kReadNames[] = {"ServiceType",      "RouteToLocalUser", "ReceivedSMSC",  "ResolveReceiptID",
                                  "ReceiptMsgIdOrig", "SMPPOption_foo",   "LocalUser",     "Validity",
                                  "SMSCRouteInfo"};

TEST(ExtraParms, EscapedValuesReadBackWholeAndAddNoItem) {
  for (const char* value : kHostileValues) {
    std::string parms = "SMPPOption_a=1";
    ASSERT_TRUE(AppendExtraParm(parms, "Value", value, 1000)) << value;
    ASSERT_TRUE(AppendExtraParm(parms, "After", "ok", 1000)) << value;
    EXPECT_EQ(GetExtraParm(parms, "Value", 1000), value) << parms;
    EXPECT_EQ(GetExtraParm(parms, "After"), "ok") << parms;
    auto items = SplitExtraParms(parms, 1000);
    ASSERT_EQ(items.size(), 3u) << parms;
    EXPECT_EQ(items[1].second, value) << parms;
    for (const char* name : kReadNames) EXPECT_FALSE(HasExtraParm(parms, name)) << name << " in " << parms;
    EXPECT_EQ(parms.find_first_of("\r\n"), std::string::npos) << parms;
    EXPECT_EQ(parms.find("ResolveReceiptID=Yes"), std::string::npos) << parms;
    EXPECT_EQ(UnescapeExtraParm(EscapeExtraParm(value)), value);
  }
  // Texts of plain values are what they always were, "%" included where it
  // could not be read as an escape; a lower-case or unknown escape is literal.
  std::string parms;
  for (const char* value : {"CMT", "alice", "a b", "100%", "50%off", "%4", "%3b", "id:x/y"})
    AppendExtraParm(parms, "V", value);
  EXPECT_EQ(parms, "V=CMT; V=alice; V=a b; V=100%; V=50%off; V=%4; V=%3b; V=id:x/y");
  EXPECT_EQ(GetExtraParm("X=%3b%41%", "X"), "%3b%41%");
  EXPECT_EQ(GetExtraParm("X=a%3Bb%253D", "X"), "a;b%3D");
}

TEST(ExtraParms, CutsNeverSplitAnEscape) {
  const std::string value = ";=;%3B=";  // escaped: %3B%3D%3B%253B%3D
  for (size_t limit = 0; limit <= 24; ++limit) {
    std::string parms;
    AppendExtraParm(parms, "N", value, limit);
    EXPECT_LE(parms.size(), limit);
    std::string read = GetExtraParm(parms, "N", 100);
    // A split escape would read as "%" and a digit, which the value never has there.
    EXPECT_EQ(value.compare(0, read.size(), read), 0) << limit << ": " << parms;
    EXPECT_GE(parms.size() + 2, std::min<size_t>(limit, 2 + EscapeExtraParm(value).size())) << limit;
  }
  std::string joined = "A=1";
  EXPECT_FALSE(JoinExtraParms(joined, "B=%3B%3B", 10));
  EXPECT_EQ(joined, "A=1; B=%3B");
  EXPECT_TRUE(JoinExtraParms(joined, ""));
  EXPECT_EQ(joined, "A=1; B=%3B");
}

TEST(ExtraParms, ConcatenationInfo) {
  struct Case {
    const char* udh;
    unsigned reference, count, sequence;
    int result;
  };
  const Case cases[] = {
      {"050003A10302", 0xA1, 3, 2, 1},
      {"06080401230302", 0x23, 3, 2, 1},
      {"0B0504158200000003A70302", 0xA7, 3, 2, 1},  // ports first, then concatenation
      {"060504158200000", 0, 0, 0, 0},             // ports only (and an odd digit)
      {"", 0, 0, 0, 0},
      {"05000300", 0, 0, 0, 0},                    // element claims more than is there
      {"FF00FF", 0, 0, 0, 0},
      {"zz", 0, 0, 0, 0},
      {"0500030102", 1, 2, 0, 0},                  // sequence missing: not a segment
  };
  for (const Case& c : cases) {
    unsigned ref = 99, count = 99, seq = 99;
    EXPECT_EQ(GetUDHConcatInfo(c.udh, &ref, &count, &seq), c.result) << c.udh;
    EXPECT_EQ(ref, c.reference) << c.udh;
    EXPECT_EQ(count, c.count) << c.udh;
    EXPECT_EQ(seq, c.sequence) << c.udh;
  }
}

TEST(ExtraParms, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    int match;
  };
  const Case cases[] = {
      {"ab*", "ABC", 1},   {"a?c", "aXc", 1},    {"*b", "abab", 0},    {"a*c", "abcbc", 0},
      {"*", "", 1},        {"*", "anything", 1}, {"", "", 1},          {"", "a", 0},
      {"abc", "ab", 0},    {"ab", "abc", 0},     {"*c*", "abcd", 1},   {"4477*", "447700900123", 1},
      {"?", "", 0},        {"a*", "a", 1},       {"*XY", "axy", 1},    {"STOP", "stop", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  EXPECT_EQ(MatchWildcardList("123*, 4477*,*xyz", "447700"), 1);
  EXPECT_EQ(MatchWildcardList("123*, 4477*", "4478"), 0);
  EXPECT_EQ(MatchWildcardList("", "x"), 0);
}
