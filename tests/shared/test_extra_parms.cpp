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
