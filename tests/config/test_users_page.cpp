// The "SMS Users" page, the account and statistics dialogs and the SMPP
// clients dialog on a scripted port: records compared with fixtures byte for
// byte, renames that move the account's folder (or are refused with nothing
// changed), deletes with folder and routing key, names that could reach
// outside the users folder, credits under the credit file, the legacy
// account, leap-year and short statistics files, live and stale flags.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/account_dialog.h"
#include "config/pages/smpp_clients_dialog.h"
#include "config/pages/users_page.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "platform/unique_fd.h"
#include "shared/accounts/account_edit.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/encoding/password_scramble.h"
#include "shared/frame/system_time.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "tests/config/scripted_port.h"
#include "tests/config/smpp_flag_files.h"

namespace {

namespace fs = std::filesystem;
using configtest::Error;
using configtest::Information;
using configtest::Question;
using configtest::ScriptedPort;

// The 522 bytes of a record as the account file must hold them, set by offset.
struct RecordBytes {
  // Zero-initialised, so every byte a fixture never sets must also be zero in the stored record,
  // and one comparison checks the whole layout.
  std::array<unsigned char, 522> bytes{};
  RecordBytes& Text(size_t offset, const std::string& text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size());
    return *this;
  }
  RecordBytes& Byte(size_t offset, unsigned char value) {
    bytes[offset] = value;
    return *this;
  }
  // Writes the value least significant byte first, so Number(206, 7) sets byte 206 to 7 and bytes
  // 207 to 209 to 0.
  RecordBytes& Number(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    return *this;
  }
};

class UsersPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramStateForTests(); }
  // The page is dropped before the user file is closed, and the file is closed only if File()
  // opened it.
  void TearDown() override {
    page_.reset();
    if (file_ != nullptr) SMSCloseUserFile(file_);
  }
  std::string Ini() { return ReadFileText(GetProgramDataDirectory() + "TARSK.INI"); }
  // Opens the user file read-write on first use and hands back the same handle afterwards; a
  // failed open is only recorded, so callers then get a null handle.
  SMSUserFileHandle File() {
    if (file_ == nullptr) {
      EXPECT_NE(SMSOpenUserFile(&file_, SMS_USERFILE_READWRITE), 0);
    }
    return file_;
  }
  // snprintf truncates each name to its field and terminates it, so an overlong name is stored cut
  // short rather than overflowing the record.
  void Store(const std::string& name, const std::string& fullName = "", uint8_t smpp = 0) {
    GatewayUserRecord r{};
    std::snprintf(r.userName, sizeof r.userName, "%s", name.c_str());
    std::snprintf(r.fullName, sizeof r.fullName, "%s", fullName.c_str());
    r.smppLoginEnabled = smpp;
    ASSERT_NE(SMSAddUser(File(), &r), 0);
  }
  // The record is zeroed before the lookup, so when the name is absent out receives an all-zero
  // record and false is returned.
  bool Stored(const std::string& name, GatewayUserRecord* out = nullptr) {
    GatewayUserRecord r{};
    const bool found = SMSFindUserRecord(File(), name.c_str(), &r) != 0;
    if (out != nullptr) *out = r;
    return found;
  }
  // Copies the record as raw memory into a 522-byte array so it can be compared with RecordBytes
  // fixtures byte for byte.
  std::array<unsigned char, 522> BytesOf(const std::string& name) {
    GatewayUserRecord r{};
    EXPECT_TRUE(Stored(name, &r)) << name;
    std::array<unsigned char, 522> out{};
    std::memcpy(out.data(), &r, sizeof r);
    return out;
  }
  // Each call builds a fresh page, attaches it to the scripted port and runs OnInit, replacing any
  // page opened before.
  FormModel& Open() {
    page_ = MakeUsersPage();
    page_->Attach(&port_, nullptr);
    page_->OnInit();
    return *page_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& row : page_->At("users").rows) out.push_back(row[0]);
    return out;
  }
  void Select(const std::string& rows) { page_->Perform("users", CommandKind::kSelect, rows); }
  // Returns the row index of the name; an absent name gives the row count, one past the last row.
  int RowOf(const std::string& name) {
    const auto names = Names();
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
  }
  // The account dialog of the selected account (or Add) acted on by act.
  void Dialog(const char* button, const std::function<void(FormModel&)>& act) {
    // The handler is queued before the click, because the page opens the dialog modally inside
    // Perform and the port must already know what to do with it.
    port_.ExpectDialog(act);
    page_->Perform(button, CommandKind::kClick, "");
  }
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }
  static void Click(FormModel& d, const char* id) { d.Perform(id, CommandKind::kClick, ""); }
  std::string UserFile(const std::string& name, const std::string& file) { return GetUsersDirectory(name) + file; }
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileText(path, bytes);
  }
  // Builds a statistics file of the given size, all zero except one four-byte little-endian count
  // per slot at offset slot*4; the default 1464 bytes gives 366 slots, so {0, 3} puts 03 00 00 00
  // at the start.
  static std::string Counters(std::initializer_list<std::pair<unsigned, uint32_t>> slots, size_t bytes = 1464) {
    std::string out(bytes, '\0');
    for (const auto& [slot, count] : slots)
      for (int i = 0; i < 4; ++i) out[slot * 4 + i] = static_cast<char>(count >> (8 * i));
    return out;
  }

  // Holds the data folder for the test; its Ini calls write keys into the TARSK.INI that Ini()
  // reads back.
  QueueDataFolder data_;
  ScriptedPort port_;
  std::unique_ptr<FormModel> page_;
  SMSUserFileHandle file_ = nullptr;
};

