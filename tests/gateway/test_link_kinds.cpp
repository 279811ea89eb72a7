// The registry of link kinds: a link name reaches the kind of its prefix,
// each kind's branch carries the kind's own failure rules and texts, and
// each kind binds its own library once with every entry point, or finds it
// absent and its links fail to connect.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gateway/links/cimd_link.h"
#include "gateway/links/http_link.h"
#include "gateway/links/link_kinds.h"
#include "gateway/links/modem_link.h"
#include "gateway/links/sdk_link.h"
#include "outside/dorvane/dorvane.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_link.h"
#include "gateway/links/ucp_link.h"
#include "shared/frame/trace_log.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"

namespace {

using MakeBranch = std::unique_ptr<LinkBranch> (*)(LinkThread&);

TEST(LinkKinds, NamePrefixChoosesTheKind) {
  struct Case {
    const char* name;
    MakeBranch make;
  } cases[] = {
      {"SMPP - 127.0.0.1:2775", &MakeSmppBranch},
      {"smpp - smsc", &MakeSmppBranch},
      {"UCP - smsc:5000", &MakeUcpBranch},
      {"Cimd - smsc", &MakeCimdBranch},
      {"HTTP - provider", &MakeHttpBranch},
      {"SDKLINK - VirtualSMSC", &MakeSdkLinkBranch},  // the virtual link 0
      {"SDKLink - other", &MakeSdkLinkBranch},
      {"IPModem - 10.0.0.1", &MakeModemBranch},
      {"COM1:", &MakeModemBranch},
      {"SMPP-smsc", &MakeModemBranch},  // a prefix is whole, blank and dash included
      {"UCP", &MakeModemBranch},
      {"", &MakeModemBranch},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkKindOf(c.name).make, c.make) << c.name;
  EXPECT_TRUE(LinkKinds().back().prefix.empty()) << "the modem row comes last and takes the rest";
}

// A name no prefix claims runs as a modem: the trace says so once per link,
// however often the link is made again; a modem named as one is not told.
TEST(LinkKinds, ANameWithoutAKnownPrefixIsTracedOnceAsTakenForAModem) {
  QueueDataFolder data;
  g_Trace.debug = true;
  SetDebugLogName("SMSDEBUG", data.path());
  const char* line =
      "Link %s has no known prefix (\"SMPP - \", \"UCP - \", \"CIMD - \", \"HTTP - \", \"SDKLink - \", "
      "\"IPModem - \"): taken as a modem device\r\n";
  auto told = [&](const std::string& name) {
    char text[512];
    std::snprintf(text, sizeof text, line, name.c_str());
    return CountOf(ReadFileText(data.path() + "SMSDEBUG.LOG"), text);
  };
  for (const char* name : {"CIMD2 - 127.0.0.1:9971", "CIMD2 - 127.0.0.1:9971", "GSM1", "IPModem - 10.0.0.1",
                           "SMPP - 127.0.0.1:2775"}) {
    LinkThread t;
    t.linkName = name;
    ASSERT_NE(MakeLinkBranch(t), nullptr);
  }
  g_Trace.debug = false;
  SetDebugLogName("SMSDEBUG");
  EXPECT_EQ(told("CIMD2 - 127.0.0.1:9971"), 1u);
  EXPECT_EQ(told("GSM1"), 1u);
  EXPECT_EQ(told("IPModem - 10.0.0.1"), 0u);
  EXPECT_EQ(told("SMPP - 127.0.0.1:2775"), 0u);
}

// Branches that cannot connect (a protocol that does not run here, an HTTP
// link without a port) fail every attempt with their kind's text, and still
// end messages by their kind's rules.
TEST(LinkKinds, UnavailableKindsFailWithTheirTextsAndKeepTheirRules) {
  QueueDataFolder data;
  data.Ini("TARSK", "UCPRejectErrorCodes", "All");
  data.Ini("TARSK", "CIMDRejectErrorCodes", "7");
  struct Case {
    const char* name;
    const char* failure;
    int receiptCode;
    bool finalAtFirstAttempt;  // code 7, far below the retry limit
  } cases[] = {
      {"UCP - smsc:5000", "UCP Failure -- Support DLL BREVIK.DLL did not initialize", 11, true},
      {"CIMD - smsc:9971", "CIMD Failure -- Support DLL TALVORN.DLL did not initialize", 69, true},
      // No port in the name: port 0, which never connects.
      {"HTTP - provider", "HTTP Failure -- Unable to connect to HTTP server at provider:0", 69, false},
      {"GSM1", "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.", 69,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkThread t;
    t.linkName = c.name;
    std::unique_ptr<LinkBranch> branch = MakeLinkBranch(t);
    ASSERT_NE(branch, nullptr);
    std::string failure;
    EXPECT_FALSE(branch->Connect(t, failure));
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(branch->ReceiptFailureCode(), c.receiptCode);
    EXPECT_EQ(branch->IsFinalFailure({7, -1, 0, 20}), c.finalAtFirstAttempt);
    EXPECT_TRUE(branch->IsFinalFailure({7, -1, 20, 20})) << "past the retry limit";
    // "All" never ends a message for the link's own failures.
    EXPECT_FALSE(branch->IsFinalFailure({-2, -1, 0, 20}));
  }
}

// The libraries lie in TARSK_BIN (the tests' TARSK_PROGRAM_DIR).
TEST(LinkKindLibraries, EachKindBindsItsLibraryOnceWithEveryEntryPoint) {
  QueueDataFolder data;
  BindLinkLibraries(0);
  const CorvaleApi* corvale = SmppLibrary();
  ASSERT_NE(corvale, nullptr);
  EXPECT_NE(corvale->SMPPSubmitMessageAsync, nullptr);
  EXPECT_NE(corvale->SMPPServerSetActivityCallback, nullptr);

  const BrevikApi* brevik = UcpLibrary();
  ASSERT_NE(brevik, nullptr);
  EXPECT_NE(brevik->UCPConnect(-1, "UCP - host", "host", 5000), 0) << "no socket";
  EXPECT_NE(std::string(brevik->UCPErrorText(-1)), "");

  const TalvornApi* talvorn = CimdLibrary();
  ASSERT_NE(talvorn, nullptr);
  EXPECT_NE(talvorn->CIMDSetReceiveMessageCallbackEx, nullptr);
  EXPECT_NE(talvorn->CIMDConnect("CIMD - host", -1, "host", 9971), 0);

  BindLinkLibraries(0);  // bound once: the tables stay where they are
  EXPECT_EQ(SmppLibrary(), corvale);
  EXPECT_EQ(UcpLibrary(), brevik);
  EXPECT_EQ(CimdLibrary(), talvorn);
}

// Binding remembers absence too, so this needs a process that has bound
// nothing yet: the test program runs itself again for the check.
TEST(LinkKindChild, AbsentLibrariesLeaveTheirLinksFailing) {
  if (!std::getenv("TARSK_LINK_KINDS_CHILD")) GTEST_SKIP() << "runs inside the next test";
  QueueDataFolder data;
  BindLinkLibraries(0);
  EXPECT_EQ(SmppLibrary(), nullptr);
  EXPECT_EQ(UcpLibrary(), nullptr);
  EXPECT_EQ(CimdLibrary(), nullptr);
  LinkThread t;
  t.linkName = "SMPP - 127.0.0.1:1";
  std::unique_ptr<LinkBranch> smpp = MakeLinkBranch(t);
  std::string failure;
  EXPECT_FALSE(smpp->Connect(t, failure));
  EXPECT_EQ(failure, "SMPP Failure -- Support DLL CORVALE.DLL did not initialize");
}

TEST(LinkKindLibraries, AbsentLibrariesLeaveTheirLinksFailing) {
  QueueDataFolder empty;
  EXPECT_EQ(test_support::RunThisTestProgram("LinkKindChild.*", {{"TARSK_PROGRAM_DIR", empty.path()},
                                                                 {"TARSK_LINK_KINDS_CHILD", "1"}}),
            0);
}

// A Brevik lacking one required entry point counts as absent; a Talvorn
// without the optional extended callback binds, and its links register the
// plain callback alone, which then takes what the SMSC delivers.
TEST(LinkKindChild, VariantLibrariesBindByTheirExports) {
  if (!std::getenv("TARSK_LINK_KINDS_VARIANTS")) GTEST_SKIP() << "runs inside the next test";
  QueueDataFolder data;
  BindLinkLibraries(0);
  EXPECT_EQ(UcpLibrary(), nullptr);
  const TalvornApi* talvorn = CimdLibrary();
  ASSERT_NE(talvorn, nullptr);
  EXPECT_EQ(talvorn->CIMDSetReceiveMessageCallbackEx, nullptr);

  LinkThread ucp;
  ucp.linkName = "UCP - 127.0.0.1:1";
  std::string failure;
  EXPECT_FALSE(MakeLinkBranch(ucp)->Connect(ucp, failure));
  EXPECT_EQ(failure, "UCP Failure -- Support DLL BREVIK.DLL did not initialize");

  LinkThread cimd;
  cimd.linkName = "CIMD - 127.0.0.1:1";
  cimd.sectionName = cimd.linkName;
  SMSIniWriteProfileString(cimd.sectionName.c_str(), "Receive", "Yes");  // no ReceivePort: no listener
  std::shared_ptr<LinkBranch> branch = MakeLinkBranch(cimd);
  branch->Start(cimd);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string deliver = "\x02" "20:002\t021:5555\t023:4477\t033:plain\t\x03";
  timeval wait{10, 0};  // the answer comes within the yield; never hang on its absence
  setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_EQ(write(pair[1], deliver.data(), deliver.size()), static_cast<ssize_t>(deliver.size()));
  testing::internal::CaptureStderr();
  talvorn->CIMDYield("", pair[0], 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CIMDReceiveMessageCallback: inbound message:  sender=4477, pid=0, dcs=0, udh=, msg=plain"),
            std::string::npos)
      << err;
  char answer[64] = {};
  ASSERT_GT(read(pair[1], answer, sizeof answer - 1), 0);
  EXPECT_EQ(std::string(answer).substr(0, 8), "\x02" "70:002\t") << "taken, so answered without an error";
  close(pair[0]);
  close(pair[1]);
  branch->Finish(cimd);
  size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(data.path() + "SMS-IN")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(LinkKindLibraries, VariantLibrariesBindByTheirExports) {
  QueueDataFolder empty;
  const char* bin = std::getenv("TARSK_BIN");
  if (bin == nullptr) GTEST_SKIP() << "needs TARSK_BIN";
  EXPECT_EQ(test_support::RunThisTestProgram(
                "LinkKindChild.Variant*", {{"TARSK_PROGRAM_DIR", std::string(bin) + "/tests/library-variants"},
                                           {"TARSK_LINK_KINDS_VARIANTS", "1"}}),
            0);
}

}  // namespace
