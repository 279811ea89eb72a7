// The status figures from a fixture data folder: link and route states and
// counts across the turn of the year, queue counts, statistics, the SMPP
// clients from their flag files (held ones live, unheld ones gone), the XML
// status checked byte for byte and by two XML parsers with hostile names and
// error texts, and the log files that may be listed and sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/web/log_files.h"
#include "shared/queue/status_figures.h"
#include "outside/dorvane/dorvane.h"
#include "platform/unique_fd.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/local_time.h"
#include "tests/test_support/run_command.h"

namespace {

namespace fs = std::filesystem;

// The name holds each of the five characters that XML escapes, and the expected XML below keeps
// the single quote as it is inside element text.
constexpr const char* kHostileLink = "SMPP - a<b>&\"c\"'";
// Besides markup characters this holds a control byte 0x01 and a byte 0xff that is not valid
// UTF-8; in the expected StatusDetail each of these two comes out as "?".
constexpr const char* kHostileError = "refused <b>bold</b> & \"x\" \x01 \xff end";

// SetUp caches the private data path, and the helpers below write counter and flag files into the
// data folder. Descriptors for held flags are kept in held_ so their locks last until the fixture
// is destroyed.
class StatusFigures : public ::testing::Test {
 protected:
  void SetUp() override { private_ = GetPrivateDataDirectory(); }
  // Each pair is a slot index and the count stored in that slot; CounterFileFixture lays them out
  // as a counter file.
  void Counter(const std::string& path, std::initializer_list<std::pair<unsigned, uint32_t>> slots) {
    WriteFileText(path, CounterFileFixture(slots));
  }
  // Statistics counters live under STATS in the private folder, named by kind plus ".CTR".
  void Stat(const std::string& kind, std::initializer_list<std::pair<unsigned, uint32_t>> slots) {
    Counter(private_ + "STATS/" + kind + ".CTR", slots);
  }
  // A flag file as a live SMPP session holds it, or as an ended one left it.
  void Flag(const std::string& name, bool held) {
    const std::string path = GetActiveSmppUsersDirectory() + name;
    fs::create_directories(GetActiveSmppUsersDirectory());
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of any child that the code under
    // test starts.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    if (held) {
      // An exclusive flock marks the session as live; an unlocked file is what the status code
      // treats as an ended session and removes.
      ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);
      // Moving the descriptor into held_ keeps it open; closing it would release the lock, and the
      // client would vanish from the list.
      held_.push_back(std::move(fd));
    }
  }
  // The fixture every figure below is read from, on 3 January 2024.
  void Fixture() {
    // The keys are numbered 1, 2 and 7, and the test expects all three links, so reading carries
    // on past the gap.
    data_.Ini("TARSK", "Modem1", kHostileLink);
    data_.Ini("TARSK", "Modem2", "HTTP - fine");
    data_.Ini("TARSK", "Modem7", "UCP - after a gap");
    // Only the first link gets an error state, so the other two report OK.
    SetLinkErrorState(kHostileLink, kHostileError);
    // This year's slots 0 to 2, last year's (365 days) from its end.
    Counter(GetLinkCounterFileName(kHostileLink, 2024), {{0, 1}, {1, 2}, {2, 4}});
    // Slot 364 is Dec 31, so 361 is Dec 28 and falls inside seven days, while 360 (Dec 27) does
    // not. Thirty days reach back to Dec 5 (slot 338), which takes in 360 and 340 but not 300.
    // That gives 37 and 177.
    Counter(GetLinkCounterFileName(kHostileLink, 2023), {{364, 10}, {361, 20}, {360, 40}, {340, 100}, {300, 1000}});
    // This is the counter the route "mm7/a" is read from, as its expected 5, 5, 5 shows; slot 2 is
    // today, so it counts in every window.
    Counter(private_ + "PAVOROUTE--mm7-a-2024.CTR", {{2, 5}});
    Stat("SMSSUBMIT-2024", {{2, 3}});
    // The expected MMSProcessedVASP of 1, 3, 3 adds both MMSIN counters: 1 today from VASP plus 2
    // on Jan 2 from MODEM.
    Stat("MMSIN-VASP-2024", {{2, 1}});
    Stat("MMSIN-MODEM-2024", {{1, 2}});
    // The queue-size gauges are read from slot 0 only; SMSOUTQ then adds files on top of the 7.
    Stat("SMSQSIZE", {{0, 7}});
    Stat("SMSINQSIZE", {{0, 2}});
    Stat("SMSRCPTQSIZE", {{0, 1}});
    const std::string q = GetQDirectory({}, 0, nullptr);
    // SMSOUTQ is expected to be 10, which is 7 plus the three request files under the MMSQ__abc
    // folders. That includes "2.req" in lower case and the "###0001" subfolder; the .TMP file is
    // left out.
    for (const char* file : {"MMSQ__abc/1.REQ", "MMSQ__abc/2.req", "MMSQ__abc###0001/3.REQ", "MMSQ__abc/x.TMP",
                             "other/4.REQ", "5.REQ"})
      WriteFileText(q + file, "x");
    const std::string vaspq = GetVASPQRootDirectory();
    // MMSOUTQ is expected to be 2, from the two .MMS files including the one in a numbered
    // subfolder in lower case; the .INI file is left out.
    for (const char* file : {"a.MMS", "00000001/b.mms", "c.INI"}) WriteFileText(vaspq + file, "x");
  }

  QueueDataFolder data_;
  std::string private_;
  // held_ holds the descriptors of locked flag files; destroying the fixture closes them and drops
  // the locks.
  std::vector<UniqueFd> held_;
};

