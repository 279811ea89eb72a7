// The modem self-test once in real time, its pauses and time limits on the
// real clocks, against the fake modem on a pseudo-terminal mapped as "COM7:".
#include <gtest/gtest.h>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/frame/ui_clock.h"
#include "config/pages/modem_test.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/fake_modem.h"

namespace {

TEST(ModemSelfTestRealTime, AWorkingModemPasses) {
  ResetProgramStateForTests();
  QueueDataFolder data;
  modem_test::FakeModem fake("{}");
  ASSERT_TRUE(fake.ready());
  data.Ini("SerialPorts", "COM7", fake.pty().c_str());
  RealUiClock clock;
  configtest::ScriptedPort port(clock);
  port.Expect(configtest::Information("Initialised modem at 115200 bps"), kIdOk)
      .Expect(configtest::Information("Modem successfully tested!"), kIdOk);
  EXPECT_TRUE(TestModem(port, "COM7:", "1234"));
  EXPECT_EQ(fake.Log(), (std::vector<std::string>{"ATZ", "AT+CFUN?", "AT+CPIN?", "ATZ", "ATE0V1", "AT+CSMS=0",
                                                  "AT+CMGF=0", "AT+CMGS=86", "SMS-CANCELLED", "AT"}));
}

}  // namespace
