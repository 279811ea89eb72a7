// Test of the inbound MMS fetch sharing a modem with the GSM modem link: the
// link holds the fake modem; the retrieval asks for it, the link gives it up,
// the stub dial-up "connects", the message is fetched through the WAP
// gateway's address (the content server as a plain proxy) and unpacked, and
// the modem goes back to the link, which opens it again. A modem link with
// ReceiveMMS starts its own retrieval thread.
#include <gtest/gtest.h>

#include "gateway/wap/mms_retrieval.h"
#include "shared/frame/orbell_binding.h"
#include "platform/file_claim.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_registry.h"
#include "tests/gateway/mms_content_peer.h"
#include "tests/gateway/modem_link_fixture.h"
#include "tests/shared/http_peers/peer_process.h"

namespace {

using namespace modem_link_test;

int RetrievalThreads() { return mms_test::ThreadsNamed("ThreadProcessInboundMMS"); }

TEST_F(ModemLinkTest, RetrievalTakesTheLinksModemForTheFetchAndGivesItBack) {
  http_test::UseProgramFolder();
  InitStatisticsCounters();
  ASSERT_NE(OrbellEntryPoints(), nullptr);
  mms_test::OneMessageServer server("mms-sharing", mms_test::RetrieveConf("M1", "+49", "", 3000));
  ASSERT_FALSE(server.port.empty());

  StartModem();
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return Trace().find("Modem initialization complete") != std::string::npos; }));
  const size_t opened = modem_->Count("ATZ");

  const std::string link = "SMPP - Sharing";
  Ini(link.c_str(), "WAPGatewayIP", server.Address().c_str());
  Ini(link.c_str(), "UseDial", "Yes");
  Ini(link.c_str(), "DialUpProfile", "gprs");
  Ini(link.c_str(), "UseModem", kLink);
  Ini("Orbell", "DialCommand", "true");
  Ini("Orbell", "HangUpCommand", "true");
  const std::string url = server.Url();
  const std::string notification = GetMMSINQDirectory(link) + "00000001.Q";
  WriteFileText(notification, FormatNotificationFile("+4930111", link, mms_test::Notification(url), url));

  EXPECT_EQ(ProcessInboundMMSQueueOnce(link), 1u);
  EXPECT_FALSE(fs::exists(notification));
  EXPECT_EQ(mms_test::FilesIn(GetMMSInDirectory(), ".hdr").size(), 1u);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("Releasing modem for other activities"), std::string::npos);
  for (const std::string line : {"After ModemAllocate - COM5: - OK", "After WSPRasDial - OK",
                                 "mm1 - got http ok response", "After ModemRelease - COM5:"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  // The link takes its modem back and opens it again.
  EXPECT_TRUE(modem_->WaitFor("ATZ", static_cast<int>(opened) + 1, 60));
  StopLink();
  CloseStatisticsCounters();
}

// The link's notification waits when the link starts: the thread the link
// starts for itself shares the link's modem for the fetch, the link has its
// modem afterwards, and the process's stop ends the thread.
TEST_F(ModemLinkTest, LinkWithReceiveMMSStartsItsRetrievalThread) {
  http_test::UseProgramFolder();
  InitStatisticsCounters();
  SetInboundMMSStartWaitForTests(100);
  ASSERT_NE(OrbellEntryPoints(), nullptr);
  mms_test::OneMessageServer server("mms-own-thread", mms_test::RetrieveConf("M2", "+49", "", 500));
  ASSERT_FALSE(server.port.empty());

  StartModem();
  Link("ReceiveMMS", "Yes");
  Link("WAPGatewayIP", server.Address().c_str());
  Link("UseDial", "Yes");
  Link("DialUpProfile", "gprs");
  Link("UseModem", kLink);
  Ini("Orbell", "DialCommand", "true");
  Ini("Orbell", "HangUpCommand", "true");
  const std::string url = server.Url();
  const std::string notification = GetMMSINQDirectory(kLink) + "00000001.Q";
  WriteFileText(notification, FormatNotificationFile("+4930111", kLink, mms_test::Notification(url), url));
  StartLink();

  EXPECT_TRUE(WaitFor([&] { return mms_test::FilesIn(GetMMSInDirectory(), ".hdr").size() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(notification); }));
  EXPECT_EQ(RetrievalThreads(), 1);
  EXPECT_TRUE(IsFileHeld(GetMMSINQDirectory(kLink) + "MMSINQ.LCK"));
  EXPECT_TRUE(WaitFor([&] { return Trace().find("Modem initialization complete") != std::string::npos; }));
  const std::string trace = Trace();
  EXPECT_NE(trace.find("After WSPRasDial - OK"), std::string::npos) << trace;

  StopRequested = 1;
  EXPECT_TRUE(WaitFor([] { return RetrievalThreads() == 0; }));
  StopLink();
  StopRequested = 0;
  EXPECT_FALSE(fs::exists(GetMMSINQDirectory(kLink) + "MMSINQ.LCK"));
  CloseStatisticsCounters();
}

}  // namespace
