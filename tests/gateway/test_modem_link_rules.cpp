// Tests of the modem link's rules that need no modem: which setting changes
// reopen the modem and which are taken over in place, the message-id key a
// "+CMGS:" reply stores for its status report, and the text-mode body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/links/modem_link.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/section_names.h"
#include "tests/shared/queue_test_util.h"

namespace {

// The link's name as listed under [TARSK] Modem1; ConnectionSectionName turns it into the section
// that holds the link's own settings.
constexpr const char* kLink = "COM5:";

// One setting change: the key is written as before, loaded into a ModemSet, then rewritten as
// after, and CheckReloadModemSet is run against the record loaded first.
struct ReloadCase {
  const char* section;  // "": the link's own
  const char* key;
  const char* before;
  const char* after;
  // The value CheckReloadModemSet must return for this change: 1 when the modem has to be
  // reopened, 0 when the new value is taken over in place.
  int reinitialise;
};

// The ReceiveTo and SMSAccess pairs that differ only in case ("SM" to "sm", "GPRS" to "gprs")
// expect 0, so those values compare without case.
TEST(ModemLinkRules, SettingChangesReopenTheModemOrApplyInPlace) {
  const std::vector<ReloadCase> cases = {
      {"", "DelayAfterError", "0", "250", 0},
      {"", "Validity", "", "2d", 0},
      {"", "PhoneNumber", "+4470001", "+4470002,x", 0},
      {"", "PIN", "", "1234", 0},
      {"", "ExcludeSMSC", "No", "Yes", 0},
      {"", "ModemSendWorkaround", "No", "Yes", 0},
      {"", "ModemSendResponseSimple", "Yes", "No", 0},
      {"", "RouteName", "", "R1", 0},
      {"", "DisableDeliveryReceipt", "", "Yes", 0},
      {"", "ModemHardResetAfterError", "Yes", "No", 0},
      {"", "ReceivePoll", "2", "5", 0},
      {"TARSK", "MMSModeSwitchTimeout", "15", "40", 0},
      {"", "SMSC", "+447000", "+447001", 1},
      {"", "ModemTextMode", "No", "Yes", 1},
      {"", "AllowPhase2Plus", "No", "Yes", 1},
      {"", "ModemSendExtraCR", "No", "Yes", 1},
      {"", "DelayAfterSend", "", "100", 1},
      {"", "ReceiveTo", "SM", "ME", 1},
      {"", "ReceiveTo", "SM", "sm", 0},
      {"", "ReceiveTo", "", "Direct", 1},
      {"", "ReceiveTo", "Direct", "direct", 0},
      {"", "ReceiveMMS", "No", "Yes", 1},
      {"", "ReceiveSMS", "No", "Yes", 1},
      {"", "SMSAccess", "GPRS", "gprs", 0},
      {"", "SMSAccess", "GPRS", "GSM", 1},
  };
  const std::string own = ConnectionSectionName(kLink);
  for (const ReloadCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ": " + c.before + " -> " + c.after);
    QueueDataFolder data;
    // An empty section string has a zero first character and falls back to the link's own section;
    // only MMSModeSwitchTimeout is read from [TARSK].
    const std::string section = *c.section ? c.section : own;
    // The link must stay listed as Modem1, or the check returns 1 whatever key changed (see
    // ALinkNoLongerListedReinitialises).
    data.Ini("TARSK", "Modem1", kLink);
    data.Ini(section.c_str(), c.key, c.before);
    ModemSet set;
    LoadModemSet(1, kLink, set);
    EXPECT_EQ(CheckReloadModemSet(1, kLink, set), 0) << "nothing changed yet";
    data.Ini(section.c_str(), c.key, c.after);
    // Loaded after the change, fresh is the record that an in-place takeover must turn set into.
    ModemSet fresh;
    LoadModemSet(1, kLink, fresh);
    EXPECT_EQ(CheckReloadModemSet(1, kLink, set), c.reinitialise);
    // All twelve fields are compared whatever key changed, so a takeover must also leave the
    // untouched fields equal to the file.
    if (c.reinitialise == 0) {
      // Taken over in place: the record in use now reads as a fresh one.
      EXPECT_EQ(set.delayAfterError, fresh.delayAfterError);
      EXPECT_EQ(set.validity, fresh.validity);
      EXPECT_EQ(set.phoneNumber, fresh.phoneNumber);
      EXPECT_EQ(set.pin, fresh.pin);
      EXPECT_EQ(set.excludeSMSC, fresh.excludeSMSC);
      EXPECT_EQ(set.modemSendWorkaround, fresh.modemSendWorkaround);
      EXPECT_EQ(set.modemSendResponseSimple, fresh.modemSendResponseSimple);
      EXPECT_EQ(set.routeName, fresh.routeName);
      EXPECT_EQ(set.disableDeliveryReceipt, fresh.disableDeliveryReceipt);
      EXPECT_EQ(set.modemHardResetAfterError, fresh.modemHardResetAfterError);
      EXPECT_EQ(set.receivePollMs, fresh.receivePollMs);
      EXPECT_EQ(set.mmsModeSwitchTimeout, fresh.mmsModeSwitchTimeout);
      // Once taken over, the record matches the file, so a second check finds nothing more to do.
      EXPECT_EQ(CheckReloadModemSet(1, kLink, set), 0);
    }
  }
}