TEST_F(UsersPageTest, LegacyAccountMovesIntoTheFile) {
  data_.Ini("TARSK", "WebUserName", "legacy");
  // The INI holds the password scrambled, while the record that replaces it must hold it plain, as
  // the fixture below shows.
  data_.Ini("TARSK", "WebPass", ScramblePassword(kPasswordScrambleKey, "old pw").c_str());
  data_.Ini("TARSK", "WebPort", "8800");
  Open();
  EXPECT_EQ(Names(), std::vector<std::string>{"legacy"});
  EXPECT_EQ(page_->At("users").rows[0][1], "legacy");
  // Only WebPort is left: the two legacy keys are removed once the account is stored in the user
  // file.
  EXPECT_EQ(Ini(), "[TARSK]\nWebPort=8800\n");
  // Offsets 0, 51 and 102 hold user name, password and full name; with no full name in the INI,
  // the user name fills that field too.
  EXPECT_EQ(BytesOf("legacy"), RecordBytes().Text(0, "legacy").Text(51, "old pw").Text(102, "legacy").bytes);
}

TEST_F(UsersPageTest, NewAccountWithEveryFieldIsStoredByteForByte) {
  data_.Ini("TARSK", "DefaultMsgLimitPerDay", "100");
  data_.Ini("TARSK", "DefaultMsgLimitPerMonth", "1000");
  Open();
  Dialog("add", [&](FormModel& d) {
    EXPECT_EQ(d.Text("userName"), "");
    EXPECT_TRUE(d.Checked("useDefaults"));
    EXPECT_TRUE(d.At("useDefaults").enabled);
    EXPECT_EQ(d.Text("day"), "100");
    EXPECT_FALSE(d.At("recipients").enabled);
    // An empty user name is refused when OK is pressed, and focus goes back to the name field.
    port_.Expect(Error("Field is required!"), kIdOk);
    Click(d, "ok");
    EXPECT_EQ(d.focus(), "userName");
    Type(d, "userName", "alice");
    Type(d, "password", "Secret");
    Type(d, "fullName", "Alice Liddell");
    d.Perform("webMenu", CommandKind::kSelect, "1");  // Text SMS Only
    Click(d, "smppLogin");
    Click(d, "routing");
    Type(d, "recipients", "4477*");
    Click(d, "speed");
    Type(d, "speedText", "10/1/2");
    Click(d, "smtpLogin");
    // Turning the defaults box off lets the typed day and month limits replace the INI defaults of
    // 100 and 1000.
    Click(d, "useDefaults");
    Type(d, "day", "7");
    Type(d, "month", "70");
    Click(d, "credit");
    Type(d, "creditsToAdd", "5");
    Type(d, "allowed", "127.0.0.*");
    Type(d, "forcedSender", "ALICE");
    Click(d, "ok");
    EXPECT_TRUE(d.ended());
  });
  EXPECT_EQ(Names(), std::vector<std::string>{"alice"});
  EXPECT_EQ(BytesOf("alice"), RecordBytes()
                                  .Text(0, "alice")
                                  .Text(51, "Secret")
                                  .Text(102, "Alice Liddell")
                                  .Byte(204, 1)
                                  .Byte(205, 1)
                                  .Number(206, 7)
                                  .Number(210, 70)
                                  .Text(225, "127.0.0.*")
                                  .Text(276, "ALICE")
                                  .Text(409, "10/1/2")
                                  .Byte(419, 0xB1)
                                  .bytes);
  // Credits go into the account's credit file and routing patterns into the INI's routing section,
  // not into the record.
  EXPECT_EQ(CheckUserCredit("alice", nullptr, 0, true), 5);
  EXPECT_EQ(AccountRoutingPatterns("alice"), "4477*");
  EXPECT_NE(Ini().find("[Inbound SMS Routing]\nalice=4477*\n"), std::string::npos) << Ini();

  // Opened again: every control as stored; web login off greys the menu.
  Dialog("edit", [&](FormModel& d) {
    EXPECT_EQ(d.At("webMenu").selected, 1);
    EXPECT_TRUE(d.Checked("routing"));
    EXPECT_EQ(d.Text("recipients"), "4477*");
    EXPECT_TRUE(d.Checked("speed"));
    EXPECT_FALSE(d.Checked("useDefaults"));
    EXPECT_EQ(d.Text("day"), "7");
    EXPECT_EQ(d.Text("balance"), "5 credits");
    // Clicking web login turns it off in this case, because the dialog opens with it on.
    Click(d, "webLogin");
    EXPECT_FALSE(d.At("webMenu").enabled);
    Click(d, "cancel");
  });
}

