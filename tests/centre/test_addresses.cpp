// Tests of the address rules: phone numbers normalised by the sender's
// country and the operator's rules, prefix conversion, country codes,
// preferred senders, the one-entry profile cache, and RFC 822 addresses and
// display names against Python's email.utils.parseaddr, with the display-name
// index.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "centre/core/addresses.h"
#include "centre/core/email_address.h"
#include "centre/core/preferred_senders.h"
#include "shared/queue/phone_number.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {

// Each text is checked twice: as a whole it must be digits with at most one leading "+", while
// with kTypeSuffix a "/TYPE=PLMN" suffix in any case may follow the digits. So "+49/TYPE=PLMN"
// passes only the second check, and "/TYPE=PLMN" and "++49" pass neither.
TEST(Addresses, PhoneNumbersAndCountryCodes) {
  for (auto [text, whole, typed] : std::vector<std::tuple<const char*, bool, bool>>{
           {"+4930111", true, true}, {"4930111", true, true}, {"+", false, false}, {"", false, false},
           {"+49/TYPE=PLMN", false, true}, {"+49/type=plmn", false, true}, {"49a", false, false},
           {"/TYPE=PLMN", false, false}, {"++49", false, false}}) {
    EXPECT_EQ(IsPhoneNumber(text), whole) << text;
    EXPECT_EQ(IsPhoneNumber(text, PhoneNumberEnd::kTypeSuffix), typed) << text;
  }
  // The count takes a leading "+" and the digits up to the first other character. So "+44123x5"
  // gives 6 and the "5" after the "x" is ignored, and "12 34" stops at the space with 2.
  EXPECT_EQ(CountDialDigits("+44123x5"), 6u);
  EXPECT_EQ(CountDialDigits("12 34"), 2u);
  EXPECT_EQ(CountDialDigits("x"), 0u);
  // The code returned is the start of the number with its "+", so "+2125550100" gives "+212" and
  // "+7900" gives "+7". A number without "+", or with a start not in the table, gives an empty
  // code.
  for (auto [number, code] : std::vector<std::pair<const char*, const char*>>{
           {"+14155550100", "+1"}, {"+447700900000", "+44"}, {"+2125550100", "+212"}, {"+99912", "+999"},
           {"+7900", "+7"}, {"+210", "+210"}, {"+80", ""}, {"4477", ""}, {"+", ""}})
    EXPECT_EQ(LookUpCountryCode(number), code) << number;
}

// This is used as the countryPrefix hook: for country digits "44" it names "9" as the dialled
// prefix that stands for the sender's country, and other countries get none.
std::string Prefix44(std::string_view digits) { return digits == "44" ? "9" : ""; }

