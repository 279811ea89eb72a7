// The connections page on a fixture TARSK.INI and a scripted port: the
// list item's text (pending entries), the list read from Modem<n> and its
// apply in one rewrite (keys renumbered, entries written and deleted,
// orphaned sections removed, IP modems' kept), an unwritable file refused
// with the pending entries kept, the buttons' questions, the type chooser,
// test mode, the modem test against a stand-in self-test and Orbell's modem
// sharing, and the status lines of the 1 s timer.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/connection_list_apply.h"
#include "config/pages/connection_settings_string.h"
#include "config/pages/connections_page.h"
#include "platform/unique_fd.h"
#include "shared/queue/alerts.h"
#include "tests/config/scripted_port.h"
#include "tests/outside/bound_libraries.h"

namespace {

using configtest::Error;
using configtest::Question;
using configtest::ScriptedPort;

// An absent key and an empty value both read as "", which is why HasSection exists to tell them
// apart.
std::string Ini(const char* section, const char* key) { return SMSIniGetString(section, key, ""); }
std::string ModemKey(unsigned n) { return Ini("TARSK", ("Modem" + std::to_string(n)).c_str()); }
bool HasSection(const std::string& name) {
  for (const std::string& s : IniGetSectionNames(SMSIniGetFilename().c_str()))
    if (s == name) return true;
  return false;
}

TEST(ConnectionSettingsString, EntriesAndPendingValues) {
  // The item is a name followed by tab-separated entries. This one has an empty Password, a Route1
  // value containing "=", and a second, lower-case password.
  const SplitItem item = SplitSettingsString("SMPP - h:1\tPassword=\tRoute1=a=b\tpassword=second\tKeepAlive=30");
  EXPECT_EQ(item.name, "SMPP - h:1");
  const std::vector<SettingsEntry> entries = SettingsEntries(item.entries);
  // Both spellings of password count, which gives four entries.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].key, "Route1");
  EXPECT_EQ(entries[1].value, "a=b");  // only the first "=" separates
  // Starting from "stale" shows that a found empty value overwrites value. A key that is not found
  // returns false.
  std::string value = "stale";
  EXPECT_TRUE(GetPendingSetting(item.entries, "PASSWORD", value));  // the first of two, empty counts
  EXPECT_EQ(value, "");
  EXPECT_TRUE(GetPendingSetting(item.entries, "route1", value));
  EXPECT_EQ(value, "a=b");
  EXPECT_FALSE(GetPendingSetting(item.entries, "Route", value));  // a key, not a prefix of one
  // An empty entries string finds nothing.
  EXPECT_FALSE(GetPendingSetting("", "Password", value));
  // An item with no tab has no entries.
  EXPECT_TRUE(SettingsEntries(SplitSettingsString("COM1:").entries).empty());

  for (const char* bad : {"a\tb", "a\rb", "a\nb"}) EXPECT_TRUE(HasFieldBreak(bad)) << bad;
  // NUL is tested through a std::string of length 3, because the C string literal would end at it.
  EXPECT_TRUE(HasFieldBreak(std::string("a\0b", 3)));
  EXPECT_FALSE(HasFieldBreak("host.example.com=1 ;[]"));

  // AppendEntriesOf drops the name of the string it is given and appends only its entries, as the
  // expected text shows.
  SettingsStringBuilder b("SMPP - h:1");
  b.Append("Password", "x");
  b.AppendEntriesOf("SMPP - TBD\tLongSMSAlt=Yes");
  EXPECT_EQ(b.text(), "SMPP - h:1\tPassword=x\tLongSMSAlt=Yes");
  EXPECT_TRUE(b.Fits());
  // A single entry of kSettingsStringChars characters is over the limit by itself, so Fits turns
  // false.
  b.Append("Route1", std::string(kSettingsStringChars, 'x'));
  EXPECT_FALSE(b.Fits());
}

// Each test gets a reset program state and a queue data folder. The SMSIni calls in these tests
// read and write that folder's TARSK.INI.
class ConnectionList : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramStateForTests();
    data_ = std::make_unique<QueueDataFolder>();
  }
  std::unique_ptr<QueueDataFolder> data_;
};