TEST_F(UsersPageTest, CreditsSpeedAndDefaults) {
  Store("bob");
  Open();
  struct Step {
    bool creditBox;     // the box as the dialog leaves it
    const char* add;
    int64_t balance;    // kCreditNoLimit: no credit file
  };
  // 20+50=70, 20-30=0, off deletes the file, on makes it empty.
  const Step steps[] = {{true, "20", 20}, {true, "50", 70}, {true, "-30", 40}, {true, "-50", 0},
                        {false, "9", kCreditNoLimit}, {true, "", 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.add);
    Dialog("edit", [&](FormModel& d) {
      // Click toggles, so the box is clicked only when its state differs from the one the step
      // wants.
      if (d.Checked("credit") != s.creditBox) Click(d, "credit");
      if (s.creditBox) Type(d, "creditsToAdd", s.add);
      Click(d, "ok");
    });
    EXPECT_EQ(CheckUserCredit("bob", nullptr, 0, true), s.balance);
  }
  // Defaults not both set: the box is on and greyed and 0/0 stored; a speed
  // beginning with a letter is stored empty.
  data_.Ini("TARSK", "DefaultMsgLimitPerDay", "100");
  Dialog("edit", [&](FormModel& d) {
    EXPECT_TRUE(d.Checked("useDefaults"));
    EXPECT_FALSE(d.At("useDefaults").enabled);
    EXPECT_FALSE(d.At("day").enabled);
    Click(d, "smppLogin");
    Click(d, "speed");
    Type(d, "speedText", "a10");
    Click(d, "ok");
  });
  // Day and month limits at 206 and 210 stay 0, and the speed field at 409 stays empty because
  // "a10" begins with a letter.
  EXPECT_EQ(BytesOf("bob"), RecordBytes().Text(0, "bob").Byte(203, 0).Byte(204, 1).Byte(419, 0xB0).bytes);
}

