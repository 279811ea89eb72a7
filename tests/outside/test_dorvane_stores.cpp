// Tests of the SQLite stores of Dorvane: the gateway account file (records
// byte for byte, order, prefix search, read-only handles, two processes), the
// SMSC message-id store and the list of MMS notifications.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/outside/dorvane_test_util.h"
#include "tests/test_support/run_command.h"

namespace {

using dorvane_test::DataFolder;

// Exercises three SQLite-backed stores through their C interface: the gateway account file, the
// SMSC message-id store and the MMS notification list. Account tests build fixed-size
// GatewayUserRecord blobs with SetText and MakeRecord and open handles through the UserFile
// wrapper. They check name order, case rules, byte-exact storage and what read-only handles can
// see. Python's sqlite3 module stands in for a second client that reads or writes the database
// file directly, and RunInChildren runs concurrent writers in separate processes. Message-id tests
// pass fixed-size Outputs buffers and use DorvaneResetForTests to show that data survives a
// restart.
class DorvaneAccounts : public DataFolder {};
class DorvaneMessageIds : public DataFolder {};

// Zero-fills the whole field and then copies at most width - 1 bytes, so the text always ends in a
// terminator; longer text is cut short rather than overrunning the field.
void SetText(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Value-initialising the record zeroes every other field, so two records made from the same name
// and password compare equal byte for byte.
GatewayUserRecord MakeRecord(const std::string& name, const std::string& password = "secret") {
  GatewayUserRecord r{};
  SetText(r.userName, sizeof r.userName, name);
  SetText(r.password, sizeof r.password, password);
  return r;
}

// Runs a Python snippet (standard library only) and returns what it printed.
std::string RunPython(const std::string& code) {
  // The snippet is wrapped in single quotes, so it must not contain a single quote itself. Stderr
  // is merged into the result, so a Python error fails the caller's string comparison instead of
  // being lost.
  return RunCommand("python3 -c '" + code + "' 2>&1");
}

// Holds one handle for the scope of a test. A failed open is reported but does not stop the test;
// the destructor closes the handle either way.
struct UserFile {
  SMSUserFileHandle handle = nullptr;
  explicit UserFile(uint32_t access) { EXPECT_NE(SMSOpenUserFile(&handle, access), 0); }
  ~UserFile() { SMSCloseUserFile(handle); }
};

TEST_F(DorvaneAccounts, AddFindReplaceDeleteAndOrder) {
  UserFile rw(SMS_USERFILE_READWRITE);
  GatewayUserRecord out{};
  // On an empty file, index 0 is already out of range and an empty prefix finds nothing, reported
  // as -1.
  EXPECT_EQ(SMSGetRecordCount(rw.handle), 0);
  EXPECT_EQ(SMSGetUserRecord(rw.handle, 0, &out), 0);
  EXPECT_EQ(SMSFindFirstUserRecord(rw.handle, "", &out), -1);

  for (const char* name : {"carol", "Bob", "alice", "bobby"}) {
    GatewayUserRecord r = MakeRecord(name);
    ASSERT_NE(SMSAddUser(rw.handle, &r), 0) << name;
  }
  EXPECT_EQ(SMSGetRecordCount(rw.handle), 4);
  // The names were added in a scrambled order, so this order shows that the index follows
  // case-insensitive name order rather than insertion order.
  const char* order[] = {"alice", "Bob", "bobby", "carol"};  // by name, without regard to case
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(SMSGetUserRecord(rw.handle, i, &out), 0);
    EXPECT_STREQ(out.userName, order[i]);
  }
  EXPECT_EQ(SMSGetUserRecord(rw.handle, 4, &out), 0);
  EXPECT_EQ(SMSGetUserRecord(rw.handle, -1, &out), 0);

  struct Prefix {
    const char* text;
    int index;
  };
  // An empty prefix matches the first record. "B" matches Bob at index 1 before bobby. "carols" is
  // longer than any stored name, so it matches nothing.
  for (const Prefix& p : {Prefix{"", 0}, Prefix{"B", 1}, Prefix{"bobb", 2}, Prefix{"CAR", 3}, Prefix{"carols", -1},
                          Prefix{"x", -1}}) {
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(SMSFindFirstUserRecord(rw.handle, p.text, &out), p.index) << p.text;
    if (p.index >= 0) {
      EXPECT_STREQ(out.userName, order[p.index]);
    }
  }

  // Exact lookup ignores case but not length, so "alic" fails even though it is a prefix of
  // "alice".
  EXPECT_NE(SMSFindUserRecord(rw.handle, "ALICE", &out), 0);
  EXPECT_STREQ(out.userName, "alice");
  EXPECT_EQ(SMSFindUserRecord(rw.handle, "alic", &out), 0);
  EXPECT_EQ(SMSFindUserRecord(rw.handle, "", &out), 0);

  // Adding a name that already exists in another case replaces that record. The count stays 4, and
  // the stored name takes the new spelling "ALICE".
  GatewayUserRecord replacement = MakeRecord("ALICE", "new password");
  ASSERT_NE(SMSAddUser(rw.handle, &replacement), 0);
  EXPECT_EQ(SMSGetRecordCount(rw.handle), 4);
  ASSERT_NE(SMSFindUserRecord(rw.handle, "alice", &out), 0);
  EXPECT_STREQ(out.userName, "ALICE");
  EXPECT_STREQ(out.password, "new password");

  EXPECT_NE(SMSDeleteUser(rw.handle, "BOB"), 0);
  // The first delete already removed the record, so the same name in another case finds nothing to
  // delete.
  EXPECT_EQ(SMSDeleteUser(rw.handle, "bob"), 0);
  EXPECT_EQ(SMSGetRecordCount(rw.handle), 3);
  // With Bob gone the order is alice, bobby, carol, so the first match for "b" moves up to index
  // 1.
  EXPECT_EQ(SMSFindFirstUserRecord(rw.handle, "b", &out), 1);
  EXPECT_STREQ(out.userName, "bobby");

  // Records without a name, or with a name that fills the field, are refused.
  GatewayUserRecord bad{};
  EXPECT_EQ(SMSAddUser(rw.handle, &bad), 0);
  // All bytes of the name are 'x' with no terminator, so the name fills the field completely.
  std::memset(bad.userName, 'x', sizeof bad.userName);
  EXPECT_EQ(SMSAddUser(rw.handle, &bad), 0);
  EXPECT_EQ(SMSGetRecordCount(rw.handle), 3);
}

TEST_F(DorvaneAccounts, ReadOnlyHandleCannotWriteButSeesOthersWrites) {
  UserFile ro(SMS_USERFILE_READ);
  GatewayUserRecord r = MakeRecord("dave");
  // A read-only handle refuses writes, and the refused add leaves the count at 0.
  EXPECT_EQ(SMSAddUser(ro.handle, &r), 0);
  EXPECT_EQ(SMSGetRecordCount(ro.handle), 0);
  EXPECT_EQ(SMSFindFirstUserRecord(ro.handle, "d", &r), -1);
  {
    // The writer is closed before the read-only handle reads again, which shows that a handle
    // opened earlier still picks up later commits.
    UserFile rw(SMS_USERFILE_READWRITE);
    ASSERT_NE(SMSAddUser(rw.handle, &r), 0);
  }
  GatewayUserRecord out{};
  EXPECT_EQ(SMSFindFirstUserRecord(ro.handle, "d", &out), 0);
  EXPECT_NE(SMSGetUserRecord(ro.handle, 0, &out), 0);
  EXPECT_STREQ(out.userName, "dave");
  EXPECT_EQ(SMSDeleteUser(ro.handle, "dave"), 0);
  EXPECT_EQ(SMSGetRecordCount(ro.handle), 1);
  // Seeding the handle with a non-null value shows that a failed open (access 0) writes nullptr
  // back rather than leaving the old value.
  SMSUserFileHandle none = reinterpret_cast<SMSUserFileHandle>(1);
  EXPECT_EQ(SMSOpenUserFile(&none, 0), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DorvaneAccounts, RecordsAreKeptByteForByte) {
  GatewayUserRecord r{};
  auto* bytes = reinterpret_cast<unsigned char*>(&r);
  // Each byte gets the distinct pattern i * 7 + 3, truncated to 8 bits, so a byte left out or
  // shifted anywhere in the record, including bytes outside the named fields, breaks the memcmp
  // below.
  for (size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  // The trailing numbers are each field's byte offset inside the record, as checked against the
  // raw blob further down.
  SetText(r.userName, sizeof r.userName, "exact");  // 0
  SetText(r.password, sizeof r.password, "Pa55");   // 51
  r.smppLoginEnabled = 1;                           // 204
  r.messagesPerDay = 0x01020304;                    // 206, little-endian
  SetText(r.allowedAddresses, sizeof r.allowedAddresses, "10.0.0.0/8;192.168.1.*");  // 225
  SetText(r.forcedSender, sizeof r.forcedSender, "Sender1,Sender2");                 // 276
  SetText(r.speedLimit, sizeof r.speedLimit, "10/60/2");                             // 409
  {
    UserFile rw(SMS_USERFILE_READWRITE);
    ASSERT_NE(SMSAddUser(rw.handle, &r), 0);
  }
  UserFile ro(SMS_USERFILE_READ);
  GatewayUserRecord found{}, indexed{};
  ASSERT_NE(SMSFindUserRecord(ro.handle, "exact", &found), 0);
  ASSERT_NE(SMSGetUserRecord(ro.handle, 0, &indexed), 0);
  // Both lookup paths, by name and by index, must return the exact bytes that were written.
  EXPECT_EQ(std::memcmp(&found, &r, sizeof r), 0);
  EXPECT_EQ(std::memcmp(&indexed, &r, sizeof r), 0);

  // The stored blob itself, read by an independent SQLite reader.
  std::string raw = RunPython(
      "import sqlite3,sys; c=sqlite3.connect(sys.argv[1] if len(sys.argv)>1 else \"" + Path("USERS.DB") +
      "\"); b=c.execute(\"select record from gateway_users\").fetchone()[0]; print(b.hex())");
  // Two hex digits per record byte, plus the newline that print adds.
  ASSERT_EQ(raw.size(), 2 * sizeof r + 1) << raw;
  // Converts a byte offset and length into the matching slice of the hex text.
  auto at = [&](size_t offset, size_t n) { return raw.substr(2 * offset, 2 * n); };
  auto hex = [](const std::string& s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
      std::snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    return h;
  };
  EXPECT_EQ(at(0, 6), hex(std::string("exact\0", 6)));
  EXPECT_EQ(at(51, 5), hex(std::string("Pa55\0", 5)));
  EXPECT_EQ(at(204, 1), "01");
  // 0x01020304 is stored low byte first, so the blob holds 04 03 02 01.
  EXPECT_EQ(at(206, 4), "04030201");
  EXPECT_EQ(at(225, 23), hex(std::string("10.0.0.0/8;192.168.1.*\0", 23)));
  EXPECT_EQ(at(276, 16), hex(std::string("Sender1,Sender2\0", 16)));
  EXPECT_EQ(at(409, 8), hex(std::string("10/60/2\0", 8)));
  // Byte 521 belongs to none of the fields set above; it must still hold the value it had in r.
  EXPECT_EQ(at(521, 1), hex(std::string(1, static_cast<char>(bytes[521]))));
}

// A reading handle lives on past its close for the thread's next open: that
// open must still read what a new connection would. The other writer is an
// independent SQLite client, as the configuration program is another process.
TEST_F(DorvaneAccounts, AReadingHandleOpenedAgainSeesOtherWritersAndAReplacedFile) {
  // Inserts a record the way another client would. It creates the table with the same schema if
  // missing (name as a case-insensitive primary key plus the record blob), commits, and prints
  // "ok" only if every step succeeded.
  const auto addElsewhere = [&](const std::string& name) {
    const GatewayUserRecord r = MakeRecord(name);
    std::string hex;
    char b[3];
    for (size_t i = 0; i < sizeof r; ++i) {
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(reinterpret_cast<const char*>(&r)[i]));
      hex += b;
    }
    return RunPython("import sqlite3; c=sqlite3.connect(\"" + Path("USERS.DB") +
                     "\"); c.execute(\"create table if not exists gateway_users(name text primary key collate nocase,"
                     " record blob not null)\"); c.execute(\"insert into gateway_users values(?, ?)\", (\"" + name +
                     "\", bytes.fromhex(\"" + hex + "\"))); c.commit(); c.close(); print(\"ok\")");
  };
  GatewayUserRecord out{};
  {
    UserFile ro(SMS_USERFILE_READ);
    EXPECT_EQ(SMSFindUserRecord(ro.handle, "erin", &out), 0);
    // Reading by index here fills the walk's list while the file is still empty, so the next open
    // must not reuse that stale list.
    EXPECT_EQ(SMSGetUserRecord(ro.handle, 0, &out), 0);  // the walk's list, read once
  }
  ASSERT_EQ(addElsewhere("erin"), "ok\n");
  {
    UserFile ro(SMS_USERFILE_READ);
    EXPECT_NE(SMSFindUserRecord(ro.handle, "erin", &out), 0);
    ASSERT_NE(SMSGetUserRecord(ro.handle, 0, &out), 0);
    EXPECT_STREQ(out.userName, "erin");
  }
  // The file removed and made again elsewhere: the new one is read.
  for (const char* name : {"USERS.DB", "USERS.DB-wal", "USERS.DB-shm"}) (void)std::remove(Path(name).c_str());
  ASSERT_EQ(addElsewhere("frank"), "ok\n");
  UserFile ro(SMS_USERFILE_READ);
  EXPECT_EQ(SMSFindUserRecord(ro.handle, "erin", &out), 0);
  EXPECT_NE(SMSFindUserRecord(ro.handle, "frank", &out), 0);
  // Only frank exists in the recreated file, so nothing read from the earlier file may remain.
  EXPECT_EQ(SMSGetRecordCount(ro.handle), 1);
}

TEST_F(DorvaneAccounts, TwoProcessesAddingAtOnceLoseNothing) {
  constexpr int kCount = 30;
  auto adder = [](const char* prefix) {
    // Each child reports 1 if it cannot open the file and 2 if any add failed. Both children write
    // at the same time, so lost or refused writes under contention show up as a failing child or a
    // missing record.
    return [prefix]() -> int {
      SMSUserFileHandle h = nullptr;
      if (!SMSOpenUserFile(&h, SMS_USERFILE_READWRITE)) return 1;
      int failures = 0;
      for (int i = 0; i < kCount; ++i) {
        GatewayUserRecord r = MakeRecord(prefix + std::to_string(i), prefix);
        // Storing the loop index lets the parent check that each record kept its own fields and
        // was not swapped with another.
        r.messagesPerDay = static_cast<uint32_t>(i);
        if (!SMSAddUser(h, &r)) ++failures;
      }
      SMSCloseUserFile(h);
      return failures ? 2 : 0;
    };
  };
  ASSERT_TRUE(dorvane_test::RunInChildren({adder("proc-a-"), adder("proc-b-")}));
  UserFile ro(SMS_USERFILE_READ);
  EXPECT_EQ(SMSGetRecordCount(ro.handle), 2 * kCount);
  for (const char* prefix : {"proc-a-", "proc-b-"}) {
    for (int i = 0; i < kCount; ++i) {
      GatewayUserRecord out{};
      std::string name = prefix + std::to_string(i);
      ASSERT_NE(SMSFindUserRecord(ro.handle, name.c_str(), &out), 0) << name;
      EXPECT_STREQ(out.password, prefix);
      // EXPECT_EQ binds its arguments by reference, and a reference cannot bind to a packed
      // member, hence the local copy.
      uint32_t perDay = out.messagesPerDay;  // packed field: copy before comparing
      EXPECT_EQ(perDay, static_cast<uint32_t>(i));
    }
  }
}

// Output buffers exactly as large as the interface promises, so that
// AddressSanitizer sees any write past them.
struct Outputs {
  // Pre-filling with '#' means an output left without a terminator cannot pass a string comparison
  // by chance.
  std::vector<char> localId = std::vector<char>(256, '#');
  std::vector<char> user = std::vector<char>(256, '#');
  std::vector<char> sender = std::vector<char>(256, '#');
  std::vector<char> recipient = std::vector<char>(256, '#');
  std::vector<char> time = std::vector<char>(32, '#');
  int Get2(const char* link, const char* id) {
    return SMSCMessageIdGet2(link, id, localId.data(), user.data(), sender.data(), recipient.data(), time.data());
  }
};

TEST_F(DorvaneMessageIds, RoundTripByLinkAndId) {
  std::time_t before = std::time(nullptr);
  ASSERT_NE(SMSCMessageIdAdd("SMPP Link", "a1B2c3", "20240101-0001", "alice", "Shop", "+4917012345678"), 0);
  Outputs o;
  // The link is matched without regard to case, while the SMSC id must match exactly.
  ASSERT_NE(o.Get2("smpp link", "a1B2c3"), 0);
  EXPECT_STREQ(o.localId.data(), "20240101-0001");
  EXPECT_STREQ(o.user.data(), "alice");
  EXPECT_STREQ(o.sender.data(), "Shop");
  EXPECT_STREQ(o.recipient.data(), "+4917012345678");
  // The stored time is 14 characters; only its leading four digits are checked, against the local
  // year taken before the add.
  ASSERT_EQ(std::strlen(o.time.data()), 14u);
  std::tm local{};
  ::localtime_r(&before, &local);
  char year[16];
  std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
  EXPECT_EQ(std::string(o.time.data(), 4), year);

  EXPECT_EQ(o.Get2("Other Link", "a1B2c3"), 0);
  EXPECT_EQ(o.Get2("SMPP Link", "A1B2C3"), 0);  // SMSC ids are compared exactly
  EXPECT_EQ(o.Get2("SMPP Link", ""), 0);
  // The time output is optional: passing nullptr for it still returns a found result.
  EXPECT_EQ(SMSCMessageIdGet2("SMPP Link", "a1B2c3", o.localId.data(), o.user.data(), o.sender.data(),
                              o.recipient.data(), nullptr),
            1);

  // The same id again (a wrapped modem reference): the newest mapping wins.
  ASSERT_NE(SMSCMessageIdAdd("SMPP Link", "a1B2c3", "20240101-0002", "bob", "", ""), 0);
  ASSERT_NE(o.Get2("SMPP Link", "a1B2c3"), 0);
  EXPECT_STREQ(o.localId.data(), "20240101-0002");
  EXPECT_STREQ(o.sender.data(), "");

  // The mapping is on disk: a fresh start finds it.
  DorvaneResetForTests();
  // DorvaneResetForTests drops in-process state, so a hit here can only come from the database
  // file.
  EXPECT_NE(o.Get2("SMPP Link", "a1B2c3"), 0);
}

TEST_F(DorvaneMessageIds, ModemKeyIsLookedUpAsStored) {
  std::string recipient = "+4917012345678";
  char key[64];
  // The key is the reference in two upper-case hex digits, a dash and the recipient's last 8
  // digits: 0x1F and "+4917012345678" give "1F-12345678".
  std::snprintf(key, sizeof key, "%02X-%s", 0x1F, recipient.substr(recipient.size() - 8).c_str());
  ASSERT_STREQ(key, "1F-12345678");
  ASSERT_NE(SMSCMessageIdAdd("GSM1", key, "local7", "u", "s", recipient.c_str()), 0);
  Outputs o;
  ASSERT_NE(SMSCMessageIdGet("gsm1", "1F-12345678", o.localId.data(), o.user.data(), o.sender.data(),
                             o.recipient.data()),
            0);
  EXPECT_STREQ(o.localId.data(), "local7");
  EXPECT_STREQ(o.recipient.data(), recipient.c_str());
  // A different reference with the same number (0x20) is a separate key and is not found.
  EXPECT_EQ(SMSCMessageIdGet("GSM1", "20-12345678", o.localId.data(), o.user.data(), o.sender.data(),
                             o.recipient.data()),
            0);
}

TEST_F(DorvaneMessageIds, LongValuesAreCutToTheBuffers) {
  std::string longText(1000, 'L');
  ASSERT_NE(SMSCMessageIdAdd("L", "id", longText.c_str(), longText.c_str(), longText.c_str(), longText.c_str()), 0);
  Outputs o;
  ASSERT_NE(o.Get2("L", "id"), 0);
  for (auto* out : {&o.localId, &o.user, &o.sender, &o.recipient}) {
    // 1000 characters are cut to 255 so that the terminator fits into the last byte of each
    // 256-byte buffer.
    EXPECT_EQ(std::strlen(out->data()), 255u);
    EXPECT_EQ(out->back(), '\0');
  }
  // Missing pieces are refused or stored empty, never crash.
  EXPECT_EQ(SMSCMessageIdAdd(nullptr, "id", "x", "", "", ""), 0);
  EXPECT_EQ(SMSCMessageIdAdd("L", nullptr, "x", "", "", ""), 0);
  EXPECT_NE(SMSCMessageIdAdd("L", "id2", nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(o.Get2("L", "id2"), 0);
  EXPECT_STREQ(o.localId.data(), "");
}

TEST_F(DorvaneMessageIds, TwoProcessesAddingAtOnceLoseNothing) {
  constexpr int kCount = 50;
  auto adder = [](const char* link) {
    return [link]() -> int {
      for (int i = 0; i < kCount; ++i) {
        std::string id = "id" + std::to_string(i);
        std::string local = std::string(link) + "-" + std::to_string(i);
        // Both children use the same ids under different links, so each link must keep its own
        // entries rather than overwrite the other's.
        if (!SMSCMessageIdAdd(link, id.c_str(), local.c_str(), "user", "sender", "recipient")) return 1;
      }
      return 0;
    };
  };
  ASSERT_TRUE(dorvane_test::RunInChildren({adder("LinkA"), adder("LinkB")}));
  Outputs o;
  for (const char* link : {"LinkA", "LinkB"}) {
    for (int i = 0; i < kCount; ++i) {
      std::string id = "id" + std::to_string(i);
      ASSERT_NE(o.Get2(link, id.c_str()), 0) << link << " " << id;
      EXPECT_EQ(std::string(o.localId.data()), std::string(link) + "-" + std::to_string(i));
    }
  }
}

TEST_F(DorvaneMessageIds, PurgeGoesABatchAtATimeAndOnlyBeforeTheCutoff) {
  for (const char* id : {"a", "b", "c"}) ASSERT_NE(SMSCMessageIdAdd("P", id, "L", "", "", ""), 0);
  ASSERT_NE(MMSNotificationAdd("M", "http://one"), 0);
  const int64_t now = std::time(nullptr);
  // The records were written moments ago, so a cutoff one minute in the past removes nothing.
  EXPECT_EQ(SMSCMessageIdPurge(now - 60, 2), 0) << "nothing is older than a minute";
  // With a batch size of 2, three old entries take calls returning 2, then 1, then 0, each call
  // reporting how many it removed.
  EXPECT_EQ(SMSCMessageIdPurge(now + 60, 2), 2);
  EXPECT_EQ(SMSCMessageIdPurge(now + 60, 2), 1);
  EXPECT_EQ(SMSCMessageIdPurge(now + 60, 2), 0);
  Outputs o;
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(o.Get2("P", id), 0) << id;
  EXPECT_EQ(MMSNotificationPurge(now - 60, 10), 0);
  // Purging message ids does not touch the MMS list; the notification goes only through its own
  // purge.
  EXPECT_NE(MMSNotificationExist("M", "http://one"), 0);
  EXPECT_EQ(MMSNotificationPurge(now + 60, 10), 1);
  EXPECT_EQ(MMSNotificationExist("M", "http://one"), 0);
}

TEST_F(DorvaneMessageIds, MmsNotificationsPerLink) {
  const char* location = "http://mmsc.example/get?id=42";
  EXPECT_EQ(MMSNotificationExist("MMS1", location), 0);
  ASSERT_NE(MMSNotificationAdd("MMS1", location), 0);
  // Adding the same link and location twice succeeds both times.
  ASSERT_NE(MMSNotificationAdd("MMS1", location), 0);  // again: still recorded once, not an error
  // Link names are compared without regard to case here as well, but another link or another
  // location does not match.
  EXPECT_NE(MMSNotificationExist("mms1", location), 0);
  EXPECT_EQ(MMSNotificationExist("MMS2", location), 0);
  EXPECT_EQ(MMSNotificationExist("MMS1", "http://mmsc.example/get?id=43"), 0);
  DorvaneResetForTests();
  EXPECT_NE(MMSNotificationExist("MMS1", location), 0);
}

}  // namespace