TEST_F(ConnectionList, GapsClosedSurplusDeletedAndEntriesWritten) {
  data_->Ini("TARSK", "Modem1", "COM1:");
  // Modem3 with no Modem2 is a gap, and reading skips it, which gives two items.
  data_->Ini("TARSK", "Modem3", "SMPP - h:1");
  data_->Ini("SMPP - h:1", "Password", "secret");
  data_->Ini("SMPP - h:1", "UserName", "kept");
  const std::vector<std::string> read = ReadConnectionList(kSettingsStringChars);
  ASSERT_EQ(read, (std::vector<std::string>{"COM1:", "SMPP - h:1"}));

  // The entries go into the item's section. The empty Password= writes an empty value, and keys
  // not named, such as UserName, stay.
  const ListApplyResult r =
      ApplyConnectionList({"COM1:", "SMPP - h:1\tPassword=\tKeepAlive=30\tRoute1=+44=x\tRoute2=a\tRoute2=b"});
  ASSERT_TRUE(r.written);
  EXPECT_EQ(r.items, (std::vector<std::string>{"COM1:", "SMPP - h:1"}));
  EXPECT_EQ(ModemKey(1), "COM1:");
  EXPECT_EQ(ModemKey(2), "SMPP - h:1");
  // After renumbering to 1 and 2, the old Modem3 key is deleted.
  EXPECT_EQ(ModemKey(3), "");
  EXPECT_EQ(Ini("SMPP - h:1", "Password"), "");
  // Password reads as "", so this check shows the section still exists.
  EXPECT_TRUE(HasSection("SMPP - h:1"));
  EXPECT_EQ(Ini("SMPP - h:1", "UserName"), "kept");
  EXPECT_EQ(Ini("SMPP - h:1", "KeepAlive"), "30");
  EXPECT_EQ(Ini("SMPP - h:1", "Route1"), "+44=x");
  EXPECT_EQ(Ini("SMPP - h:1", "Route2"), "b");  // a repeated key: the later entry wins
}

TEST_F(ConnectionList, ManyKeysReadAndTheRemovedOnesDeleted) {
  std::vector<IniChange> keys;
  for (unsigned n = 1; n <= 250; ++n)
    keys.push_back({"TARSK", "Modem" + std::to_string(n), "HTTP - h" + std::to_string(n) + ":80"});
  // All 250 keys are written in one call.
  ASSERT_NE(IniWriteProfileStrings(SMSIniGetFilename().c_str(), keys, nullptr), 0);
  std::vector<std::string> items = ReadConnectionList(kSettingsStringChars);
  // No gaps, so all 250 are read.
  ASSERT_EQ(items.size(), 250u);
  items.resize(190);
  ASSERT_TRUE(ApplyConnectionList(items).written);
  EXPECT_EQ(ModemKey(190), "HTTP - h190:80");
  // Keys 191 to 250 are deleted, including those beyond 201.
  for (unsigned n : {191u, 201u, 202u, 250u}) EXPECT_EQ(ModemKey(n), "") << n;
  // Beyond 201 the reading stops at the first empty key.
  data_->Ini("TARSK", "Modem203", "COM9:");
  // Keys 191 to 202 are now empty, so reading stops past 201 and never reaches Modem203.
  EXPECT_EQ(ReadConnectionList(kSettingsStringChars).size(), 190u);
  data_->Ini("TARSK", "Modem195", "COM8:");
  EXPECT_EQ(ReadConnectionList(kSettingsStringChars).size(), 191u);  // within 201, gaps skipped
}

TEST_F(ConnectionList, OrphanedSectionsRemovedIPModemsKept) {
  data_->Ini("TARSK", "Modem1", "SMPP - h:1");
  // Brackets in a modem name appear escaped in its section name, as "Modem - Modem \x5BA\x5D x"
  // below shows.
  data_->Ini("TARSK", "Modem2", "Modem [A] x");
  data_->Ini("TARSK", "Modem3", "COM2:");
  // These are the listed connections' sections, an IPModem section, SMTP, and unlisted HTTP, UCP,
  // CIMD and Modem sections.
  for (const char* section : {"SMPP - h:1", "Modem - Modem \\x5BA\\x5D x", "Modem - COM2:", "IPModem - 10.0.0.1:23",
                              "HTTP - gone:80", "UCP - gone:1", "CIMD - gone:1", "SMTP", "Modem - COM3:"}) {
    data_->Ini(section, "UserName", "x");
  }
  // The SMPP connection moved to another port; its dialog wrote its keys as entries.
  ASSERT_TRUE(ApplyConnectionList({"SMPP - h:2\tUserName=y", "Modem [A] x", "COM2:"}).written);
  EXPECT_FALSE(HasSection("SMPP - h:1"));
  EXPECT_EQ(Ini("SMPP - h:2", "UserName"), "y");
  for (const char* kept : {"Modem - Modem \\x5BA\\x5D x", "Modem - COM2:", "IPModem - 10.0.0.1:23", "SMTP"})
    EXPECT_TRUE(HasSection(kept)) << kept;
  for (const char* gone : {"HTTP - gone:80", "UCP - gone:1", "CIMD - gone:1", "Modem - COM3:"})
    EXPECT_FALSE(HasSection(gone)) << gone;
  // The bracketed modem removed: its escaped section goes with the next apply.
  ASSERT_TRUE(ApplyConnectionList({"SMPP - h:2", "COM2:"}).written);
  EXPECT_FALSE(HasSection("Modem - Modem \\x5BA\\x5D x"));
  EXPECT_TRUE(HasSection("IPModem - 10.0.0.1:23"));
}

