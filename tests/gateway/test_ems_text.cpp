// EMS text: the formatting runs, sounds and animations a marked-up text
// becomes, message by message, against hand-worked headers.
#include <gtest/gtest.h>

#include <string>

#include "codec/gsm_alphabet.h"
#include "gateway/web/ems_text.h"

namespace {

using ems_text::Encode;

TEST(EMSText, PlainTextAndSingleElements) {
  const auto plain = Encode("Hello", 1);
  ASSERT_EQ(plain.messages.size(), 1u);
  EXPECT_EQ(plain.messages[0].udhHex, "");
  EXPECT_EQ(plain.messages[0].data, "Hello");
  EXPECT_FALSE(plain.messages[0].binary);
  EXPECT_FALSE(plain.unicode);

  struct Case {
    const char* markup;
    const char* udh;
    const char* text;
  };
  const Case cases[] = {
      {"<b>Hello</b>", "050A0300051" "0", "Hello"},
      {"<B><b>Hi</B></b>", "050A03000210", "Hi"},                     // one run; a second close changes nothing
      {"</b>Hi", "", "Hi"},
      {"<sound=tada>Hi", "040B020003", "Hi"},
      {"Hi<animation='wink'>", "040D020206", "Hi"},
      {"<sound=nothing>Hi<zz>", "", "Hi"},                           // unknown names and tags are skipped
      {"<color 12>Hi", "060A040002000C", "Hi"},                       // a number after a blank
      {"<color=12>Hi", "", "Hi"},                                     // after "=" only names
      {"<colour=\"red\">a</colour>b",
       "0C0A040001000A" "0A040101000" "0", "ab"},                     // after the close the colour is 0
      {"<i><u>a</u></i>b", "050A03000160", "ab"},                  // runs that cover nothing are removed
      {"<big>a<small>b</big>c</small>d", "0A0A030001040A03010208", "abcd"},  // "</big>" ends only big
      {"a<strike>b</strike><b>", "050A03010180", "ab"},               // an empty run at the end is removed
      {"Hi <b unclosed", "", "Hi "},                                  // an unclosed "<" swallows the rest
  };
  for (const Case& c : cases) {
    const auto out = Encode(c.markup, 1);
    ASSERT_EQ(out.messages.size(), 1u) << c.markup;
    EXPECT_EQ(out.messages[0].udhHex, c.udh) << c.markup;
    const std::string udh = c.udh;
    if (udh.empty()) {
      EXPECT_EQ(out.messages[0].data, c.text) << c.markup;
    } else {
      EXPECT_TRUE(out.messages[0].binary);
      EXPECT_EQ(out.messages[0].data, PackGSM7Hex(c.text, static_cast<unsigned>(udh.size() / 2 % 7))) << c.markup;
    }
  }
}

TEST(EMSText, PositionsCountCharactersAsSent) {
  // "é" is one GSM character, "€" an escape pair: the run starts after them.
  EXPECT_EQ(Encode("\xC3\xA9<b>x</b>", 1).messages[0].udhHex, "050A03010110");
  EXPECT_EQ(Encode("\xE2\x82\xAC<b>x</b>y", 1).messages[0].udhHex, "050A03020110");
  const auto euro = Encode("\xE2\x82\xAC<b>x</b>", 1);
  EXPECT_EQ(UnpackGSM7HexToUTF8(euro.messages[0].data, 6), "\xE2\x82\xAC" "x");
}

TEST(EMSText, RunsContinueAcrossMessages) {
  const std::string body(200, 'a');
  const auto out = Encode("<b>" + body + "</b>", 0x5A);
  ASSERT_EQ(out.messages.size(), 2u);
  const std::string& first = out.messages[0].udhHex;
  const std::string& second = out.messages[1].udhHex;
  // 0003 5A 02 0n, then the run: in the first from 0, in the second from 0 again.
  EXPECT_EQ(first.substr(0, 12), "0A0003" "5A0201");
  EXPECT_EQ(second.substr(0, 12), "0A0003" "5A0202");
  const unsigned firstCount = static_cast<unsigned>(std::stoul(first.substr(18, 2), nullptr, 16));
  const unsigned secondCount = static_cast<unsigned>(std::stoul(second.substr(18, 2), nullptr, 16));
  EXPECT_EQ(first.substr(12, 6), "0A0300");
  EXPECT_EQ(second.substr(12, 6), "0A0300");
  EXPECT_EQ(first.substr(20), "10");
  EXPECT_EQ(firstCount + secondCount, 200u);
  EXPECT_EQ(UnpackGSM7HexToUTF8(out.messages[0].data, 12 % 7).size(), firstCount);
  // Header, data and the room for concatenation stay within a message.
  for (const auto& m : out.messages) EXPECT_LE(m.udhHex.size() + m.data.size(), 280u);
}

TEST(EMSText, UnicodeAndTheLimitOfTwentyMessages) {
  std::string greek;
  for (int i = 0; i < 70; ++i) greek += "\xCE\xB1";
  const auto out = Encode(greek, 1);
  EXPECT_TRUE(out.unicode);
  ASSERT_EQ(out.messages.size(), 2u);
  EXPECT_EQ(out.messages[0].data.size(), 65u * 4);
  EXPECT_EQ(out.messages[0].data.substr(0, 4), "03B1");
  EXPECT_TRUE(out.messages[0].binary);

  const auto many = Encode(std::string(20 * 148 + 500, 'z'), 1);
  EXPECT_EQ(many.messages.size(), ems_text::kMaxMessages);
  EXPECT_EQ(many.messages.back().udhHex, "050003011414");
}

}  // namespace
