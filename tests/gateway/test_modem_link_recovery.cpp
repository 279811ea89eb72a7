// Tests of the GSM modem link against the fake modem: recovery of a modem
// that stops answering, sharing the modem through Orbell (and running without
// it) and settings changed while the link runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "shared/frame/orbell_binding.h"
#include "tests/gateway/modem_link_fixture.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace {

using namespace modem_link_test;

// ---- Recovery ---------------------------------------------------------------------------------

TEST_F(ModemLinkTest, SilentModemIsTestedResetAndReopened) {
  StartModem();
  std::string first = Queue("QF0001.req", "PhoneNumber=+447700900001\r\nData=one\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(first); }));
  // From now on the modem says nothing at all, not even the prompt.
  modem_->Set("rules", R"([{"match": "AT+CMGS", "reply": "", "times": 100000}, )"
                       R"({"match": "", "silent": true, "times": 100000}])");
  std::string second = Queue("QF0002.req", "PhoneNumber=+447700900002\r\nData=two\r\n");
  // Tested after the file and again at the end of the pass: a modem back by
  // then would keep the link; this one stays silent through both.
  ASSERT_TRUE(modem_->WaitFor("AT+CFUN=1,1", 2, 240)) << "hard reset after each failed test";
  EXPECT_GE(modem_->Count("ATE0V1"), 5u) << "link set-up, then each test and its second try";
  const size_t resets = modem_->Count("ATZ");
  modem_->Set("rules", "[]");
  ASSERT_TRUE(modem_->WaitFor("ATZ", static_cast<int>(resets) + 1, 120)) << "reopened after the back-off";
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(second); }, 120));
  StopLink();
  EXPECT_NE(Trace().find("modem test failed"), std::string::npos);
}

TEST_F(ModemLinkTest, PastFiftyFailuresInARowTheModemIsNoLongerTestedButReopened) {
  constexpr int kFiles = 52;
  StartModem(R"({"rules": [{"match": "SMS:", "reply": "\r\n+CMS ERROR: 500\r\n", "times": 52}]})");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "QZ%04d.req", i);
    Queue(name, "PhoneNumber=+4477009" + std::to_string(10000 + i) + "\r\nData=x\r\n");
  }
  StartLink();
  ASSERT_TRUE(modem_->WaitFor("AT+CFUN=1,1", 1, 400)) << "the hard reset comes once the test is skipped";
  // One ATE0V1 of the initialisation, then one passing test after each of
  // the first 50 failures; the 51st is not tested.
  EXPECT_EQ(modem_->Count("ATE0V1"), 51u);
  const size_t opened = modem_->Count("ATZ");
  EXPECT_TRUE(modem_->WaitFor("ATZ", static_cast<int>(opened) + 2, 60)) << "closed and opened again";
  StopLink();
}

// ---- Sharing ------------------------------------------------------------------------------------

TEST_F(ModemLinkTest, SharedModemIsTakenBeforeOpeningAndGivenUpOnRequest) {
  const OrbellApi* orbell = OrbellEntryPoints();
  ASSERT_NE(orbell, nullptr);
  uintptr_t mine = orbell->ModemAllocate(kLink, 0, nullptr);
  ASSERT_NE(mine, 0u);
  StartModem();
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return Trace().find("Before ModemAllocate - COM5:") != std::string::npos; }));
  EXPECT_EQ(modem_->Log().size(), 0u) << "nothing sent before the modem is reserved";
  orbell->ModemRelease(mine);
  ASSERT_TRUE(modem_->WaitFor("ATZ"));
  ASSERT_TRUE(WaitFor([&] { return Trace().find("Modem initialization complete") != std::string::npos; }));

  // Another activity asks: the link gives the modem up (no reception, so
  // the receive silence is long past) and takes it again afterwards.
  std::atomic<uintptr_t> other{0};
  std::thread waiter([&] { other = orbell->ModemAllocate(kLink, 120, nullptr); });
  waiter.join();
  ASSERT_NE(other.load(), 0u);
  EXPECT_NE(Trace().find("Releasing modem for other activities"), std::string::npos);
  EXPECT_NE(Trace().find("After ModemRelease - COM5:"), std::string::npos);
  orbell->ModemRelease(other.load());
  EXPECT_TRUE(modem_->WaitFor("ATZ", 2, 60)) << "opened and initialised again";
  StopLink();
}

