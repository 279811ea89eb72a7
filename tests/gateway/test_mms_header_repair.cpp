// The repair of submitted MMS PDUs: the message type, the request's
// recipients with their kinds in place of To, Cc and Bcc, a Date when there
// is none, PDUs left alone without a Content-Type; checked octet by octet and
// by tshark; the file form rewrites only a changed file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/wsp_numbers.h"
#include "gateway/wap/mms_header_repair.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace {

using namespace mms_bytes;

// The fixed time for every repair; kDate is the Date field holding its four octets.
constexpr time_t kNow = 0x5A000000;
const Bytes kDate = {0x85, 0x04, 0x5A, 0x00, 0x00, 0x00};
const Bytes kBody = {0x84, 0xA3, 0x01, 0x02, 0x01, 0x83, 'x'};  // Content-Type, one text part

// m-send-req with two To fields and a Cc among its fields.
const Bytes kSendReq = Bytes{0x8C, 0x80, 0x98} + Text("t1") + Bytes{0x8D, 0x92, 0x97} + Text("+1/TYPE=PLMN") +
                       Bytes{0x96} + Text("s") + Bytes{0x97} + Text("+2/TYPE=PLMN") + Bytes{0x82} + Text("+3") +
                       Bytes{0x81} + Text("b@c") + kBody;

// A To field: its octet followed by a null-terminated text, the same form kSendReq uses for its
// two To fields.
Bytes To(const std::string& text) { return Bytes{0x97} + Text(text); }

TEST(MMSHeaderRepair, TypeRecipientsAndDate) {
  const std::vector<std::string> three = {"+11", "+22", "+33"};
  const std::vector<std::string> one = {"+44"};
  // What a repair without a list makes: every field of kSendReq kept in place, with the type octet
  // set to 0x84, then the Date and the body.
  Bytes kept(kSendReq.begin(), kSendReq.end() - static_cast<long>(kBody.size()));
  kept[1] = 0x84;
  // The fields that stay before the new recipients; the old To, Cc and Bcc fields are gone from
  // every repaired form.
  const Bytes head = Bytes{0x8C, 0x84, 0x98} + Text("t1") + Bytes{0x8D, 0x92, 0x96} + Text("s");
  struct Case {
    const char* name;
    Bytes pdu;
    MMSRecipientRepair repair;
    Bytes expected;  // empty: unchanged
  };
  // Each repair lists the recipients, the WAP push flag, the flag that gives SMSP, and the suffix,
  // which only the push kinds use.
  const Case cases[] = {
      {"WAP push with a suffix: three To fields before Content-Type, the old ones gone", kSendReq,
       {&three, true, false, "tmpl"},
       head + To("+11/TYPE=WAPP:tmpl") + To("+22/TYPE=WAPP:tmpl") + To("+33/TYPE=WAPP:tmpl") + kDate + kBody},
      {"SMS push", kSendReq, {&one, false, true, "t"}, head + To("+44/TYPE=SMSP:t") + kDate + kBody},
      {"no push flag: PLMN, the suffix unused", kSendReq, {&one, false, false, "tmpl"},
       head + To("+44/TYPE=PLMN") + kDate + kBody},
      {"no list: the PDU's recipients stay", kSendReq, {}, kept + kDate + kBody},
      {"a Date present is kept and nothing else changes", Bytes{0x8C, 0x84} + kDate + kBody, {}, {}},
      {"the Date goes after the recipients", Bytes{0x8C, 0x84, 0x97} + Text("+9") + kBody, {&one, false, false, ""},
       Bytes{0x8C, 0x84} + To("+44/TYPE=PLMN") + kDate + kBody},
      {"no Content-Type: nothing written", Bytes{0x8C, 0x80, 0x97} + Text("+9"), {&one, true, false, ""}, {}},
      {"a field cut by the end: nothing written", Bytes{0x8C, 0x80, 0x96, 0x1F, 0x90, 0x00}, {&one, false, false, ""}, {}},
  };
  for (const Case& c : cases) {
    Bytes pdu = c.pdu;
    // Every case asks for type 0x84; true is expected only where a result is given.
    EXPECT_EQ(FixMMSHeader(pdu, 0x84, c.repair, kNow), !c.expected.empty()) << c.name;
    // An unchanged case must leave the PDU equal to its input octet for octet.
    EXPECT_EQ(pdu, c.expected.empty() ? c.pdu : c.expected) << c.name;
  }
}