TEST_F(ConnectionList, TenThousandRoutesAreOneRewrite) {
  data_->Ini("TARSK", "Modem1", "SMPP - h:1");
  std::string item = "SMPP - h:1";
  for (unsigned n = 1; n <= 10000; ++n) item += "\tRoute" + std::to_string(n) + "=+" + std::to_string(n);
  // The watch is on the INI's folder and is set before the apply, so it sees every event of that
  // apply.
  const std::string folder = std::filesystem::path(SMSIniGetFilename()).parent_path();
  UniqueFd watch(inotify_init1(IN_NONBLOCK));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(inotify_add_watch(watch.get(), folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  ASSERT_TRUE(ApplyConnectionList({item}).written);
  // Every event of the folder: the file replaced once.
  int replaced = 0;
  // Each event is its header followed by len bytes of name, so p advances by both.
  alignas(inotify_event) char buffer[65536];
  // The watch is nonblocking, so read fails once the queue is empty, and the loop ends.
  for (ssize_t n; (n = read(watch.get(), buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // Only renames onto TARSK.INI are counted. One count means the 10000 routes went in one
      // replacement of the file.
      if ((e->mask & IN_MOVED_TO) != 0 && e->len > 0 && std::string(e->name) == "TARSK.INI") ++replaced;
      p += sizeof(inotify_event) + e->len;
    }
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(Ini("SMPP - h:1", "Route10000"), "+10000");
}

// ---- The page ---------------------------------------------------------------------------------

struct Calls {
  // The Calls fields record what the page's callbacks were asked to do.
  std::vector<std::string> dialogs;  // "<kind>:<buffer as given>"
  std::vector<std::string> service;  // "stop", "start", "restart"
  std::vector<std::string> modemTests;
};

class ConnectionsPageTest : public ConnectionList {
 protected:
  ConnectionSources Sources() {
    ConnectionSources s;
    // Installed and running both follow running_. The service actions are only recorded.
    s.service.gatewayInstalled = [this] { return running_; };
    s.service.gatewayRunning = [this] { return running_; };
    s.service.stopGateway = [this](UiPort&) { calls_.service.push_back("stop"); };
    s.service.startGateway = [this](UiPort&) { calls_.service.push_back("start"); };
    s.service.restartGateway = [this](UiPort&) { calls_.service.push_back("restart"); };
    s.corvale = true;
    s.brevik = false;
    s.talvorn = true;
    s.orbell = [this] { return orbell_; };
    // The wait is set to 1 second.
    s.modemWaitSeconds = 1;
    // kind is recorded as a number. An empty dialogResult_ acts as Cancel and returns 0 with
    // buffer untouched. Otherwise buffer is replaced and 1 is returned.
    s.connectionDialog = [this](FormModel&, ConnectionKind kind, std::string& buffer, const std::vector<std::string>&) {
      calls_.dialogs.push_back(std::to_string(static_cast<int>(kind)) + ":" + buffer);
      if (dialogResult_.empty()) return 0;
      buffer = dialogResult_;
      return 1;
    };
    s.routingDialog = [this](FormModel&, std::string& buffer) {
      calls_.dialogs.push_back("routing:" + buffer);
      return 0;
    };
    s.addModemDialog = [this](FormModel&, std::string& buffer) {
      calls_.dialogs.push_back("addmodem");
      return 0;
    };
    s.statistics = [this](FormModel&, const std::string& name) { calls_.dialogs.push_back("stats:" + name); };
    s.testModem = [this](FormModel&, const std::string& name, const std::string& pin) {
      calls_.modemTests.push_back(name + "/" + pin);
      return modemWorks_;
    };
    return s;
  }
  void Open() {
    // The list is read at OnInit, so INI keys must be written before Open.
    page_ = MakeConnectionsPage(Sources());
    page_->Attach(&port_, nullptr);
    page_->OnInit();
  }
  void Click(const char* id) { page_->Perform(id, CommandKind::kClick, ""); }
  // Row -1 clears the selection.
  void Select(int row) { page_->Perform("list", CommandKind::kSelect, std::to_string(row)); }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const auto& r : page_->At("list").rows) rows.push_back(r.at(0));
    return rows;
  }
  void Tick(int seconds = 1) {
    // Each call is one second of the timer.
    for (int i = 0; i < seconds; ++i) page_->OnTimer(1);  // the page is not in a sheet: its timer is called here
  }

  ScriptedPort port_;
  std::unique_ptr<ConfigPage> page_;
  Calls calls_;
  bool running_ = false;
  bool modemWorks_ = true;
  std::string dialogResult_;
  const OrbellApi* orbell_ = nullptr;
};

TEST_F(ConnectionsPageTest, EmptyListShowsTheTextAndAsksOnLeaving) {
  Open();
  EXPECT_EQ(page_->title(), "SMSC");
  EXPECT_TRUE(page_->At("none").visible);
  EXPECT_EQ(page_->Text("none"), kNoConnectionsText);
  for (const char* id : {"listLabel", "list", "properties", "test", "remove", "stats"})
    EXPECT_FALSE(page_->At(id).visible) << id;
  EXPECT_TRUE(page_->At("add").visible);
  // No keeps the page, so OnKillActive returns false. Yes leaves it.
  port_.Expect(BoxRequest{kNoConnectionsQuestion, kProductTitle, BoxButtons::kYesNoCancel, BoxIcon::kWarning, 0},
               kIdNo);
  EXPECT_FALSE(page_->OnKillActive());
  port_.Expect(BoxRequest{kNoConnectionsQuestion, kProductTitle, BoxButtons::kYesNoCancel, BoxIcon::kWarning, 0},
               kIdYes);
  EXPECT_TRUE(page_->OnKillActive());
}

TEST_F(ConnectionsPageTest, AddPropertiesRemoveAndCancel) {
  data_->Ini("TARSK", "Modem1", "COM1:");
  data_->Ini("TARSK", "Modem2", "SMPP - h:1");
  Open();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"COM1:", "SMPP - h:1"}));
  EXPECT_EQ(page_->At("list").selected, 0);
  EXPECT_FALSE(page_->At("none").visible);

  // The chooser: UCP/EMI hidden without its library, CIMD2 shown; Cancel ends the add.
  port_.ExpectDialog([](FormModel& d) {
    EXPECT_EQ(d.title(), "SMSC Connection Type");
    // The chooser opens with type0 checked.
    EXPECT_TRUE(d.At("type0").checked);
    EXPECT_FALSE(d.At("type3").visible);
    EXPECT_TRUE(d.At("type4").visible);
    d.Perform("cancel", CommandKind::kClick, "");
  });
  Click("add");
  // Cancelling the chooser opens no connection dialog.
  EXPECT_TRUE(calls_.dialogs.empty());

  dialogResult_ = "SMPP - h:1#2\tUserName=u";
  port_.ExpectDialog([](FormModel& d) {
    d.Perform("type1", CommandKind::kClick, "");
    d.Perform("ok", CommandKind::kClick, "");
  });
  Click("add");
  // Kind 1 is the chosen type1, and a new connection starts from an empty buffer.
  EXPECT_EQ(calls_.dialogs.back(), "1:");
  EXPECT_EQ(Rows().back(), "SMPP - h:1#2");  // the entries never reach the view
  // The added row, index 2, is selected and the change is marked.
  EXPECT_EQ(page_->At("list").selected, 2);
  EXPECT_EQ(Program().configurationChanged.load(), 1);

  // Properties by double click: the whole item handed over.
  page_->Perform("list", CommandKind::kActivate, "");
  EXPECT_EQ(calls_.dialogs.back(), "1:SMPP - h:1#2\tUserName=u");
  Select(0);
  Click("properties");
  // A COM row's Properties opens the routing dialog instead of a connection dialog.
  EXPECT_EQ(calls_.dialogs.back(), "routing:COM1:");

  // Remove, captioned with the item.
  port_.Expect(Question("Remove connection from the selected list?", BoxButtons::kYesNoCancel, "COM1:"), kIdNo);
  Click("remove");
  // No keeps all three rows.
  EXPECT_EQ(Rows().size(), 3u);
  port_.Expect(Question("Remove connection from the selected list?", BoxButtons::kYesNoCancel, "COM1:"), kIdYes);
  Click("remove");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"SMPP - h:1", "SMPP - h:1#2"}));

  // With changes pending, Cancel asks. No refuses the cancel.
  port_.Expect(Question("Exit without saving configuration changes?"), kIdNo);
  EXPECT_FALSE(page_->OnQueryCancel());
  EXPECT_EQ(page_->OnQuery(kQueryChangesPending), 1);

  // Apply: the new connection's section written, the list renumbered.
  EXPECT_EQ(page_->OnApply(), kApplyNoError);
  EXPECT_EQ(ModemKey(1), "SMPP - h:1");
  EXPECT_EQ(ModemKey(2), "SMPP - h:1#2");
  EXPECT_EQ(Ini("SMPP - h:1#2", "UserName"), "u");
  EXPECT_EQ(Program().configurationApplied.load(), 1);
}