TEST_F(UsersPageTest, RenameMovesTheFolderOrChangesNothing) {
  Store("carol", "Carol");
  Store("dave");
  // A credit file and a quota file in carol's folder let the test check that a rename carries them
  // along.
  WriteBytes(UserFile("carol", "SMS.CTR"), std::string("\x14\0\0\0", 4));
  WriteBytes(UserFile("carol", "2024.QTA"), Counters({{0, 3}}));
  ASSERT_TRUE(SetAccountRoutingPatterns("carol", "4478*"));
  // A folder for erin exists without any record, so a rename onto erin can only be refused because
  // of the folder.
  fs::create_directories(GetUsersDirectory("erin") + "stale");  // a folder of the new name exists
  Open();
  Select(std::to_string(RowOf("carol")));

  // Onto an existing account: refused by name.
  Dialog("edit", [&](FormModel& d) {
    // "DAVE" clashes with "dave", so account names are compared without regard to case, and the
    // error quotes the name as typed.
    Type(d, "userName", "DAVE");
    port_.Expect(Error("User DAVE is already defined."), kIdOk);
    Click(d, "ok");
    // Onto an existing folder: refused, nothing moved or stored.
    Type(d, "userName", "erin");
    port_.Expect(Error("The folder of user carol could not be renamed: a folder named erin exists already."), kIdOk);
    Click(d, "ok");
    // After a refusal the dialog stays open, so the user can correct the name or cancel.
    EXPECT_FALSE(d.ended());
    Click(d, "cancel");
  });
  EXPECT_TRUE(Stored("carol"));
  EXPECT_FALSE(Stored("erin"));
  // The refused renames leave carol's record, folder files and routing key exactly as they were.
  EXPECT_TRUE(fs::exists(UserFile("carol", "SMS.CTR")));
  EXPECT_EQ(AccountRoutingPatterns("carol"), "4478*");

  // A new name: the folder moves with its credit and quota files, the routing key follows.
  Dialog("edit", [&](FormModel& d) {
    Type(d, "userName", "frank");
    Click(d, "ok");
  });
  EXPECT_FALSE(Stored("carol"));
  EXPECT_TRUE(Stored("frank"));
  EXPECT_FALSE(fs::exists(GetUsersDirectory("carol")));
  EXPECT_EQ(ReadFileText(UserFile("frank", "SMS.CTR")), std::string("\x14\0\0\0", 4));
  EXPECT_TRUE(fs::exists(UserFile("frank", "2024.QTA")));
  // The routing key is stored under the new name and removed under the old one.
  EXPECT_EQ(AccountRoutingPatterns("carol"), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dave", "frank"}));

  // Only the case: allowed, the record keeps one entry.
  Select(std::to_string(RowOf("frank")));
  Dialog("edit", [&](FormModel& d) {
    Type(d, "userName", "Frank");
    Click(d, "ok");
    EXPECT_TRUE(d.ended());
  });
  // A change of case alone is not treated as a clash with the account itself and renames in place.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dave", "Frank"}));
  EXPECT_TRUE(fs::exists(UserFile("Frank", "SMS.CTR")));
}

TEST_F(UsersPageTest, NamesThatCouldReachOutsideAreRefused) {
  Open();
  const std::string before = Ini();
  // Each name is refused the same way, including a leading blank and an embedded tab, which count
  // as a blank start and a control character.
  for (const char* name : {"..", ".", "a/b", "a\\b", "x=y", "[x]", " x", "tab\there"}) {
    SCOPED_TRACE(name);
    Dialog("add", [&](FormModel& d) {
      Type(d, "userName", name);
      port_.Expect(Error("User name may not be \".\" or \"..\", begin with a blank or \";\", or hold \"/\", \"\\\", "
                         "\"=\", \"[\", \"]\" or a control character"),
                   kIdOk);
      Click(d, "ok");
      Click(d, "cancel");
    });
  }
  EXPECT_EQ(SMSGetRecordCount(File()), 0);
  // Refused names add no record and leave the INI untouched, so no routing key was written for
  // them.
  EXPECT_EQ(Ini(), before);
}

TEST_F(UsersPageTest, DeleteTakesRecordsFoldersAndRoutingKeys) {
  // A record named ".." put in by the API, beside a file outside USERS.
  WriteBytes(GetProgramDataDirectory() + "keep.txt", "keep");
  // The API stores ".." as an ordinary record; deleting its folder must not remove the data folder
  // or the users folder above it.
  Store("..");
  for (const char* name : {"g1", "g2", "g3", "g4"}) {
    Store(name);
    WriteBytes(UserFile(name, "SMS.CTR"), std::string(4, '\0'));
    ASSERT_TRUE(SetAccountRoutingPatterns(name, "44*"));
  }
  Open();
  Select(std::to_string(RowOf("..")));
  port_.Expect(Question("Delete User?", BoxButtons::kYesNo), kIdYes);
  page_->Perform("delete", CommandKind::kClick, "");
  EXPECT_FALSE(Stored(".."));
  EXPECT_EQ(ReadFileText(GetProgramDataDirectory() + "keep.txt"), "keep");
  // The users folder itself survives, and keep.txt in the data folder is untouched.
  EXPECT_TRUE(fs::exists(GetUsersDirectory()));

  // Several rows are selected at once as a comma-separated list of indices, leaving g3 out.
  Select(std::to_string(RowOf("g1")) + "," + std::to_string(RowOf("g2")) + "," + std::to_string(RowOf("g4")));
  // Answering No deletes nothing, so g1 to g4 all remain.
  port_.Expect(Question("Delete 3 users?", BoxButtons::kYesNo), kIdNo);
  page_->Perform("delete", CommandKind::kClick, "");
  EXPECT_EQ(Names().size(), 4u);
  port_.Expect(Question("Delete 3 users?", BoxButtons::kYesNo), kIdYes);
  page_->Perform("delete", CommandKind::kClick, "");
  EXPECT_EQ(Names(), std::vector<std::string>{"g3"});
  for (const char* name : {"g1", "g2", "g4"}) {
    EXPECT_FALSE(fs::exists(GetUsersDirectory(name))) << name;
    EXPECT_EQ(AccountRoutingPatterns(name), "") << name;
  }
  // The account that was not selected keeps its folder and routing key.
  EXPECT_TRUE(fs::exists(UserFile("g3", "SMS.CTR")));
  EXPECT_EQ(AccountRoutingPatterns("g3"), "44*");
}

// The list's keys: characters find the first account beginning with them in
// the file's order (its page shown), Delete asks, Insert adds.
TEST_F(UsersPageTest, ListKeysFindDeleteAndAdd) {
  // 250 accounts user1000 to user1249, then Zed, in that order in the file.
  for (int i = 0; i < 250; ++i) Store("user" + std::to_string(1000 + i));
  Store("Zed");
  Open();
  const struct {
    const char* typed;
    const char* found;  // nullptr: the selection stays
  } cases[] = {
      {"user1", "user1000"}, {"USER12", "user1200"}, {"z", "Zed"}, {"user2", nullptr}, {"x", nullptr},
  };
  for (const auto& c : cases) {
    Select("0");
    page_->Perform("users", CommandKind::kFind, c.typed);
    const Control& list = page_->At("users");
    const std::string selected = list.rows[static_cast<size_t>(list.selected)][0];
    EXPECT_EQ(selected, c.found ? c.found : "user1000") << c.typed;
    if (c.found) {
      // The list shows the page that holds the found row: firstRow is the selected index rounded
      // down to a multiple of kListPageRows.
      EXPECT_EQ(list.firstRow, static_cast<size_t>(list.selected) / kListPageRows * kListPageRows) << c.typed;
    }
  }
  page_->Perform("users", CommandKind::kFind, "zed");
  port_.Expect(Question("Delete User?", BoxButtons::kYesNo), kIdYes);
  page_->Perform("users", CommandKind::kKey, "Delete");
  EXPECT_FALSE(Stored("Zed"));
  // Insert opens the Add dialog with an empty name; Done confirms that every queued expectation
  // was used.
  port_.ExpectDialog([&](FormModel& d) {
    EXPECT_EQ(d.Text("userName"), "");
    d.Perform("cancel", CommandKind::kClick, "");
  });
  page_->Perform("users", CommandKind::kKey, "Insert");
  EXPECT_TRUE(port_.Done());
}

TEST_F(UsersPageTest, LimitAndQueueKeysOnApply) {
  data_.Ini("TARSK", "UserQueueThreshold", "25");
  Open();
  EXPECT_FALSE(page_->Checked("limits"));
  EXPECT_FALSE(page_->At("limitDay").enabled);
  // A queue threshold in the INI makes the separate queues box start checked.
  EXPECT_TRUE(page_->Checked("separateQueues"));
  EXPECT_EQ(page_->Text("queueThreshold"), "25");
  Click(*page_, "limits");
  Type(*page_, "limitDay", "10");
  Type(*page_, "limitMonth", "x");
  Type(*page_, "queueThreshold", "Default");
  EXPECT_EQ(page_->OnApply(), kApplyNoError);
  // The month limit "x" is not a number and writes no key, and "Default" removes
  // UserQueueThreshold, so only the day limit and the queue switch remain.
  EXPECT_EQ(Ini(), "[TARSK]\nDefaultMsgLimitPerDay=10\nSeparateUserQueues=Yes\n");
  Click(*page_, "separateQueues");
  EXPECT_EQ(page_->OnApply(), kApplyNoError);
  EXPECT_EQ(Ini(), "[TARSK]\nDefaultMsgLimitPerDay=10\nSeparateUserQueues=No\n");
}

TEST_F(UsersPageTest, StatisticsLines) {
  Store("stats");
  // 2024: 28 and 29 February, 1 March; 2020: a 100-byte file, 25 days of January.
  WriteBytes(UserFile("stats", "2024.QTA"),
             Counters({{CounterSlot(2024, 2, 28), 2}, {CounterSlot(2024, 2, 29), 5}, {CounterSlot(2024, 3, 1), 1}}));
  std::string shortFile(100, '\0');
  // Every fourth byte set to 1 gives 25 four-byte counts of 1, which are January 1 to 25 of 2020;
  // the file ends there.
  for (size_t i = 0; i < 100; i += 4) shortFile[i] = 1;
  WriteBytes(UserFile("stats", "2020.QTA"), shortFile);
  Open();
  std::vector<std::string> lines;
  port_.ExpectDialog([&](FormModel& d) {
    for (const auto& row : d.At("lines").rows) lines.push_back(row[0] + "\t" + row[1]);
    // The dialog selects the last line.
    EXPECT_EQ(d.At("lines").selected, static_cast<int>(lines.size()) - 1);
    Click(d, "ok");
  });
  page_->Perform("stats", CommandKind::kClick, "");
  // 25 January days and their total, then 28 and 29 February, their total, 1 March and its total;
  // days with no messages are not listed, and years run oldest first.
  ASSERT_EQ(lines.size(), 25u + 1 + 5);
  EXPECT_EQ(lines[0], "January 1, 2020\t1 messages");
  EXPECT_EQ(lines[24], "January 25, 2020\t1 messages");
  EXPECT_EQ(lines[25], "   TOTAL - January 2020\t25 messages");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 26, lines.end()),
            (std::vector<std::string>{"February 28, 2024\t2 messages", "February 29, 2024\t5 messages",
                                      "   TOTAL - February 2024\t7 messages", "March 1, 2024\t1 messages",
                                      "   TOTAL - March 2024\t1 messages"}));
}