// The three windows are joined by CRLF with no CRLF after the last; callers add it.
std::string Counts(uint32_t today, uint32_t last7, uint32_t last30) {
  return "<MessagesToday>" + std::to_string(today) + "</MessagesToday>\r\n<MessagesLast7Days>" +
         std::to_string(last7) + "</MessagesLast7Days>\r\n<MessagesLast30Days>" + std::to_string(last30) +
         "</MessagesLast30Days>";
}

TEST_F(StatusFigures, XmlStatusHoldsEveryFigureAndParses) {
  Fixture();
  // Flag names run IP, port, connection type and account, separated by "-".
  Flag("127.0.0.1-5000-T-a.FLG", true);
  Flag("127.0.0.1-5001-R-a.FLG", true);
  Flag("10.0.0.2-6000-T-b-x.FLG", true);  // the account is what follows the third "-"
  // This one is unlocked, so it is expected to be dropped from the list and deleted.
  Flag("127.0.0.1-5002-T-gone.FLG", false);
  // The "<" in this account must come out escaped in the client entry.
  Flag("1.2.3.4-1-T-c<d.FLG", true);
  const time_t jan3 = LocalTime(2024, 1, 3);

  const std::vector<LinkState> links = LinkStates();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[2].name, "UCP - after a gap");
  // Routes are passed in directly, but their counts are still read from the route counter files.
  const std::vector<LinkState> routes = {{"mm7/a", "route <down>"}, {"fine", ""}};
  // The last argument set to false drops the client list, as the final check shows.
  const std::string xml = BuildXmlStatus(jan3, links, routes, true);

  std::string expected = "<QivSMSStatus>\r\n";
  expected += "<SMSCStatus>\r\n<Name>SMPP - a&lt;b&gt;&amp;&quot;c&quot;'</Name>\r\n<Status>ERROR</Status>\r\n"
              "<StatusDetail>refused &lt;b&gt;bold&lt;/b&gt; &amp; &quot;x&quot; ? ? end</StatusDetail>\r\n" +
              Counts(4, 7 + 10 + 20, 7 + 10 + 20 + 40 + 100) + "\r\n</SMSCStatus>\r\n";
  expected += "<SMSCStatus>\r\n<Name>HTTP - fine</Name>\r\n<Status>OK</Status>\r\n" + Counts(0, 0, 0) +
              "\r\n</SMSCStatus>\r\n";
  expected += "<SMSCStatus>\r\n<Name>UCP - after a gap</Name>\r\n<Status>OK</Status>\r\n" + Counts(0, 0, 0) +
              "\r\n</SMSCStatus>\r\n";
  expected += "<PAVORouteStatus>\r\n<Name>mm7/a</Name>\r\n<Status>ERROR</Status>\r\n"
              "<StatusDetail>route &lt;down&gt;</StatusDetail>\r\n" +
              Counts(5, 5, 5) + "\r\n</PAVORouteStatus>\r\n";
  expected += "<PAVORouteStatus>\r\n<Name>fine</Name>\r\n<Status>OK</Status>\r\n" + Counts(0, 0, 0) +
              "\r\n</PAVORouteStatus>\r\n";
  // The gauge and the notification queues' files; root and other folders are the gauge's.
  expected += "<SMSOUTQ>10</SMSOUTQ>\r\n<SMSINQ>2</SMSINQ>\r\n<SMSRCPTQ>1</SMSRCPTQ>\r\n<MMSOUTQ>2</MMSOUTQ>\r\n";
  // Every statistic appears in this fixed order; those without a counter file read as zeros.
  const struct {
    const char* tag;
    std::string counts;
  } statistics[] = {
      {"SMSSubmitted", Counts(3, 3, 3)},     {"SMSSent", Counts(0, 0, 0)},          {"SMSReceived", Counts(0, 0, 0)},
      {"SMSFailed", Counts(0, 0, 0)},        {"SMSRetried", Counts(0, 0, 0)},       {"MMSProcessedUser", Counts(0, 0, 0)},
      {"MMSProcessedVASP", Counts(1, 3, 3)}, {"MMSSentPAVO", Counts(0, 0, 0)},      {"MMSSentVASP", Counts(0, 0, 0)},
      {"MMSRetrieved", Counts(0, 0, 0)},
  };
  for (const auto& s : statistics) expected += std::string("<") + s.tag + ">" + s.counts + "</" + s.tag + ">\r\n";
  // In the order the folder gives them; compared as a set below.
  expected += "<SMPPClientList><ActiveConnectionCount>4</ActiveConnectionCount>\r\n";
  // Client entries start here. Their order follows the directory listing, so only the text before
  // them and the tail after them are compared exactly.
  const size_t listAt = expected.size();
  expected += "</SMPPClientList>\r\n</QivSMSStatus>\r\n";

  // This guards the substr calls below against a short result.
  ASSERT_GE(xml.size(), expected.size());
  EXPECT_EQ(xml.substr(0, listAt), expected.substr(0, listAt));
  const std::string tail = "</SMPPClientList>\r\n</QivSMSStatus>\r\n";
  EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
  const std::string list = xml.substr(listAt, xml.size() - tail.size() - listAt);
  for (const char* entry : {"<ActiveConnection><Name>a</Name><ConnectionType>T</ConnectionType><IPAddress>127.0.0.1</IPAddress></ActiveConnection>\r\n",
                            "<ActiveConnection><Name>a</Name><ConnectionType>R</ConnectionType><IPAddress>127.0.0.1</IPAddress></ActiveConnection>\r\n",
                            "<ActiveConnection><Name>b-x</Name><ConnectionType>T</ConnectionType><IPAddress>10.0.0.2</IPAddress></ActiveConnection>\r\n",
                            "<ActiveConnection><Name>c&lt;d</Name><ConnectionType>T</ConnectionType><IPAddress>1.2.3.4</IPAddress></ActiveConnection>\r\n"}) {
    EXPECT_NE(list.find(entry), std::string::npos) << entry << "\n" << list;
  }
  // Four locked flags give four entries; the unlocked one gives none.
  EXPECT_EQ(CountOf(list, "<ActiveConnection>"), 4u);
  EXPECT_FALSE(fs::exists(GetActiveSmppUsersDirectory() + "127.0.0.1-5002-T-gone.FLG"));

  // Two parsers that share no code with us read the names and texts back.
  const std::string file = data_.path() + "status.xml";
  WriteFileText(file, xml);
  int status = -1;
  // With --noout, xmllint prints nothing for a well-formed file, so a nonzero status means the XML
  // failed to parse, and lint holds the reason.
  const std::string lint = RunCommand("xmllint --noout '" + file + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  // The script prints the first link's name and error text unescaped, then SMSOUTQ and the number
  // of client entries, one line each.
  const std::string parsed = RunCommand(
      "python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
      "s = r.find(\"SMSCStatus\"); print(s.findtext(\"Name\")); print(s.findtext(\"StatusDetail\")); "
      "print(r.findtext(\"SMSOUTQ\"), len(r.findall(\"SMPPClientList/ActiveConnection\")))' '" + file + "' 2>&1");
  // The parser reads back the original name and error text, with the two replaced bytes still as
  // "?".
  EXPECT_EQ(parsed, std::string(kHostileLink) + "\nrefused <b>bold</b> & \"x\" ? ? end\n10 4\n");

  // With the SMPP server down there is no list at all.
  EXPECT_EQ(BuildXmlStatus(jan3, links, {}, false).find("SMPPClientList"), std::string::npos);
}