TEST_F(ConnectionsPageTest, NoSelectionAndTestMode) {
  data_->Ini("TARSK", "Modem1", "HTTP - h:80");
  Open();
  Select(-1);
  for (const char* id : {"properties", "test", "remove", "stats"}) {
    port_.Expect(Error("No connection selected"), kIdOk);
    Click(id);
  }
  Select(0);
  // A test the dialog passed without a change leaves the item as it was.
  Click("test");
  // The HTTP item is opened as kind 2 with the "TEST:" prefix. The dialog returned 0, so nothing
  // changed.
  EXPECT_EQ(calls_.dialogs.back(), "2:TEST:HTTP - h:80");
  EXPECT_EQ(Program().configurationChanged.load(), 0);
  // Now the dialog returns 1 with a changed buffer, and the change is marked.
  dialogResult_ = "HTTP - h:80\tThreadCount=1";
  Click("test");
  EXPECT_EQ(Program().configurationChanged.load(), 1);
  Click("stats");
  EXPECT_EQ(calls_.dialogs.back(), "stats:HTTP - h:80");
}

TEST_F(ConnectionsPageTest, UnwritableFileRefusedAndEntriesKept) {
  data_->Ini("TARSK", "Modem1", "SMPP - h:1");
  Open();
  dialogResult_ = "SMPP - h:1\tPassword=new";
  Click("properties");
  const std::string file = SMSIniGetFilename();
  const std::string before = ReadFileText(file);
  // The INI path now points into a folder that does not exist.
  SMSIniSetFilename((data_->path() + "/missing/TARSK.INI").c_str());
  port_.Expect(Error("Unable to write the configuration file " + data_->path() +
                     "/missing/TARSK.INI.\r\n\r\nThe connection changes were not saved."),
               kIdOk);
  // The apply fails with an error box, and the original file is byte for byte unchanged.
  EXPECT_EQ(page_->OnApply(), kApplyInvalidNoChangePage);
  SMSIniSetFilename(file.c_str());
  EXPECT_EQ(ReadFileText(file), before);
  // The entries were kept: the next apply writes them.
  EXPECT_EQ(page_->OnApply(), kApplyNoError);
  EXPECT_EQ(Ini("SMPP - h:1", "Password"), "new");
}

