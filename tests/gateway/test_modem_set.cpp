// Tests of LoadModemSet: the defaults of an empty section, and the fields
// that depend on other keys, on [TARSK] or on the link name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/links/modem_set.h"

namespace {

class ModemSetTest : public ::testing::Test {
 protected:
  // Every Load writes and reads a TARSK.INI inside this test's own data folder, because SetUp
  // points the INI layer there before any case runs.
  void SetUp() override { SMSIniSetFilename((data_.path() + "TARSK.INI").c_str()); }

  // Each call rebuilds the INI from nothing. Section keys go under "Modem - " plus the link name,
  // and tarsk keys go under [TARSK]. For example, link "COM3:" writes its keys to the section
  // "Modem - COM3:". A default-constructed ModemSet is then filled for index 1 of that link.
  ModemSet Load(const std::vector<std::pair<const char*, const char*>>& section,
                const std::vector<std::pair<const char*, const char*>>& tarsk = {},
                const std::string& link = "COM3:") {
    // Emptying the file first keeps keys written by an earlier case from reaching the next one.
    // This matters in FieldsThatDependOnOtherKeys, where one fixture runs every case in turn.
    WriteFileText(data_.path() + "TARSK.INI", "");
    DorvaneResetForTests();
    for (auto [key, value] : section) SMSIniWriteProfileString(("Modem - " + link).c_str(), key, value);
    for (auto [key, value] : tarsk) SMSIniWriteProfileString("TARSK", key, value);
    ModemSet set;
    LoadModemSet(1, link, set);
    return set;
  }

  QueueDataFolder data_;
};

// These are the values LoadModemSet gives when neither the link's section nor [TARSK] names any
// key.
TEST_F(ModemSetTest, AnEmptySectionGivesTheDefaults) {
  const ModemSet s = Load({});
  EXPECT_EQ(s.phoneNumber, "");
  EXPECT_EQ(s.receiveTo, "");
  EXPECT_FALSE(s.receiveToDirect);
  EXPECT_TRUE(s.modemSendResponseSimple);
  EXPECT_FALSE(s.modemSendWorkaround);
  EXPECT_FALSE(s.receiveSMS);
  EXPECT_TRUE(s.modemHardResetAfterError);
  EXPECT_EQ(s.mmsModeSwitchTimeout, 15u);
  // A 2000 ms poll is the default only without "Direct" reception, which raises it to 3000.
  EXPECT_EQ(s.receivePollMs, 2000u);
  EXPECT_EQ(s.delayAfterError, 0u);
  // Without a ReceiveTo key, no storage flag is set.
  EXPECT_FALSE(s.storageSM || s.storageME || s.storageBR);
}

TEST_F(ModemSetTest, FieldsThatDependOnOtherKeys) {
  // Each case carries both INI sections, the link name and a check, so one table drives every
  // dependent field.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> section, tarsk;
    std::string link;
    std::function<void(const ModemSet&)> check;
  };
  // Worked examples from the table follow. PhoneNumber keeps only the text before its first comma.
  // SMSC drops spaces, brackets and dashes, so "+44 (77) 0090-0123" becomes "+447700900123".
  // ReceivePoll is in seconds with 0 raised to 1, so 0 gives 1000 ms and 7 gives 7000 ms.
  const std::vector<Case> cases = {
      {"own number up to its first comma", {{"PhoneNumber", "+4477001,+4477002"}}, {}, "COM3:",
       [](const ModemSet& s) { EXPECT_EQ(s.phoneNumber, "+4477001"); }},
      {"centre cleaned", {{"SMSC", "+44 (77) 0090-0123"}}, {}, "COM3:",
       [](const ModemSet& s) { EXPECT_EQ(s.smsc, "+447700900123"); }},
      {"Direct reception", {{"ReceiveTo", "dIrEcT"}}, {}, "COM3:",
       [](const ModemSet& s) {
         // "dIrEcT" is matched in any case. It sets the flag, leaves receiveTo empty rather than
         // storing the word, and changes the poll default from 2000 to 3000 ms.
         EXPECT_TRUE(s.receiveToDirect);
         EXPECT_EQ(s.receiveTo, "");
         EXPECT_EQ(s.receivePollMs, 3000u);
       }},
      {"a storage", {{"ReceiveTo", "SM"}}, {}, "COM3:",
       [](const ModemSet& s) {
         // Any other ReceiveTo value is kept as the storage name, with the direct flag left off.
         EXPECT_FALSE(s.receiveToDirect);
         EXPECT_EQ(s.receiveTo, "SM");
       }},
      {"poll of 0 seconds is one second", {{"ReceivePoll", "0"}}, {}, "COM3:",
       [](const ModemSet& s) { EXPECT_EQ(s.receivePollMs, 1000u); }},
      {"poll in seconds", {{"ReceivePoll", "7"}}, {}, "COM3:",
       [](const ModemSet& s) { EXPECT_EQ(s.receivePollMs, 7000u); }},
      {"reception from [TARSK] when the section says nothing", {}, {{"ReceiveSMS", "Yes"}}, "COM3:",
       [](const ModemSet& s) { EXPECT_TRUE(s.receiveSMS); }},
      {"the section's reception wins", {{"ReceiveSMS", "No"}}, {{"ReceiveSMS", "Yes"}}, "COM3:",
       [](const ModemSet& s) { EXPECT_FALSE(s.receiveSMS); }},
      {"hard reset off in [TARSK] wins", {{"ModemHardResetAfterError", "Yes"}}, {{"ModemHardResetAfterError", "No"}},
       "COM3:", [](const ModemSet& s) { EXPECT_FALSE(s.modemHardResetAfterError); }},
      {"hard reset off in the section", {{"ModemHardResetAfterError", "No"}}, {}, "COM3:",
       [](const ModemSet& s) { EXPECT_FALSE(s.modemHardResetAfterError); }},
      {"send workaround by link name", {}, {}, "Multitech CDMA modem",
       [](const ModemSet& s) { EXPECT_TRUE(s.modemSendWorkaround); }},
      {"send workaround turned off for such a link", {{"ModemSendWorkaround", "No"}}, {}, "Multitech CDMA modem",
       [](const ModemSet& s) { EXPECT_FALSE(s.modemSendWorkaround); }},
      {"MMS switch time-out from [TARSK]", {}, {{"MMSModeSwitchTimeout", "40"}}, "COM3:",
       [](const ModemSet& s) { EXPECT_EQ(s.mmsModeSwitchTimeout, 40u); }},
  };
  // SCOPED_TRACE labels each failure with the case's name. Each case starts from an empty INI
  // because Load empties it first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Load(c.section, c.tarsk, c.link));
  }
}

}  // namespace