TEST(ModemLinkRules, ALinkNoLongerListedReinitialises) {
  QueueDataFolder data;
  data.Ini("TARSK", "Modem1", kLink);
  ModemSet set;
  LoadModemSet(1, kLink, set);
  EXPECT_EQ(CheckReloadModemSet(1, "com5:", set), 0) << "names compare without case";
  data.Ini("TARSK", "Modem1", "COM6:");
  EXPECT_EQ(CheckReloadModemSet(1, kLink, set), 1);
  // An index of -1 names no Modem entry, so there is nothing to compare and the result is 0.
  EXPECT_EQ(CheckReloadModemSet(-1, kLink, set), 0) << "no entry to check";
}

// The key is the reference as two hex digits, a dash, then the recipient's last 8 digits: 17 and
// "+15550001234" give "11-50001234". A recipient shorter than 8 digits is kept whole, so "12345"
// gives "01-12345". Only references 1 to 255 are stored: 0, 300 and 4294967313 (2^32 + 17) are
// refused.
TEST(ModemLinkRules, SubmitReferenceIsStoredUnderItsReportKey) {
  struct Case {
    const char* reply;
    const char* recipient;
    const char* key;  // nullptr: nothing stored
  };
  const std::vector<Case> cases = {
      {"\r\n+CMGS: 17\r\n\r\nOK\r\n", "+15550001234", "11-50001234"},
      {"+cmgs:255\r\nOK\r\n", "+15550001234", "FF-50001234"},
      {"+CMGS: 1", "12345", "01-12345"},
      {"\r\n+CMGS: 0\r\n\r\nOK\r\n", "+15550001234", nullptr},
      {"\r\n+CMGS: 300\r\n\r\nOK\r\n", "+15550001234", nullptr},
      {"\r\n+CMGS: 4294967313\r\n", "+15550001234", nullptr},  // 17 once wrapped: never taken as 17
      {"\r\n+CMGS: \r\nOK\r\n", "+15550001234", nullptr},
      {"\r\nOK\r\n", "+15550001234", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    QueueDataFolder data;
    // The request file "QM0001.req" is stored as the local id "QM0001", without its extension.
    int stored = StoreModemMessageId(kLink, c.reply, "QM0001.req", "alice", "+4470009", c.recipient);
    // A non-zero return means a key was stored; it must be so exactly when the case names one.
    EXPECT_EQ(stored != 0, c.key != nullptr);
    if (c.key == nullptr) continue;
    char localId[256] = "", user[256] = "", sender[256] = "", recipient[256] = "";
    ASSERT_NE(SMSCMessageIdGet(kLink, c.key, localId, user, sender, recipient), 0);
    EXPECT_STREQ(localId, "QM0001");
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(sender, "+4470009");
    EXPECT_STREQ(recipient, c.recipient);
  }
}

// Ctrl-Z (0x1A) ends and ESC (0x1B) cancels text-mode input; each of these, and 0x7F, becomes a
// space. After that, the embedded "AT+CMGD=1,4" can only be read as message text, and CR LF passes
// unchanged.
TEST(ModemLinkRules, TextModeBodyCannotEndOrCancelTheInput) {
  EXPECT_EQ(TextModeBody("one\x1A" "AT+CMGD=1,4\r\ntwo\x1B three\x7F"), "one AT+CMGD=1,4\r\ntwo  three ");
  EXPECT_EQ(TextModeBody("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC") << "UTF-8 stays as it is";
}

}  // namespace