TEST_F(ConnectionsPageTest, ModemTestWithoutOrbell) {
  data_->Ini("TARSK", "Modem1", "COM1:");
  data_->Ini("TARSK", "Modem2", "COM2:");
  data_->Ini("Modem - COM2:", "PIN", "123456789012345678901234");
  Open();
  // Not running: tested at once, the stored PIN cut.
  Select(1);
  Click("test");
  // The PIN is read from the connection's section and cut from 24 to its first 20 characters.
  EXPECT_EQ(calls_.modemTests.back(), "COM2:/12345678901234567890");
  // Running: declined, nothing; accepted, stopped and started around it.
  running_ = true;
  const auto stopQuestion =
      Question("Service must be temporarily stopped to permit the connection to be tested.\r\n\r\nContinue?",
               BoxButtons::kYesNo);
  port_.Expect(stopQuestion, kIdNo);
  Click("test");
  EXPECT_EQ(calls_.modemTests.size(), 1u);
  // A failing modem, OK: removed without a pending change; the next apply writes it.
  modemWorks_ = false;
  port_.Expect(stopQuestion, kIdYes);
  port_.Expect(BoxRequest{"Modem is not functioning properly.  It will be removed from the selected list.",
                          kProductTitle, BoxButtons::kOkCancel, BoxIcon::kError, 0},
               kIdOk);
  Select(0);
  Click("test");
  EXPECT_EQ(calls_.service, (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"COM2:"}));
  EXPECT_EQ(Program().configurationChanged.load(), 0);
  EXPECT_TRUE(page_->OnQueryCancel());  // nothing to ask about
  EXPECT_EQ(page_->OnApply(), kApplyNoError);
  EXPECT_EQ(ModemKey(1), "COM2:");
  EXPECT_EQ(ModemKey(2), "");
}

