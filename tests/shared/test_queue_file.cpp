// Tests of the queue message file: writer/reader round trip on hostile
// values, hand-written files in the exact format, the retry section writer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "queue_test_util.h"
#include "shared/queue/queue_file.h"

namespace {

// Parses text with a route lookup that always returns an empty string.
SMSMessageRecord Parse(const std::string& text) {
  SMSMessageRecord r;
  ParseSMSMessage(text, r, [](const std::string& modem) { return std::string(); });
  return r;
}

// The ASSERT keeps room for the terminating NUL, which memcpy copies along with the text; a fatal
// failure returns from this helper only.
void Set(char* field, size_t size, const std::string& value) {
  ASSERT_LT(value.size(), size);
  memcpy(field, value.c_str(), value.size() + 1);
}
// sizeof of the array member gives the field's whole capacity.
#define SET(rec, field, value) Set((rec).field, sizeof((rec).field), value)

std::string Repeat(const std::string& unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// Compares the structures byte by byte, so fields a stamp does not hold, such as the day of week,
// must match too.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Every text field survives a write and a read unchanged, whatever it holds.
TEST(QueueFile, HostileValuesRoundTrip) {
  struct Case {
    const char* name;
    std::string data;
    std::string phone;
    std::string options;
  };
  // The maximum cases sit one byte under each buffer: 2730 three-byte characters plus one byte
  // make 8191, and 74 two-byte ones plus one make 149. The 8191 line breaks escape to twice that
  // length in the file.
  const std::vector<Case> cases = {
      {"line breaks", "one\r\ntwo\nthree\rfour", "+4412", "SMPPOption_a=1"},
      {"backslashes", "C:\\new\\rate \\\\ \\r\\n end\\", "\\n", "x\\"},
      {"section texts", "[ErrorDetail]\r\n[SMS]\r\nRetryCount=99\n[SMS-IN]", "[SMS]", "[ErrorDetail]"},
      {"injected key", "x\r\nPhoneNumber=999\r\nSMSCRoute=evil", "1\nSMSCRoute=evil", "a\rb"},
      {"utf-8", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9", "\xE2\x82\xAC"},
      {"blanks kept", "  lead and trail  \t", " 12 ", " "},
      {"maximum lengths", Repeat("\n", 8191), Repeat("9", 149), Repeat("\\", 499)},
      {"maximum utf-8", Repeat("\xE2\x82\xAC", 2730) + "a", Repeat("\xC3\xA9", 74) + "x", Repeat("o", 499)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMSMessageRecord in{};
    SET(in, Data, c.data);
    SET(in, PhoneNumber, c.phone);
    SET(in, SMPPOptions, c.options);
    SET(in, Sender, "Sender\\Name");
    SET(in, SubmittedBy, "Auto-response to 123");
    SET(in, SubmitUser, "localsystem-2way");
    SET(in, UDH, "050003A10201");
    SET(in, ServiceType, "CMT");
    SET(in, RouteToLocalUser, "bob");
    SET(in, SMSCRoute, "route1");
    SET(in, ReceivedSMSC, "smsc");
    SET(in, Validity, "1440");
    SET(in, BillingInfo, "bill\r\n");
    SET(in, ReceiptMessageId, "GW0000ABCD");
    in.PID = 0x7F;
    in.DCS = 0xF5;
    in.Binary = 1;
    in.Flags = kMsgReplyRequested | kMsgReceiptRequested | kMsgIsReceipt | kMsgReceiptFailed | kMsgNonDelReceiptRequested;
    in.RetryCount = 3;
    in.LastRetryTime = ParseTimeStamp("20240307090500");
    in.FirstAttemptTime = ParseTimeStamp("20240307080000");

    std::string text;
    // Outbound writes the [SMS] section.
    ASSERT_TRUE(FormatSMSMessage(in, MessageSection::Outbound, text));
    // One value a line: the only section lines are the two the writer made.
    size_t sections = 0;
    // Counts CRLF followed by "[". The header at offset 0 has no CRLF before it, so the one hit is
    // the section carrying the retry fields, and no escaped value can start a line with "[".
    for (size_t at = 0; (at = text.find("\r\n[", at)) != std::string::npos; ++at) ++sections;
    EXPECT_EQ(sections, 1u) << text;
    EXPECT_EQ(text.rfind("[SMS]\r\n", 0), 0u);

    SMSMessageRecord out = Parse(text);
    EXPECT_EQ(std::string(out.Data), c.data);
    EXPECT_EQ(std::string(out.PhoneNumber), c.phone);
    EXPECT_EQ(std::string(out.SMPPOptions), c.options);
    EXPECT_STREQ(out.Sender, in.Sender);
    EXPECT_STREQ(out.SubmittedBy, in.SubmittedBy);
    EXPECT_STREQ(out.SubmitUser, in.SubmitUser);
    EXPECT_STREQ(out.UDH, in.UDH);
    EXPECT_STREQ(out.ServiceType, in.ServiceType);
    EXPECT_STREQ(out.RouteToLocalUser, in.RouteToLocalUser);
    EXPECT_STREQ(out.SMSCRoute, in.SMSCRoute);
    EXPECT_STREQ(out.ReceivedSMSC, in.ReceivedSMSC);
    EXPECT_STREQ(out.Validity, in.Validity);
    EXPECT_STREQ(out.BillingInfo, in.BillingInfo);
    EXPECT_STREQ(out.ReceiptMessageId, in.ReceiptMessageId);
    EXPECT_EQ(out.PID, 0x7F);
    EXPECT_EQ(out.DCS, 0xF5);
    EXPECT_EQ(out.Binary, 1);
    EXPECT_EQ(out.Flags, in.Flags);
    EXPECT_EQ(out.RetryCount, 3);
    EXPECT_TRUE(SameTime(out.LastRetryTime, in.LastRetryTime));
    EXPECT_TRUE(SameTime(out.FirstAttemptTime, in.FirstAttemptTime));
  }
}

TEST(QueueFile, ReceiptStatesWriteExactlyOneKey) {
  struct Case {
    MessageFlags flags;
    const char* lines;
  };
  // When several receipt states are set, only one key is written, in the order in transit, failed,
  // delivered; a receipt with no state is written as delivered.
  const Case cases[] = {
      {kMsgIsReceipt | kMsgReceiptInTransit | kMsgReceiptFailed, "ReceiptIntransit=Yes\r\nReceiptMessageId=ID1\r\n"},
      {kMsgIsReceipt | kMsgReceiptFailed | kMsgReceiptDelivered, "ReceiptFailed=Yes\r\nReceiptMessageId=ID1\r\n"},
      {kMsgIsReceipt, "ReceiptDelivered=Yes\r\nReceiptMessageId=ID1\r\n"},
      {kMsgReceiptRequested, "ReceiptRequested=Yes\r\n"},
  };
  for (const Case& c : cases) {
    SMSMessageWriter w(MessageSection::Inbound);
    // A message id is passed only for receipts, and ReceiptMessageId is written only for them.
    ASSERT_TRUE(w.AddFlags(c.flags, c.flags & kMsgIsReceipt ? "ID1" : ""));
    // Inbound records open with [SMS-IN].
    EXPECT_EQ(w.text(), std::string("[SMS-IN]\r\n") + c.lines);
  }
}

// The exact lines producers write, e.g. the centre's notification files.
TEST(QueueFile, WriterLinesAreExact) {
  // A default writer opens with [SMS].
  SMSMessageWriter w;
  EXPECT_TRUE(w.Add(QueueKey::SubmitUser, "localsystem-pavo"));
  EXPECT_TRUE(w.Add(QueueKey::PhoneNumber, "+4477"));
  // Line breaks and backslashes in a value are written as escapes.
  EXPECT_TRUE(w.Add(QueueKey::Data, "a\r\nb\\c"));
  // AddHex writes two hex digits under the lowercase keys pid and dcs.
  EXPECT_TRUE(w.AddHex(QueueKey::Pid, 0));
  EXPECT_TRUE(w.AddHex(QueueKey::Dcs, 8));
  EXPECT_TRUE(w.Add(QueueKey::Binary, "0"));
  // The as-submitted key is written with the spelling ReceiptMessageID.
  EXPECT_TRUE(w.Add(QueueKey::ReceiptMessageIdAsSubmitted, "QX1"));
  EXPECT_TRUE(w.AddExtra("X-Extra", "v=1"));
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.text(),
            "[SMS]\r\nSubmitUser=localsystem-pavo\r\nPhoneNumber=+4477\r\nData=a\\r\\nb\\\\c\r\npid=00\r\ndcs=08\r\n"
            "Binary=0\r\nReceiptMessageID=QX1\r\nX-Extra=v=1\r\n");
  // Every spelling reads back as its field.
  SMSMessageRecord r{};
  ASSERT_TRUE(ParseSMSMessage(w.text(), r));
  EXPECT_STREQ(r.ReceiptMessageId, "QX1");

  // A bulk job's template goes on with the recipient's lines.
  SMSMessageWriter more = SMSMessageWriter::Continuing("[SMS]\r\nData=x\r\n");
  EXPECT_TRUE(more.Add(QueueKey::PhoneNumber, "a\\b"));
  EXPECT_EQ(more.text(), "[SMS]\r\nData=x\r\nPhoneNumber=a\\\\b\r\n");
}

TEST(QueueFile, WriterRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* name;
    std::function<bool(SMSMessageWriter&)> add;
  };
  auto field = [](QueueKey key, std::string value) {
    return [key, value](SMSMessageWriter& w) { return w.Add(key, value); };
  };
  auto extra = [](std::string name, std::string value) {
    return [name, value](SMSMessageWriter& w) { return w.AddExtra(name, value); };
  };
  // Each case must fail, leave ok() false and leave the text at its header alone.
  const std::vector<Case> cases = {
      {"data too long", field(QueueKey::Data, std::string(8192, 'x'))},
      {"phone too long", field(QueueKey::PhoneNumber, std::string(150, '1'))},
      {"a spelling bound by its field", field(QueueKey::ReceiptMessageIdAsSubmitted, std::string(150, '1'))},
      {"NUL in value", field(QueueKey::Data, std::string("a\0b", 3))},
      {"an extra named as a field, in another case", extra("DATA", std::string(8192, 'x'))},
      {"extra value too long", extra("Whatever", std::string(8192, 'x'))},
      {"empty name", extra("", "x")},
      {"blank in name", extra("Phone Number", "x")},
      {"equals in name", extra("a=b", "x")},
      {"line break in name", extra("a\r\nPhoneNumber", "x")},
      {"section as name", extra("[SMS]", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMSMessageWriter w;
    EXPECT_FALSE(c.add(w));
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.text(), "[SMS]\r\n");
  }
  SMSMessageWriter fits;
  // 8191 is the largest Data that fits, and the limit applies to the value before escaping.
  EXPECT_TRUE(fits.Add(QueueKey::Data, std::string(8191, 'x')));
  EXPECT_TRUE(fits.Add(QueueKey::Data, std::string(8191, '\n')));  // escapes do not count against the field
}

// Files written by hand in the exact format load into the expected record.
TEST(QueueFile, HandWrittenFilesLoad) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const SMSMessageRecord&)> check;
  };
  // Data longer than 8191 bytes is cut to 8191, and a cut that would split a character drops the
  // character whole: 8190 'd' plus the two-byte é is 8192 bytes, so 8190 remain.
  const std::vector<Case> cases = {
      {"keys in any case", "[sms]\r\nphonenumber=1\r\nUDH=0500\r\nudh=0A0B\r\nBINARY=yes\r\nDCS=F5\r\n",
       [](const SMSMessageRecord& r) {
         EXPECT_STREQ(r.PhoneNumber, "1");
         EXPECT_STREQ(r.UDH, "0A0B");  // the later value wins
         // "yes" reads as true.
         EXPECT_EQ(r.Binary, 1);
         // DCS is read as hex.
         EXPECT_EQ(r.DCS, 0xF5);
       }},
      {"blank before equals is another key", "[SMS]\r\nPhoneNumber =1\r\nSender=2\r\n",
       [](const SMSMessageRecord& r) {
         // "PhoneNumber " with a blank is a different key, so the field stays empty.
         EXPECT_STREQ(r.PhoneNumber, "");
         EXPECT_STREQ(r.Sender, "2");
       }},
      {"leading blanks, tabs and empty lines", "\r\n  [SMS]\n\n\t PhoneNumber=5\r\r\n   Data=x  \n",
       [](const SMSMessageRecord& r) {
         // Blanks before a section or a key are skipped, and a lone CR or LF also ends a line.
         EXPECT_STREQ(r.PhoneNumber, "5");
         // Trailing blanks of a value are kept.
         EXPECT_STREQ(r.Data, "x  ");
       }},
      {"pid values", "[SMS]\r\npid=17F\r\ndcs=zz\r\n",
       [](const SMSMessageRecord& r) {
         // Only the low byte of 0x17F is kept; text that is not hex gives 0.
         EXPECT_EQ(r.PID, 0x7F);
         EXPECT_EQ(r.DCS, 0);
       }},
      {"flags", "[SMS-IN]\r\nReceiptFailed=No\r\nReplyRequested=TRUE\r\nNonDelReceiptRequested=on\r\n",
       [](const SMSMessageRecord& r) { EXPECT_EQ(r.Flags, kMsgReplyRequested | kMsgNonDelReceiptRequested); }},
      {"two receipt states", "[SMS-IN]\r\nReceiptFailed=Yes\r\nReceiptDelivered=1\r\n",
       [](const SMSMessageRecord& r) {
         // On reading, both states are kept along with the receipt flag, while the writer writes
         // only one state.
         EXPECT_EQ(r.Flags, kMsgIsReceipt | kMsgReceiptDelivered | kMsgReceiptFailed);
       }},
      {"long data is cut", "[SMS]\r\nData=" + std::string(9000, 'd') + "\r\n",
       [](const SMSMessageRecord& r) { EXPECT_EQ(strlen(r.Data), 8191u); }},
      {"cut never splits a UTF-8 character", "[SMS]\r\nData=" + std::string(8190, 'd') + "\xC3\xA9\r\n",
       [](const SMSMessageRecord& r) { EXPECT_EQ(strlen(r.Data), 8190u); }},
      {"error detail before the message",
       "[ErrorDetail]\r\nRetryCount=4\r\nLastRetryTime=20240102030405\r\n[SMS]\r\nPhoneNumber=7\r\n",
       [](const SMSMessageRecord& r) {
         // A retry section placed ahead of the message is read as well.
         EXPECT_STREQ(r.PhoneNumber, "7");
         EXPECT_EQ(r.RetryCount, 4);
         EXPECT_EQ(r.LastRetryTime.wSecond, 5);
       }},
      {"error detail only at a line start", "[SMS]\r\nData=x [ErrorDetail]\r\nRetryCount=9\r\n",
       [](const SMSMessageRecord& r) {
         // "[ErrorDetail]" in the middle of a line is value text, so the RetryCount line stays in
         // the message and is not taken as a retry count.
         EXPECT_STREQ(r.Data, "x [ErrorDetail]");
         EXPECT_EQ(r.RetryCount, 0);
       }},
      {"error detail in small letters", "[SMS]\r\n[errordetail]\r\nretrycount=2\r\nFirstAttemptTime=2024\r\n",
       [](const SMSMessageRecord& r) {
         // Section names match in any case; the four-digit stamp gives year 2000 and month 1.
         EXPECT_EQ(r.RetryCount, 2);
         EXPECT_EQ(r.FirstAttemptTime.wYear, 2000);
         EXPECT_EQ(r.FirstAttemptTime.wMonth, 1);
       }},
      {"damaged stamps", "[SMS]\r\n[ErrorDetail]\r\nRetryCount=x1\r\nLastRetryTime=2024010\r\nFirstAttemptTime=20241301256100\r\n",
       [](const SMSMessageRecord& r) {
         // A count that starts with a non-digit reads as 0, and the seven-digit stamp gives year
         // 2000 and day 1. The full stamp is taken field by field without range checks, so month
         // 13, hour 25 and minute 61 stand.
         EXPECT_EQ(r.RetryCount, 0);
         EXPECT_EQ(r.LastRetryTime.wYear, 2000);
         EXPECT_EQ(r.LastRetryTime.wDay, 1);
         EXPECT_EQ(r.FirstAttemptTime.wMonth, 13);
         EXPECT_EQ(r.FirstAttemptTime.wHour, 25);
         EXPECT_EQ(r.FirstAttemptTime.wMinute, 61);
       }},
      {"no message section", "PhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=3\r\n",
       [](const SMSMessageRecord& r) {
         // Keys before any section are ignored, but the retry section is still read.
         EXPECT_STREQ(r.PhoneNumber, "");
         EXPECT_EQ(r.RetryCount, 3);
       }},
      {"message ends at the next section", "[SMS]\r\nPhoneNumber=1\r\n[Other]\r\nSender=2\r\n",
       [](const SMSMessageRecord& r) { EXPECT_STREQ(r.Sender, ""); }},
      {"empty file", "",
       [](const SMSMessageRecord& r) {
         // An empty file leaves the text fields empty.
         EXPECT_STREQ(r.PhoneNumber, "");
         EXPECT_STREQ(r.SMSCRoute, "");
       }},
      {"escapes of old writers", "[SMS]\r\nData=C:\\new\\x\\\r\n",
       [](const SMSMessageRecord& r) { EXPECT_STREQ(r.Data, "C:\new\\x\\"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Parse(c.file));
  }
}

TEST(QueueFile, LoadFromDescriptorAndRouteName) {
  QueueDataFolder folder;
  // The settings section is "Modem - " followed by the link name.
  folder.Ini("Modem - Link A", "RouteName", "Route1");
  std::string path = folder.path() + "x.req";
  WriteFileText(path, "[SMS]\r\nModemName=Link A\r\nPhoneNumber=1\r\n[ErrorDetail]\r\nLastErrorInfo=boom\r\n");
  UniqueFd fd(open(path.c_str(), O_RDONLY));
  SMSMessageRecord r;
  std::string info;
  // LastErrorInfo from the retry section goes into info.
  LoadSMSMessage(fd.get(), r, &info);
  EXPECT_STREQ(r.ModemName, "Link A");
  EXPECT_STREQ(r.ModemRouteName, "Route1");
  EXPECT_EQ(info, "boom");

  // The same descriptor is read again after the file is rewritten, so the load reads from the
  // file's start.
  WriteFileText(path, "[SMS]\r\nModemName=Link B\r\n");
  LoadSMSMessage(fd.get(), r);
  // With no RouteName for the link, the link name stands in.
  EXPECT_STREQ(r.ModemRouteName, "Link B");

  // A backslash in a link name or a route name is taken once, as it stands:
  // the name is unescaped with the file, the route name never.
  folder.Ini("Modem - Link\\nD", "RouteName", "Route\\n2");
  WriteFileText(path, "[SMS]\r\nModemName=Link\\\\nC\r\n");
  LoadSMSMessage(fd.get(), r);
  // The file's doubled backslash unescapes to one backslash, and no section has this name, so the
  // name itself stands in as the route name.
  EXPECT_STREQ(r.ModemName, "Link\\nC");
  EXPECT_STREQ(r.ModemRouteName, "Link\\nC");
  WriteFileText(path, "[SMS]\r\nModemName=Link\\\\nD\r\n");
  LoadSMSMessage(fd.get(), r);
  // The unescaped name matches the section, and the route name is taken literally.
  EXPECT_STREQ(r.ModemRouteName, "Route\\n2");

  // Files longer than one read, and one that ends exactly where a read does,
  // are read to their end.
  for (size_t length : {20000u, 16384u}) {
    std::string head = "[SMS]\r\nData=";
    std::string tail = "\r\nPhoneNumber=447\r\n";
    // The filler makes the file exactly length bytes long, with PhoneNumber as its last line.
    WriteFileText(path, head + std::string(length - head.size() - tail.size(), 'd') + tail);
    LoadSMSMessage(fd.get(), r);
    EXPECT_STREQ(r.PhoneNumber, "447") << length;
  }

  // A descriptor that cannot be read marks the record.
  UniqueFd dir(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  // A directory descriptor cannot be read as a file, and the failure is marked in PhoneNumber and
  // SMSCRoute.
  LoadSMSMessage(dir.get(), r);
  EXPECT_STREQ(r.PhoneNumber, "ERROR");
  EXPECT_STREQ(r.SMSCRoute, "ErrorLoadMessage");
}

TEST(QueueFile, RetryDetailReplacesOnlyItsSection) {
  QueueDataFolder folder;
  std::string path = folder.path() + "r.req";
  const std::string message = "[SMS]\r\nPhoneNumber=1\r\nData=text [ErrorDetail] inside\r\n";
  WriteFileText(path, message);
  UniqueFd fd(open(path.c_str(), O_RDWR));

  // Returns the new retry count. The section goes after the message, and "[ErrorDetail]" inside
  // Data is not taken as a section.
  EXPECT_EQ(WriteRetryDetail(fd.get(), "Timeout -- Link A\r\nsecond"), 1);
  std::string after1 = ReadFileText(path);
  EXPECT_EQ(after1.substr(0, message.size()), message);
  EXPECT_NE(after1.find("\r\n[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime="), std::string::npos) << after1;
  // The error info is stored escaped.
  EXPECT_NE(after1.find("LastErrorInfo=Timeout -- Link A\\r\\nsecond\r\n"), std::string::npos);

  // Without info, LastErrorInfo is dropped and the count goes to 2.
  EXPECT_EQ(WriteRetryDetail(fd.get()), 2);
  std::string after2 = ReadFileText(path);
  EXPECT_EQ(after2.substr(0, message.size()), message);
  EXPECT_EQ(after2.find("LastErrorInfo"), std::string::npos);
  // The old section is replaced, not added to: any fourteen-digit stamp makes the new section
  // exactly as long as this sample.
  EXPECT_EQ(after2.size(), message.size() + strlen("[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=20240101000000\r\n"));
  SMSMessageRecord r;
  LoadSMSMessage(fd.get(), r);
  EXPECT_EQ(r.RetryCount, 2);
  EXPECT_STREQ(r.Data, "text [ErrorDetail] inside");

  // A section standing before the message keeps the message and FirstAttemptTime.
  WriteFileText(path, "[ErrorDetail]\r\nRetryCount=5\r\nFirstAttemptTime=20240101000000\r\n[SMS]\r\nPhoneNumber=2");
  // Count 5 becomes 6, the section moves behind the message, and the message's last line gains its
  // CRLF.
  EXPECT_EQ(WriteRetryDetail(fd.get()), 6);
  std::string moved = ReadFileText(path);
  EXPECT_EQ(moved.rfind("[SMS]\r\nPhoneNumber=2\r\n[ErrorDetail]\r\nRetryCount=6\r\n", 0), 0u) << moved;
  LoadSMSMessage(fd.get(), r);
  EXPECT_STREQ(r.PhoneNumber, "2");
  EXPECT_EQ(r.FirstAttemptTime.wYear, 2024);

  EXPECT_TRUE(RemoveRetryDetail(fd.get()));
  // Removing the section leaves only the message.
  EXPECT_EQ(ReadFileText(path), "[SMS]\r\nPhoneNumber=2\r\n");
}

TEST(QueueFile, EscapesAndStamps) {
  // CR, LF and backslash each become a backslash followed by a letter, or a doubled backslash.
  EXPECT_EQ(EscapeCRLF("a\r\nb\\"), "a\\r\\nb\\\\");
  // Escapes at either end, in a row, and none at all; every one comes back.
  for (const std::string& text : std::vector<std::string>{"\r", "\\x", "x\n", "\n\n\r\\", "plain text", "",
                                                          std::string("a\0b\n", 4)}) {
    // No raw CR or LF survives escaping, and unescaping gives the text back, NUL included.
    EXPECT_EQ(EscapeCRLF(text).find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(UnescapeCRLF(EscapeCRLF(text)), text) << text;
  }
  // An unknown escape such as "\x" and a lone trailing backslash are left as they stand.
  EXPECT_EQ(UnescapeCRLF("a\\r\\nb\\\\\\x\\"), "a\r\nb\\\\x\\");
  // Each escaped character at every place of a text longer than a few words,
  // beside bytes that differ from it by one bit.
  const std::string plain = "0123456789ABCDEF\x0C\x0E\x8D\x8A\x5D\x5Cz" + std::string(9, 'k');
  for (char c : {'\r', '\n', '\\'}) {
    const std::string code = c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\\\";
    std::string base = plain;
    // Backslash is removed from the base, so the inserted character is the only one escaped.
    base.erase(std::remove(base.begin(), base.end(), '\\'), base.end());
    for (size_t at = 0; at <= base.size(); ++at) {
      std::string text = base;
      text.insert(at, 1, c);
      EXPECT_EQ(EscapeCRLF(text), base.substr(0, at) + code + base.substr(at)) << at;
    }
  }
  // Only 0x5C is escaped; its one-bit neighbours pass through as they are.
  EXPECT_EQ(EscapeCRLF(plain), "0123456789ABCDEF\x0C\x0E\x8D\x8A\x5D\\\\z" + std::string(9, 'k'));
  char small[6] = "a\nb";
  EXPECT_FALSE(EscapeCRLFInPlace(small, 4));  // "a\\nb" needs 5 bytes
  // A failed in-place escape leaves the buffer as it was.
  EXPECT_STREQ(small, "a\nb");
  EXPECT_TRUE(EscapeCRLFInPlace(small, sizeof small));
  EXPECT_STREQ(small, "a\\nb");
  UnescapeCRLFInPlace(small);
  EXPECT_STREQ(small, "a\nb");

  char line[] = "key=v\r\nnext";
  char saved = 0;
  // CutLine ends the string at the first line-break byte, keeps the byte it overwrote in saved and
  // returns where that byte was, so writing saved back joins the line again.
  char* end = CutLine(line, &saved);
  EXPECT_STREQ(line, "key=v");
  EXPECT_EQ(saved, '\r');
  *end = saved;

  // Text after the fourteen digits is ignored, and a leap day passes through unchanged.
  SYSTEMTIME t = ParseTimeStamp("20240229235958xyz");
  EXPECT_EQ(FormatTimeStamp(t), "20240229235958");
  // Every field zero-padded to its width, and written whole when wider.
  struct Stamp {
    SYSTEMTIME t;
    const char* text;
  };
  // SYSTEMTIME holds year, month, day of week, day, hour, minute, second and milliseconds; day of
  // week and milliseconds are not written. Year takes four digits and the rest two each, so year
  // 9, month 1, day 9 give "00090109" ahead of 09, 05 and 07.
  for (const Stamp& c : {Stamp{{0, 0, 0, 0, 0, 0, 0, 0}, "00000000000000"},
                         Stamp{{9, 1, 0, 9, 9, 5, 7, 0}, "00090109090507"},
                         Stamp{{10000, 12, 0, 31, 23, 59, 59, 0}, "100001231235959"},
                         Stamp{{65535, 100, 0, 65535, 999, 60, 61, 0}, "65535100655359996061"}}) {
    EXPECT_EQ(FormatTimeStamp(c.t), c.text);
  }
  // Without an argument, the current time is formatted in fourteen characters.
  EXPECT_EQ(FormatTimeStamp().size(), 14u);
  char out[15];
  EXPECT_EQ(FormatTimeStamp(out, sizeof out), 14);
  // Fourteen bytes leave no room for the terminating NUL, so the call returns 0.
  EXPECT_EQ(FormatTimeStamp(out, 14), 0);
}
