// Tests of the inbound MMS retrieval threads as threads: however many
// notifications for a link arrive at once, one thread runs for it (its lock
// held), it fetches what they announce, and it ends with the process's stop
// flag, which also ends a wait for the centre's answer. A program of its own:
// the stop flag is the process's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../shared/http_peers/peer_process.h"
#include "../shared/queue_test_util.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/wap/inbound_wap_push.h"
#include "gateway/wap/mms_retrieval.h"
#include "mms_content_peer.h"
#include "platform/file_claim.h"
#include "shared/frame/orbell_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"

namespace fs = std::filesystem;

namespace {

using namespace mms_test;

std::string PushFor(const std::string& url) { return Push(Notification(url, "t")); }

size_t FilesInCount(const std::string& dir, const std::string& extension) { return FilesIn(dir, extension).size(); }

TEST(MMSThread, OneThreadPerLinkFetchesABurstAndEndsWithTheStop) {
  QueueDataFolder data;
  http_test::UseProgramFolder();
  SetDebugLogName("SMSDEBUG", data.path());
  InitStatisticsCounters();
  SetInboundMMSStartWaitForTests(100);
  OneMessageServer server("mms-thread", Bytes{0x8C, 0x84, 0x98, 't', 0, 0x8D, 0x92, 0x84, 0x83, 'h', 'i'});
  ASSERT_FALSE(server.port.empty());

  // Eight notifications of one link from four inbound threads at once.
  const std::string link = "SMPP - T";
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 2; ++i) {
        SMSMessageRecord m{};
        const std::string url = server.Url() + "?" + std::to_string(t * 2 + i);
        std::snprintf(m.Data, sizeof m.Data, "%s", PushFor(url).c_str());
        std::snprintf(m.ModemName, sizeof m.ModemName, "%s", link.c_str());
        EXPECT_EQ(ProcessInboundWAPPush(m), WAPPushOutcome::Done);
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(ThreadsNamed("ThreadProcessInboundMMS"), 1);
  EXPECT_TRUE(IsFileHeld(GetMMSINQDirectory(link) + "MMSINQ.LCK"));
  // Every message is fetched and unpacked, every notification gone.
  EXPECT_TRUE(WaitFor([&] { return FilesInCount(GetMMSInDirectory(), ".hdr") == 8; }));
  EXPECT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GetMMSINQDirectory(link), ec))
      if (e.path().extension() == ".Q") return false;
    return true;
  }));
  StartInboundMMSThread(link);  // running: nothing more starts
  EXPECT_EQ(ThreadsNamed("ThreadProcessInboundMMS"), 1);

  // A centre that never answers: the wait ends with the stop.
  int centrePort = 0;
  const int listener = test_support::ListenLoopback(centrePort);
  ASSERT_GE(listener, 0);
  data.PavoIni("PAVO", "WebPort", std::to_string(centrePort).c_str());
  const Bytes retrieved{0x8C, 0x84, 0x98, 't', 0, 0x8D, 0x92, 0x84, 0x83, 'h', 'i'};
  std::atomic<bool> routed{true}, returned{false};
  std::thread email([&] {
    routed = RouteInboundMMSToEMail("ann@example.org", "", Bytes{}, retrieved);
    returned = true;
  });
  const int accepted = test_support::AcceptWithin(listener, 10);
  EXPECT_GE(accepted, 0);
  StopRequested = 1;
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 10));
  email.join();
  EXPECT_FALSE(routed);
  EXPECT_TRUE(WaitFor([] { return ThreadsNamed("ThreadProcessInboundMMS") == 0; }));
  EXPECT_FALSE(fs::exists(GetMMSINQDirectory(link) + "MMSINQ.LCK"));
  ::close(accepted);
  ::close(listener);
  StopRequested = 0;
  CloseDebugLog();
  CloseStatisticsCounters();
}

// The modem is shared with another user (as a modem link holds it): the
// retrieval thread asks for it, gets it once given up, dials (a stub dial-up),
// fetches through the WAP gateway's address (a plain proxy here), and hands
// the modem back, hung up, when it is idle and the other user asks again.
TEST(MMSThread, SharedModemIsTakenForTheFetchAndGivenBackWhenIdle) {
  QueueDataFolder data;
  http_test::UseProgramFolder();
  SetDebugLogName("SMSDEBUG", data.path());
  g_Trace.debug = true;
  InitStatisticsCounters();
  SetInboundMMSStartWaitForTests(100);
  const OrbellApi* orbell = OrbellEntryPoints();
  ASSERT_NE(orbell, nullptr);
  OneMessageServer server("mms-modem", Bytes{0x8C, 0x84, 0x98, 't', 0, 0x8D, 0x92, 0x84, 0x83, 'h', 'i'});
  ASSERT_FALSE(server.port.empty());
  const std::string link = "SMPP - D";
  data.Ini(link.c_str(), "WAPGatewayIP", server.Address().c_str());
  data.Ini(link.c_str(), "UseDial", "Yes");
  data.Ini(link.c_str(), "DialUpProfile", "gprs");
  data.Ini(link.c_str(), "UseModem", "Modem7");
  data.Ini("Orbell", "DialCommand", "true");
  data.Ini("Orbell", "HangUpCommand", "true");

  std::atomic<int> linkStop{0};
  uintptr_t held = orbell->ModemAllocate("Modem7", 5, &linkStop);
  ASSERT_NE(held, 0u);
  // The other user gives the modem up when asked, as a modem link does.
  std::thread other([&] {
    while (!orbell->ModemRequested(held)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    orbell->ModemRelease(held);
  });
  const std::string url = server.Url();
  SMSMessageRecord m{};
  std::snprintf(m.Data, sizeof m.Data, "%s", PushFor(url).c_str());
  std::snprintf(m.ModemName, sizeof m.ModemName, "%s", link.c_str());
  ASSERT_EQ(ProcessInboundWAPPush(m), WAPPushOutcome::Done);
  other.join();
  EXPECT_TRUE(WaitFor([&] { return FilesInCount(GetMMSInDirectory(), ".hdr") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return FilesInCount(GetMMSINQDirectory(link), ".Q") == 0; }));
  // Asked again, the idle thread hangs up and gives the modem back.
  held = orbell->ModemAllocate("Modem7", 30, &linkStop);
  EXPECT_NE(held, 0u);
  // The modem is ours the moment it is given back, a moment before its thread traces that.
  EXPECT_TRUE(WaitFor([&] {
    return CountOf(ReadFileText(data.path() + "SMSDEBUG.LOG"), "After ModemRelease - Modem7") != 0;
  }));
  const std::string trace = ReadFileText(data.path() + "SMSDEBUG.LOG");
  for (const char* line :
       {"Before ModemAllocate - Modem7", "After ModemAllocate - Modem7 - OK", "Before WSPRasDial - gprs",
        "After WSPRasDial - OK", "Before WSPRasHangUp (#3) - gprs", "After WSPRasHangUp (#3) - gprs",
        "Before ModemRelease - Modem7", "After ModemRelease - Modem7"})
    EXPECT_EQ(CountOf(trace, line), 1u) << line;
  orbell->ModemRelease(held);
  StopRequested = 1;
  EXPECT_TRUE(WaitFor([] { return ThreadsNamed("ThreadProcessInboundMMS") == 0; }));
  StopRequested = 0;
  CloseDebugLog();
  g_Trace.debug = false;
  CloseStatisticsCounters();
}

}  // namespace