TEST_F(ModemLinkTest, ReceivingLinkWaitsForSilenceAtPassEndButReleasesAfterAFile) {
  Ini("TARSK", "MMSModeSwitchTimeout", "600");
  Link("ReceiveSMS", "Yes");
  StartModem();
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return Trace().find("Modem initialization complete") != std::string::npos; }));
  modem_->Inject(kDeliverHi);  // a message just came in
  ASSERT_TRUE(WaitFor([&] { return !Inbound(".in").empty(); }));
  const OrbellApi* orbell = OrbellEntryPoints();
  std::atomic<uintptr_t> other{0};
  std::thread waiter([&] { other = orbell->ModemAllocate(kLink, 120, nullptr); });
  ASSERT_TRUE(WaitFor([&] { return Trace().find("Waiting for SMS receive activity to slow down") != std::string::npos; }));
  EXPECT_EQ(other.load(), 0u);
  std::string file = Queue("QH0001.req", "PhoneNumber=+447700900001\r\nData=hi\r\n");
  waiter.join();
  EXPECT_FALSE(fs::exists(file));
  ASSERT_NE(other.load(), 0u) << "released right after the file";
  EXPECT_EQ(modem_->Count("AT+CNMI=2,0"), 2u) << "set up, then the close command";
  orbell->ModemRelease(other.load());
  StopLink();
}

// Binding remembers absence, so this runs in a process of its own.
TEST_F(ModemLinkTest, ChildUsesTheModemWithoutReservation) {
  if (!std::getenv("TARSK_MODEM_LINK_CHILD")) GTEST_SKIP() << "runs inside the next test";
  EXPECT_EQ(OrbellEntryPoints(), nullptr);
  StartModem();
  std::string file = Queue("QN0001.req", "PhoneNumber=+447700900001\r\nData=hi\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }));
  StopLink();
  EXPECT_EQ(Trace().find("ModemAllocate"), std::string::npos);
}

TEST(ModemLinkSharing, WithoutOrbellTheModemIsUsedWithoutReservation) {
  test_support::TempFolder empty("no-orbell");
  EXPECT_EQ(test_support::RunThisTestProgram("ModemLinkTest.ChildUsesTheModemWithoutReservation",
                                             {{"TARSK_PROGRAM_DIR", empty.path()}, {"TARSK_MODEM_LINK_CHILD", "1"}}),
            0);
}

// ---- Settings changed while running --------------------------------------------------------------

TEST_F(ModemLinkTest, ChangedSettingsApplyInPlaceOrReopenTheModem) {
  Link("ReceiveSMS", "Yes");  // every pass polls: a counted sign that passes, and their checks, went by
  StartModem();
  std::string first = Queue("QL0001.req", "PhoneNumber=+447700900001\r\nData=one\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(first); }));
  const size_t opened = modem_->Count("ATZ");  // the opening's speed test and the initialisation
  Link("Validity", "12h");
  Link("DelayAfterError", "10");
  ASSERT_TRUE(modem_->WaitFor("AT+CPMS=\"ME\"", static_cast<int>(modem_->Count("AT+CPMS=\"ME\"")) + 3, 60));
  std::string second = Queue("QL0002.req", "PhoneNumber=+447700900002\r\nData=two\r\n");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(second); }));
  EXPECT_EQ(modem_->Count("ATZ"), opened) << "no reconnection for these";
  Link("SMSC", "+447000000123");
  ASSERT_TRUE(modem_->WaitFor("ATZ", static_cast<int>(opened * 2), 60)) << "the SMSC reopens the modem";
  std::string third = Queue("QL0003.req", "PhoneNumber=+447700900003\r\nData=three\r\n");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(third); }));
  StopLink();
  std::vector<std::pair<unsigned, std::string>> pdus = SentPdus();
  ASSERT_EQ(pdus.size(), 3u);
  EXPECT_EQ(pdus[0].second.substr(0, 4), "0001") << "no validity at first";
  EXPECT_EQ(pdus[1].second.substr(0, 4), "0011");
  EXPECT_NE(pdus[1].second.find("00008F"), std::string::npos) << "12 hours: " << pdus[1].second;
  EXPECT_EQ(pdus[2].second.rfind("0791440700001032", 0), 0u) << pdus[2].second;
}

}  // namespace
