// The centre's short-code sequence, its [PAVO] texts read at every call, the
// domain mapping and its address patterns.
#include <gtest/gtest.h>

#include <string>

#include "centre/core/pattern_match.h"
#include "centre/core/random_number.h"
#include "centre/core/setting_texts.h"
#include "tests/shared/queue_test_util.h"

namespace {

TEST(CentreTexts, ShuffledSequence) {
  EXPECT_EQ(ShuffledDigits(1234), 4132);
  EXPECT_EQ(ShuffledDigits(7), 7000);
  EXPECT_EQ(NextSequenceStep(9998), 1);      // 10,001 kept below 10,000
  EXPECT_EQ(NextSequenceStep(65534), 1);     // 16 bits wrap to 1, then stay below 10,000
  EXPECT_EQ(NextSequenceStep(40000), 3);     // a clock seed above 9,999
  // Three calls in a row differ by 3 in the underlying sequence.
  auto unshuffle = [](uint16_t s) { return static_cast<uint16_t>((s / 100 % 10) * 1000 + (s % 10) * 100 + (s / 10 % 10) * 10 + s / 1000); };
  const uint16_t a = unshuffle(ShuffledSequenceNumber());
  const uint16_t b = unshuffle(ShuffledSequenceNumber());
  const uint16_t c = unshuffle(ShuffledSequenceNumber());
  EXPECT_EQ(b, NextSequenceStep(a));
  EXPECT_EQ(c, NextSequenceStep(b));
  EXPECT_LT(c, 10000);
}

TEST(CentreTexts, SettingsReadAtEveryCallAndCut) {
  QueueDataFolder folder;
  EXPECT_EQ(GetHostName(), "");
  folder.PavoIni("PAVO", "HostName", "mms.example.com");
  EXPECT_EQ(GetHostName(), "mms.example.com");
  folder.PavoIni("PAVO", "HostName", "other.example.com");
  EXPECT_EQ(GetHostName(), "other.example.com");  // a change is seen without a restart
  folder.PavoIni("PAVO", "SystemTitle", std::string(60, 't').c_str());
  EXPECT_EQ(GetSystemTitle(), std::string(49, 't'));
  folder.PavoIni("PAVO", "TestMMSURL", std::string(200, 'u').c_str());
  EXPECT_EQ(GetTestMMSURL(), std::string(149, 'u'));
  folder.PavoIni("PAVO", "CancelRedirectURL", "http://x/cancel");
  folder.PavoIni("PAVO", "OrbellGatewayIP", "10.0.0.1");
  EXPECT_EQ(GetCancelRedirectURL(), "http://x/cancel");
  EXPECT_EQ(GetOrbellGatewayIP(), "10.0.0.1");
}

TEST(CentreTexts, PatternMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "anything", true},                      // "*" without a literal: at once
      {"+4479*", "+447912345678", true},
      {"+44?9*", "+447912345678", true},
      {"*@example.com", "joe@example.com", true},
      {"*@example.com", "joe@example.com.evil", false},
      {"*.com", "a.com.com", false},                // no backtracking: the first ".com" is taken
      {"+4479*", "+4478", false},
      {"abc", "ABC", false},                        // case counts
      {"ab?", "ab", false},
      {"", "", true},
      {"+44*", "+44", false},                       // pattern left over
      {"*", "", false},                             // "*" needs a text
      {"*5", "+455", false},                        // the first 5 is taken, no other tried
      {"+44??", "+4412", true},
      {"+44??", "+441", false},
      {"+44??", "+44123", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPatternMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(CentreTexts, DomainMapping) {
  QueueDataFolder folder;
  folder.PavoIni("PAVO", "DomainName", "default.example");
  const DomainMappingList list = {{"+4479*", "uk.example"}, {"+1*", "us.example"}, {"*", "any.example"}};
  EXPECT_EQ(LookupDomainMapping("+447912345678/TYPE=PLMN", list), "uk.example");
  EXPECT_EQ(LookupDomainMapping("+15551234", list), "us.example");
  EXPECT_EQ(LookupDomainMapping("+15551234", {{"+44*", "uk.example"}}), "default.example");
  folder.PavoIni("DomainMapping", "+33*", "fr.example");
  EXPECT_EQ(LookupDomainMapping("+33612345678/TYPE=PLMN"), "fr.example");
  EXPECT_EQ(LookupDomainMapping("+49"), "default.example");
}

}  // namespace