TEST_F(StatusFigures, ClientListCountsEachAccountsConnections) {
  struct Case {
    const char* what;
    std::vector<std::string> accounts;
    std::vector<std::string> list;
  } cases[] = {
      {"none", {}, {}},
      {"one", {"a"}, {"a - 1 connection"}},
      {"two of a, one of b, in the order found", {"a", "b", "a"}, {"a - 2 connections", "b - 1 connection"}},
      {"three", {"b", "b", "b"}, {"b - 3 connections"}},
      {"names are compared whole", {"a", "a - x", "ab"}, {"a - 1 connection", "a - x - 1 connection", "ab - 1 connection"}},
  };
  for (const Case& c : cases) {
    std::vector<SmppClient> clients;
    for (const std::string& account : c.accounts) clients.push_back({"127.0.0.1", "1", "T", account});
    EXPECT_EQ(SmppClientList(clients), c.list) << c.what;
  }
}

// Links without an error are left out of the text; only when none has one does the fixed "All
// Connections OK" appear.
TEST_F(StatusFigures, SmscStatusTextEscapesTextsAndKeepsItsMarkup) {
  EXPECT_EQ(SmscStatusText({{"SMPP - a", ""}, {"HTTP - b", ""}}), "All Connections OK");
  EXPECT_EQ(SmscStatusText({{"SMPP - <a>", "x & y"}, {"HTTP - b", ""}, {"UCP - c", "down"}}),
            "SMPP - &lt;a&gt; : x &amp; y<br/>\r\nUCP - c : down<br/>\r\n");
  // At most 1,023 characters, whole entries only.
  std::vector<LinkState> many;
  // Each entry such as "SMPP - 0 : " plus 60 e's plus "<br/>\r\n" is about 78 characters. Twenty
  // of them need over 1,500, so only about 13 fit.
  for (int i = 0; i < 20; ++i) many.push_back({"SMPP - " + std::to_string(i), std::string(60, 'e')});
  const std::string text = SmscStatusText(many);
  EXPECT_LE(text.size(), 1023u);
  // Ending on the separator shows the text was cut between entries, not inside one.
  EXPECT_EQ(text.substr(text.size() - 7), "<br/>\r\n");
}