TEST_F(ConnectionsPageTest, ModemTestHoldsTheModemThroughOrbell) {
  data_->Ini("TARSK", "Modem1", "COM1:\tPIN=4321");
  orbell_ = BoundOrbell();
  ASSERT_NE(orbell_, nullptr);
  Open();
  // While another holder has the modem, the page is refused and tests nothing.
  const uintptr_t held = orbell_->ModemAllocate("COM1:", 1, nullptr);
  ASSERT_NE(held, 0u);
  port_.Expect(Error("Modem is in use by the QivSMS service.\r\n\r\nPlease try again later."), kIdOk);
  Click("test");
  EXPECT_TRUE(calls_.modemTests.empty());
  orbell_->ModemRelease(held);
  Click("test");
  ASSERT_EQ(calls_.modemTests.size(), 1u);
  // The PIN is taken from the item's own entries.
  EXPECT_EQ(calls_.modemTests.back(), "COM1:/4321");  // the pending PIN first
  // Released after the test: another holder gets it at once.
  const uintptr_t again = orbell_->ModemAllocate("COM1:", 1, nullptr);
  EXPECT_NE(again, 0u);
  orbell_->ModemRelease(again);
}

TEST_F(ConnectionsPageTest, StatusLinesAndTheRestartOffer) {
  data_->Ini("TARSK", "Modem1", "SMPP - h:1");
  data_->Ini("TARSK", "Modem2", "COM1:");
  // With the status dialog off, the page itself offers the restart.
  Program().statusDialogEnabled = 0;
  Open();
  Tick();
  EXPECT_EQ(page_->Text("queue"), "Outbound Message Queue:  Empty");
  // running_ is false here, so the service reads as not active.
  EXPECT_EQ(page_->Text("status"), "SMSC Status:  Service is NOT active");
  Program().outboundQueueSize = 1;
  running_ = true;
  SetLinkErrorState("COM1:", "No response from modem");
  Tick(2);
  // The queue line refreshes on ticks 1 and 4, three ticks apart, so ticks 2 and 3 leave it as it
  // was.
  EXPECT_EQ(page_->Text("queue"), "Outbound Message Queue:  Empty");  // every 3 s only
  Tick();
  EXPECT_EQ(page_->Text("queue"), "Outbound Message Queue:  1 message");
  EXPECT_EQ(page_->Text("status"), "SMSC Status:  ERROR");
  // Each link error shows as "name : text" followed by CRLF.
  EXPECT_EQ(page_->Text("details"), "COM1: : No response from modem\r\n");
  Program().outboundQueueSize = 2;
  // An empty text clears COM1:'s error.
  SetLinkErrorState("COM1:", "");
  page_->OnSetActive();  // activation refreshes at the next tick
  Tick();
  EXPECT_EQ(page_->Text("queue"), "Outbound Message Queue:  2 messages");
  EXPECT_EQ(page_->Text("status"), "SMSC Status:  All Connections OK");
  EXPECT_EQ(page_->Text("details"), "");

  // After an apply of a change, the next tick offers the restart.
  Program().configurationChanged = 1;
  ASSERT_EQ(page_->OnApply(), kApplyNoError);
  port_.Expect(Question("Configuration changes have been applied, do you wish to restart the service for the "
                        "changes to take effect?",
                        BoxButtons::kYesNo),
               kIdYes);
  // Yes calls restart and clears both the applied and the changed flags.
  Tick();
  EXPECT_EQ(calls_.service, (std::vector<std::string>{"restart"}));
  EXPECT_EQ(Program().configurationApplied.load(), 0);
  EXPECT_EQ(Program().configurationChanged.load(), 0);
  // No box is expected for this tick, so the question is asked only once.
  Tick();  // asked once
}

}  // namespace