TEST(MMSHeaderRepair, EveryRecipientIsWrittenHoweverLongTheList) {
  std::vector<std::string> many;
  // 200 numbers of "+" and 19 equal digits, the digit cycling with i: i = 3 gives
  // +3333333333333333333, so each To field is 1 + 20 + 10 + 1 = 32 octets.
  for (int i = 0; i < 200; ++i) many.push_back("+" + std::string(19, static_cast<char>('0' + i % 10)));
  Bytes pdu = kSendReq;
  ASSERT_TRUE(FixMMSHeader(pdu, 0x80, {&many, false, false, ""}, kNow));
  size_t count = 0;
  const uint8_t* cursor = pdu.data();
  const uint8_t* end = pdu.data() + pdu.size();
  // Each field is a name and a value, so two skips reach the next field; the walk stops at the
  // Content-Type.
  while (cursor < end && *cursor != kMMSContentType) {
    if (*cursor == kMMSTo) {
      // The text after the To octet is read up to its null and must match the list in order.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(cursor + 1)), many[count] + "/TYPE=PLMN");
      ++count;
    }
    cursor = SkipWSPValue(SkipWSPValue(cursor, end), end);
  }
  EXPECT_EQ(count, many.size());
  // The body must come through unchanged at the end.
  EXPECT_TRUE(std::equal(kBody.begin(), kBody.end(), pdu.end() - static_cast<long>(kBody.size())));
}

TEST(MMSHeaderRepair, TsharkReadsTheRepairedPDU) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("mms-repair");
  const std::vector<std::string> three = {"+11", "+22", "+33"};
  Bytes pdu = kSendReq;
  ASSERT_TRUE(FixMMSHeader(pdu, 0x84, {&three, true, false, "tmpl"}, kNow));
  const auto packets = mms_tshark::Decode({pdu}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const auto& p = packets[0];
  EXPECT_EQ(mms_tshark::Find(p, "mmse.message_type")->show, "0x84");
  for (size_t i = 0; i < three.size(); ++i) {
    const auto* to = mms_tshark::Find(p, "mmse.to", i);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->show, three[i] + "/TYPE=WAPP:tmpl");
  }
  // Only three To fields: none at index 3.
  EXPECT_EQ(mms_tshark::Find(p, "mmse.to", 3), nullptr);
  EXPECT_EQ(mms_tshark::Find(p, "mmse.cc"), nullptr);
  EXPECT_EQ(mms_tshark::Find(p, "mmse.bcc"), nullptr);
  ASSERT_NE(mms_tshark::Find(p, "mmse.date"), nullptr);
  EXPECT_EQ(mms_tshark::Find(p, "mmse.date")->value, mms_tshark::Hex(kDate));
  EXPECT_NE(mms_tshark::Find(p, "wsp.multipart"), nullptr);
}

TEST(MMSHeaderRepair, FileIsRewrittenOnlyWhenChanged) {
  test_support::TempFolder folder("mms-repair-file");
  const std::string path = folder.path() + "a.MMS";
  const Bytes dated = Bytes{0x8C, 0x84} + kDate + kBody;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dated.data()), dated.size());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Same type and a Date already present, so nothing changes and the file keeps its inode.
  FixMMSHeaderFile(path, 0x84, {});
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A different type changes one octet, so this time the file is rewritten.
  FixMMSHeaderFile(path, 0x80, {});
  std::ifstream in(path, std::ios::binary);
  const Bytes changed((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(changed, (Bytes{0x8C, 0x80} + kDate + kBody));
  FixMMSHeaderFile(folder.path() + "missing.MMS", 0x80, {});  // nothing to repair, nothing made
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "missing.MMS"));
}

}  // namespace