TEST_F(StatusFigures, LogFilesListedAndOpenedOnlyInTheirFolders) {
  const std::string logs = GetLogDirectory();
  const std::string centre = GetPavoLogDirectory();
  for (const std::string& path : {logs + "SMSDEBUG.LOG", logs + "SMSOUT-20240103.LOG", logs + "SMSIN-20240103.log",
                                  logs + "OTHER.LOG", logs + "SMSNOTE.TXT", centre + "PAVO-20240103.LOG",
                                  centre + "PAVODEBUG.LOG", private_ + "STATE.LOG"})
    WriteFileText(path, "line\r\n");
  // A directory, a symlink and a FIFO all carry a .LOG name but are not regular files. None of
  // them appears in the list, and none is opened below.
  fs::create_directories(logs + "SMSDIR.LOG");
  fs::create_symlink("/etc/passwd", logs + "SMSLINK.LOG");
  ASSERT_EQ(::mkfifo((logs + "SMSFIFO.LOG").c_str(), 0644), 0);

  // The list is expected to hold only the SMS*.LOG names from the log folder (the extension in any
  // case) and PAVO dated logs. OTHER.LOG, the .TXT file, PAVODEBUG.LOG and the private folder's
  // STATE.LOG are left out.
  std::vector<std::string> names = LogFileNames();
  // Each folder's names in the order read; the debug log comes first, once.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "SMSDEBUG.LOG");
  std::vector<std::string> rest(names.begin() + 1, names.end());
  // Folder order is not fixed, so everything after the debug log is compared sorted.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"PAVO-20240103.LOG", "SMSIN-20240103.log", "SMSOUT-20240103.LOG"}));

  struct Case {
    const char* value;
    bool opened;
  } cases[] = {
      {"SMSOUT-20240103.LOG", true},
      {"smsout-20240103.log", false},  // names are as written
      {"STATE.LOG", true},             // the private data folder first
      {"SMSOUT-20240103.LOG/../../x", true},
      {"..\\x.LOG", false},            // cut to "..", which holds no ".LOG"
      {"../Logs/SMSOUT-20240103.LOG", false},
      {"SMSLINK.LOG", false},
      {"SMSFIFO.LOG", false},          // never waits on a FIFO
      {"SMSDIR.LOG", false},
      {"SMSNOTE.TXT", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The request is cut at its first slash or backslash before lookup. That is why
    // "SMSOUT-20240103.LOG/../../x" opens the log, and STATE.LOG opens even though it is never
    // listed.
    const FileToSend log = OpenRequestedLog(c.value);
    EXPECT_EQ(static_cast<bool>(log.fd), c.opened) << c.value;
    if (log.fd) {
      // 6 is the length of the "line\r\n" written to every file.
      EXPECT_EQ(log.length, 6u) << c.value;
    }
  }
}

}  // namespace
