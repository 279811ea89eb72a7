// Tests of the traced test whether a text needs UCS-2 (a GSM round trip), and
// of the folding of Greek capitals that lets more texts pass it (the
// unicode_check module, over codec/gsm_alphabet.h).
#include "shared/encoding/unicode_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"

namespace {

TEST(FoldGreekCapitals, LookalikesOnlyAndUnicodeTest) {
  const std::string abg = "\xCE\x91\xCE\x92\xCE\x93";  // Alpha Beta Gamma
  EXPECT_TRUE(UTF8StringRequiresUnicodeEncoding(abg));
  const std::string folded = FoldGreekCapitals(abg);
  EXPECT_EQ(folded, "AB\xCE\x93");
  EXPECT_FALSE(UTF8StringRequiresUnicodeEncoding(folded));
  EXPECT_EQ(FoldGreekCapitals("\xCE\x95\xCE\x96\xCE\x97\xCE\x99\xCE\x9A\xCE\x9C\xCE\x9D\xCE\x9F\xCE\xA1\xCE\xA4\xCE\xA5\xCE\xA7"),
            "EZHIKMNOPTYX");
  EXPECT_EQ(FoldGreekCapitals("\xCE\xB1x\xE0\xCE\x91"), "\xCE\xB1x\xE0\xCE\x91");  // small alpha; inside a 3-byte form

  char area[16] = "\xCE\x91\xCE\x92" "cd";
  FoldGreekCapitals(area, sizeof area);
  EXPECT_STREQ(area, "ABcd");
  char unterminated[4] = {'\xCE', '\x91', 'x', 'y'};
  FoldGreekCapitals(unterminated, sizeof unterminated);
  EXPECT_STREQ(unterminated, "Ax");
}

TEST(UTF8StringRequiresUnicodeEncoding, RoundTripDecides) {
  struct Case {
    const char* text;
    bool unicode;
  };
  const std::vector<Case> cases = {
      {"Hello [x] {y} ~ 5\xE2\x82\xAC @home", false},
      {"\xC3\xA9t\xC3\xA9 \xC3\x84\xC3\x96\xC3\x9C \xC3\x9F \xCE\x94", false},
      {"\xC3\xA1", true},          // folds to "a"
      {"`quoted`", true},          // folds to "'"
      {"\xD0\x9F\xD1\x80\xD0\xB8", true},
      {"\xF0\x9F\x98\x80", true},
      {"tab\there", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8StringRequiresUnicodeEncoding(c.text), c.unicode) << c.text;
}

}  // namespace