TEST(Addresses, NormalizePhoneNumberCases) {
  NumberRules rules;  // ShortCodeMaxLength 5, national prefix "0"
  struct Case {
    const char* sender;
    const char* number;
    const char* expected;
  };
  // Traces with national prefix "0" and sender country +44: "004930111222" turns "00" into "+",
  // "07700900123" swaps "0" for "+44", "447700900123" already starts with the country digits and
  // only gains "+", and "7700900123" gains "+44". Senders without "+", or whose code is unknown,
  // leave the number as dialled.
  const Case defaults[] = {
      {"+447700900000", "12345", "12345"},           // a short code ("+" counts as one)
      {"+447700900000", "+4930111", "+4930111"},     // already international
      {"+447700900000", "004930111222", "+4930111222"},
      {"+447700900000", "07700900123", "+447700900123"},
      {"+447700900000", "447700900123", "+447700900123"},
      {"+447700900000", "7700900123", "+447700900123"},
      {"+14155550100", "0114930111222", "+4930111222"},
      {"+447700900000", "0114930111222", "+44114930111222"},  // "011" only for +1
      {"447700900000", "07700900123", "07700900123"},          // no country from the sender
      {"+0123456", "07700900123", "07700900123"},
  };
  for (const Case& c : defaults) EXPECT_EQ(NormalizePhoneNumber(c.sender, c.number, rules), c.expected) << c.number;

  // With no short codes, even "123" is completed with the sender's country.
  rules.shortCodeMaxLength = 0;
  EXPECT_EQ(NormalizePhoneNumber("+447700900000", "123", rules), "+44123");
  // A seven-digit number takes the local prefix first: "0301"+"5550100" becomes "03015550100",
  // then the national "0" becomes "+44", giving "+443015550100".
  rules.localNumberMaxLength = 7;
  rules.localNumberPrefix = "0301";
  EXPECT_EQ(NormalizePhoneNumber("+447700900000", "5550100", rules), "+443015550100");
  rules.localNumberPrefix.clear();
  // The three digits after the sender's country code ("303") become the city and go in front of
  // the local number; the sender's "/TYPE=PLMN" suffix does not disturb this.
  rules.cityCodeLength = 3;
  EXPECT_EQ(NormalizePhoneNumber("+443035550199/TYPE=PLMN", "5550100", rules), "+443035550100");
  EXPECT_EQ(NormalizePhoneNumber("+4430355501999", "5550100", rules), "+445550100") << "sender too long: no city";
  // Resetting to defaults keeps the earlier local-number and city settings out of the
  // country-prefix checks that follow.
  rules = NumberRules{};
  rules.countryPrefix = Prefix44;
  EXPECT_EQ(NormalizePhoneNumber("+447700900000", "97700900123", rules), "+447700900123");
  EXPECT_EQ(NormalizePhoneNumber("+497700900000", "07700900123", rules), "+497700900123");
  // The dn code is removed only when it starts at an offset within the 2 to 3 range: in "0155123"
  // the "55" at offset 2 goes, leaving "01123" and so "+491123", while in "0123455" it sits at
  // offset 5 and stays.
  rules.dnCode = "55";
  rules.dnOffsetMin = 2;
  rules.dnOffsetMax = 3;
  EXPECT_EQ(NormalizePhoneNumber("+497700900000", "0155123", rules), "+491123") << "the code at 2 goes";
  EXPECT_EQ(NormalizePhoneNumber("+497700900000", "0123455", rules), "+49123455") << "outside the offsets";

  // Pairs are "from:to", separated by commas, matched without regard to case and after leading
  // spaces. The first match in list order wins, so "00:+" is applied before "0049:+49x" is tried.
  // An empty "to" strips the prefix, entries without a colon are skipped, and empty input stays
  // empty.
  EXPECT_EQ(ApplyRecipientPrefixConvert("0049123", "00:+, 0049:+49x"), "+49123");
  EXPECT_EQ(ApplyRecipientPrefixConvert("A123", "b:, a:Z"), "Z123");
  EXPECT_EQ(ApplyRecipientPrefixConvert("9123", "9:"), "123");
  EXPECT_EQ(ApplyRecipientPrefixConvert("9123", "nocolon,8:1"), "9123");
  EXPECT_EQ(ApplyRecipientPrefixConvert("", "9:1"), "");
}

TEST(Addresses, PreferredSendersAndTheProfileCache) {
  // Each entry is "address,value". The lookup matches the address without regard to case and gives
  // the first entry's value unless a wanted value is named, which is also matched without regard
  // to case.
  SetPreferredSenderList({"mms@example.com,r1", "+4930111,r2", "+4930111,r3"});
  EXPECT_EQ(FindPreferredSender("MMS@example.com"), "r1");
  EXPECT_EQ(FindPreferredSender("+4930111"), "r2");
  EXPECT_EQ(FindPreferredSender("+4930111", "R3"), "r3");
  EXPECT_FALSE(FindPreferredSender("+4930111", "r1"));
  EXPECT_FALSE(FindPreferredSender(""));
  // The list is global, so it is emptied again for later tests.
  SetPreferredSenderList({});

  // The cache holds one request. Asking again for the same section, key and file, in any case,
  // answers "SMS" even though the file has changed, and asking for "Other" replaces the entry, so
  // the next Protocol read sees "MM7".
  QueueDataFolder data;
  const std::string ini = data.path() + "VASP.INI";
  WriteFileText(ini, "[VASP]\nProtocol=SMS\n");
  EXPECT_EQ(GetCachedProfileString("VASP", "Protocol", "", ini), "SMS");
  WriteFileText(ini, "[VASP]\nProtocol=MM7\n");
  EXPECT_EQ(GetCachedProfileString("vasp", "PROTOCOL", "", ini), "SMS") << "the same request is answered from the cache";
  EXPECT_EQ(GetCachedProfileString("VASP", "Other", "d", ini), "d");
  EXPECT_EQ(GetCachedProfileString("VASP", "Protocol", "", ini), "MM7");
}