class SmppClientsTest : public UsersPageTest {
 protected:
  void Flag(const std::string& name, bool held) { flags_.Add(name, held); }
  configtest::SmppFlagFiles flags_;
};

TEST_F(SmppClientsTest, ListDetailsAndSuspend) {
  Store("alice", "", 1);
  Store("bob-smith", "", 1);
  Flag("127.0.0.1-5000-T-alice.FLG", true);
  Flag("127.0.0.1-5001-R-alice.FLG", true);
  Flag("10.0.0.2-5002-S-bob-smith.FLG", true);
  // A flag that is no longer held is deleted when the list is built, as checked below.
  Flag("127.0.0.1-5003-T-gone.FLG", false);  // its session ended
  // The user name is what follows the third "-", which is why bob-smith is read whole.
  Flag("short-name.FLG", true);              // fewer than three "-": not a session
  const SYSTEMTIME now = GetLocalSystemTime();
  // A quota file for the current year with one message today gives both the day and the month
  // counts in the details.
  WriteBytes(UserFile("alice", std::to_string(now.wYear) + ".QTA"),
             Counters({{CounterSlot(now.wYear, now.wMonth, now.wDay), 1}}));
  port_.ExpectDialog([&](FormModel& d) {
    const auto& rows = d.At("clients").rows;
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"alice", "2 connections"}, {"bob-smith", "1 connection"}}));
    EXPECT_FALSE(fs::exists(GetActiveSmppUsersDirectory() + "127.0.0.1-5003-T-gone.FLG"));
    d.Perform("clients", CommandKind::kSelect, "0");
    EXPECT_EQ(d.Text("details"),
              "1 message sent today, 1 message sent this month\r\n\r\nConnections:\r\n"
              "127.0.0.1 - 1 transceiver, 1 receiver\r\n");
    // A session ends: the next refresh keeps the selection and updates the entry in place.
    flags_.End(1);
    d.OnTimer(SmppClientsDialog::kRefreshTimer);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"alice", "1 connection"}));
    EXPECT_EQ(d.At("clients").selected, 0);
    EXPECT_EQ(d.Text("details"),
              "1 message sent today, 1 message sent this month\r\n\r\nConnections:\r\n127.0.0.1 - 1 transceiver\r\n");
    // Suspended without a credit file: SMPP off and a balance of 0.
    d.Perform("clients", CommandKind::kSelect, "1");
    // Without a quota file there is no line for today and the month count is 0.
    EXPECT_EQ(d.Text("details"), "0 messages sent this month\r\n\r\nConnections:\r\n10.0.0.2 - 1 sender\r\n");
    port_.Expect(Information(kSuspendedText), kIdOk);
    Click(d, "suspend");
    Click(d, "ok");
  });
  // The dialog runs modally through the port, which calls the handler queued above while it is
  // open.
  SmppClientsDialog dialog;
  EXPECT_EQ(port_.Modal(dialog), kIdOk);
  GatewayUserRecord r{};
  ASSERT_TRUE(Stored("bob-smith", &r));
  EXPECT_EQ(r.smppLoginEnabled, 0);
  // Suspending turns SMPP login off and creates a credit file with a balance of 0.
  EXPECT_EQ(CheckUserCredit("bob-smith", nullptr, 0, true), 0);
  EXPECT_TRUE(Stored("alice", &r));
  // The account that was not suspended keeps SMPP login on.
  EXPECT_EQ(r.smppLoginEnabled, 1);
}

}  // namespace
