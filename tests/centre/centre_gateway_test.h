// A centre test that sends texts through the built gateway: a fresh data
// folder both share, the centre's cached settings forgotten, and a node-smpp
// SMSC behind the gateway's SMPP link whose submit_sm lines the test reads.
// Used by the gateway queue's and the recipients' code-text tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/peers.h"

namespace centretest {

class TextsThroughGatewayTest : public linktest::GatewayProcessTest {
 protected:
  explicit TextsThroughGatewayTest(const char* folder) : folder_(folder) {}
  void SetUp() override {
    TARSK_NEED_PEERS(::peers::kNode, ::peers::kNodeSmpp);
    NewDataFolder(folder_);
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    ResetUniqueIDForTests();
    ForgetTarskStartSettings();
    ForgetLoopbackSecretForTests();
    ASSERT_TRUE(smsc_.Start({}, dir_ + "smsc.txt"));
  }
  void TearDown() override {
    smsc_.Stop();
    RemoveDataFolder();
  }
  std::vector<std::string> Submits() { return smsc_.Lines("submit"); }
  linktest::NodeSmsc smsc_;

 private:
  const char* folder_;
};

}  // namespace centretest