TEST(Addresses, EMailAddressesAndNames) {
  struct Case {
    const char* text;
    const char* address;
    const char* name;
    // Only cases marked true are compared with Python's parseaddr further down.
    bool rfcAgrees;  // Python's parseaddr gives the same pair
  };
  const Case cases[] = {
      {"John Doe <john@example.com>", "john@example.com", "John Doe", true},
      {"\"Doe, John <x>\" <john@example.com>", "john@example.com", "Doe, John <x>", true},
      {"john@example.com (John Doe)", "john@example.com", "John Doe", true},
      {"<john@example.com>", "john@example.com", "", true},
      {"(comment (nested)) <a@b.c>", "a@b.c", "comment (nested)", false},
      {"Name <<a@b.c>>", "a@b.c", "Name", false},
      {"john@example.com", "john@example.com", "john@example.com", false},  // a bare address is its own name
      {"{x (y)} a@b.c (real)", "{x (y)} a@b.c", "real", false},
      {"'a@b.c'", "a@b.c", "a@b.c", false},
      {"\"\\\"q\\\"\" <a@b.c>", "a@b.c", "\\\"q\\\"", false},
      {"a@b.c\r\nBcc: x@y.z", "a@b.c", "a@b.c", false},
      {"Broken <a@b.c", "a@b.c", "Broken", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractEMailAddress(c.text), c.address) << c.text;
    EXPECT_EQ(ExtractEMailName(c.text), c.name) << c.text;
  }
  // Longer addresses are cut to 250 characters.
  EXPECT_EQ(ExtractEMailAddress(std::string(300, 'a') + "@b.c").size(), 250u);

  TARSK_NEED_PEERS(peers::kPython3);
  for (const Case& c : cases) {
    if (!c.rfcAgrees) continue;
    // The text goes to the shell inside single quotes, so this check works only for cases with no
    // single quote. Python prints the address and then the name, one per line.
    const std::string peer = RunCommand(
        "python3 -c 'import sys,email.utils; n,a=email.utils.parseaddr(sys.argv[1]); print(a); print(n)' '" +
        std::string(c.text) + "'");
    EXPECT_EQ(peer, std::string(c.address) + "\n" + c.name + "\n") << c.text;
  }
}

TEST(Addresses, DisplayNameIndex) {
  QueueDataFolder data;
  // Names are kept per account. A second AddEMailName replaces the first, and names are cut to 255
  // characters. An account of "../acc" is refused by both add and find.
  EXPECT_FALSE(FindEMailName("acc", "a@b.c"));
  ASSERT_TRUE(AddEMailName("acc", "a@b.c", "First Name"));
  ASSERT_TRUE(AddEMailName("acc", "a@b.c", "Second Name"));
  ASSERT_TRUE(AddEMailName("acc", "x@y.z", std::string(300, 'n')));
  EXPECT_EQ(FindEMailName("acc", "a@b.c"), "Second Name");
  EXPECT_EQ(FindEMailName("acc", "x@y.z"), std::string(255, 'n'));
  EXPECT_FALSE(FindEMailName("other", "a@b.c"));
  EXPECT_FALSE(AddEMailName("../acc", "a@b.c", "n"));
  EXPECT_FALSE(FindEMailName("../acc", "a@b.c"));
}

}  // namespace
