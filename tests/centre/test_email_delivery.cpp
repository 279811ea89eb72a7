// Delivery to e-mail: messages of every kind become a mail in PAVOOUT/ that
// Python's email reads back (headers in order, Date, Subject, recipients,
// parts and payloads, the empty first text part, kept SMIL with file names,
// AMR as WAV); hostile values add no header line or recipient; a taken name
// is never replaced.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "centre/core/audio_tools.h"
#include "centre/core/email_delivery.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/wsp_numbers.h"
#include "outside/pavodll/pavodll.h"
#include "platform/file_publish.h"
#include "shared/frame/trace_log.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/python_peer_util.h"
#include "tests/test_support/run_command.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One body part for Pdu to encode; an empty string or a zero charset leaves that header or
// parameter out of the part.
struct Part {
  std::string type;
  std::string name;      // Name parameter, "" for none
  std::string location;  // Content-Location, "" for none
  std::string cid;       // Content-ID, "" for none
  // Charset number for the part; the cases expect 106 to arrive as utf-8, 4 as iso-8859-1, and
  // 1000 (UCS-2 bytes) as utf-8 text.
  uint32_t charset = 0;
  std::string data;
};

// Builds a send-request PDU: fixed message type, transaction id "t1" and version headers, then
// Subject, then the `extra` headers in their given order, then a multipart-related body with one
// part per Part in order; the encoded bytes come from mms::Encode.
Bytes Pdu(const std::vector<Part>& parts, uint32_t subjectCharset, const std::string& subject,
          std::vector<mms::Header> extra = {}) {
  mms::MmsMessage m;
  m.headers.push_back(mms::Header::Field(kMMSMessageType, mms::Value::Short(mms::kSendReq)));
  m.headers.push_back(mms::Header::Field(kMMSTransactionId, mms::Value::OfText("t1")));
  m.headers.push_back(mms::Header::Field(kMMSVersion, mms::Value::Short(mms::kVersion10)));
  // An empty subject adds no Subject header at all, so MessagesReadByPythonsEmail can check the
  // "Multimedia Message" subject the mail gets without one.
  if (!subject.empty()) m.headers.push_back(mms::Header::Field(kMMSSubject, mms::EncodedStringValue(subjectCharset, subject)));
  for (auto& h : extra) m.headers.push_back(h);
  m.contentType = mms::ContentType::Of(WSPTypeName(kWSPTypeAppWapMultipartRelated));
  m.multipart = true;
  for (const Part& p : parts) {
    mms::MmsPart part;
    part.contentType = mms::ContentType::Of(p.type);
    // The content type is switched to its general form whenever it will carry a Charset or Name
    // parameter; a bare type keeps the default form.
    if (p.charset || !p.name.empty()) part.contentType.general = true;
    if (p.charset) part.contentType.parameters.push_back({kWSPParamCharset, "", mms::IntegerValue(p.charset)});
    if (!p.name.empty()) part.contentType.parameters.push_back({kWSPParamName, "", mms::Value::OfText(p.name)});
    if (!p.location.empty())
      part.headers.push_back(mms::Header::Field(WSPFieldOctet(kWSPFieldContentLocation), mms::Value::OfText(p.location)));
    if (!p.cid.empty())
      part.headers.push_back(mms::Header::Field(WSPFieldOctet(kWSPFieldContentId), mms::Value::OfText("\"" + p.cid)));
    part.data.assign(p.data.begin(), p.data.end());
    m.parts.push_back(std::move(part));
  }
  return mms::Encode(m);
}

// Payloads are compared in hex form, as the reader's part lines carry them, so NULs and 0xFF bytes
// stay on one text line.
std::string Hex(std::string_view s) { return ToHex(s); }

// What Python's email reads from the mail: the reader's lines.
struct ReadMail {
  std::vector<std::string> headers;  // "Name: value"
  std::string subject;
  // UTC offset in seconds that Python reads from the Date header; compared with the local
  // tm_gmtoff.
  long offset = 0;
  std::vector<std::vector<std::string>> parts;  // type, filename, disposition, charset, location, cid, payload
  // The reader's WAV line for an audio part; "1 8000 2" matches the mono, 8000 Hz, 2-byte tone
  // written in AnAMRPartArrivesAsWAV.
  std::string wav;

  // Returns the value of each header with exactly this name followed by ": ", in mail order. rfind
  // at position 0 is a prefix test, so for "To" the header "To: a@x" gives "a@x", while "To-X: y"
  // is not matched.
  std::vector<std::string> Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& h : headers)
      if (h.rfind(name + ": ", 0) == 0) out.push_back(h.substr(name.size() + 2));
    return out;
  }
};

// Runs the Python reader from TARSK_SOURCE on the spool file and sorts each output line by its
// first word; lines of any other kind are ignored.
ReadMail Read(const std::string& path) {
  ReadMail mail;
  const std::string reader = std::string(std::getenv("TARSK_SOURCE")) + "/tests/centre/mail_spool_reader.py";
  std::istringstream lines(RunCommand("python3 " + reader + " " + path));
  for (std::string line; std::getline(lines, line);) {
    const std::string kind = line.substr(0, line.find(' '));
    // The min keeps a line that has a kind but no space from throwing: for "header", kind is all 6
    // characters, 7 is clamped to 6, and rest is "".
    const std::string rest = line.substr(std::min(line.size(), kind.size() + 1));
    if (kind == "header") mail.headers.push_back(rest);
    if (kind == "subject") mail.subject = rest;
    if (kind == "offset") mail.offset = std::stol(rest);
    if (kind == "wav") mail.wav = rest;
    if (kind == "part") {
      std::vector<std::string> fields;
      std::stringstream in(rest);
      for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
      // getline drops an empty last field, so it is put back: "a|b|" would give only a and b
      // without this line. The empty first text part needs this to still have 7 fields.
      if (rest.ends_with("|")) fields.push_back("");
      mail.parts.push_back(fields);
    }
  }
  return mail;
}

class EMailDeliveryTest : public ::testing::Test {
 protected:
  // The trace console is silenced for the test. Domain and host names feed the From and Message-ID
  // checks. AMR conversion stays off unless a test enables it.
  void SetUp() override {
    g_Trace.console.store(false);
    SetAudioToolsForTests(std::string(std::getenv("TARSK_BIN")) + "/AudioBin/");
    settings_.domainName = "mms.example.com";
    settings_.hostName = "host.example.com";
    settings_.convertAMR = false;
  }
  // Restores the audio tool path and console tracing, so later tests start from the defaults.
  void TearDown() override {
    SetAudioToolsForTests("");
    g_Trace.console.store(true);
  }
  // Delivers with a fixed message path and number 0xABCD, so the spool file is
  // PAVOOUT/0000ABCD.RFC and the boundary ends in 0000ABCD. The recipients are also kept in the
  // fixture's recipients_.
  EMailDelivery Deliver(const Bytes& pdu, std::vector<std::string> recipients, const std::string& submitter = "+4470001",
                        std::vector<std::string>* charged = nullptr) {
    recipients_ = std::move(recipients);
    EMailDeliveryRequest r;
    r.recipients = recipients_;
    r.pdu = pdu;
    r.messagePath = "20261214/16/0000ABCD";
    r.messageNumber = 0xABCD;
    r.submitter = submitter;
    r.clientAddress = "127.0.0.1";
    // The pointer is captured by value; when it is null, charges are ignored. Otherwise each
    // charged address is appended in call order.
    r.charge = [charged](std::string_view address) {
      if (charged) charged->emplace_back(address);
    };
    return DeliverMMSToEMail(r, settings_);
  }
  QueueDataFolder folder_;
  EMailSettings settings_;
  std::vector<std::string> recipients_;
};

// Starts with the JPEG FF D8 marker and ends with FF D9, with 3000 filler bytes between them.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\x11') + std::string("\xFF\xD9", 2);
// Refers to the image and text parts by cid and to the audio by a plain name. The kept-SMIL case
// expects both cid references rewritten to attachment file names and tune.amr left as it is.
const std::string kSmil =
    "<smil><body><par><img src=\"cid:img1\"/><text src=\"cid:txt1\"/><audio src=\"tune.amr\"/></par></body></smil>";

TEST_F(EMailDeliveryTest, MessagesReadByPythonsEmail) {
  TARSK_NEED_PEERS(::peers::kPython3);
  struct Case {
    const char* what;
    std::vector<Part> parts;
    bool keepSmil;
    // Expected parts: type, filename, disposition, charset, payload.
    std::vector<std::vector<std::string>> expected;
  };
  // Five big-endian two-byte units, 10 bytes with embedded NULs, so the length is given
  // explicitly. The string is split before "e" because e is a hex digit and would join the \x00
  // escape.
  const std::string ucs2("\x00G\x00r\x00\xFC\x00\xDF\x00" "e", 10);
  // The expected parts show the rules: SMIL is dropped unless keepSmil is set; a kept SMIL or a
  // leading image puts an empty text part first; an unnamed GIF takes "xy.gif" from its cid "<x
  // y>"; a later text part becomes inline "unk3.txt".
  const Case cases[] = {
      {"text only", {{"text/plain", "", "", "", 106, "Hello there"}}, false,
       {{"text/plain", "-", "-", "utf-8", Hex("Hello there")}}},
      {"text, JPEG, SMIL",
       {{"application/smil", "", "pres.smil", "<smil1>", 0, kSmil},
        {"text/plain", "", "txt/greet.txt", "<txt1>", 4, "Gr\xFC\xDF" "e"},
        {"image/jpeg", "photo.jpg", "", "<img1>", 0, kJpeg}},
       false,
       {{"text/plain", "-", "-", "iso-8859-1", Hex("Gr\xFC\xDF" "e")},
        {"image/jpeg", "photo.jpg", "attachment", "-", Hex(kJpeg)}}},
      {"kept SMIL",
       {{"application/smil", "", "pres.smil", "<smil1>", 0, kSmil},
        {"text/plain", "", "txt/greet.txt", "<txt1>", 4, "Gr\xFC\xDF" "e"},
        {"image/jpeg", "photo.jpg", "", "<img1>", 0, kJpeg}},
       true,
       {{"text/plain", "-", "-", "-", ""},
        {"application/smil", "pres.smil", "attachment", "-",
         Hex("<smil><body><par><img src=\"photo.jpg\"/><text src=\"greet.txt\"/><audio src=\"tune.amr\"/></par></body></smil>")},
        {"text/plain", "greet.txt", "attachment", "iso-8859-1", Hex("Gr\xFC\xDF" "e")},
        {"image/jpeg", "photo.jpg", "attachment", "-", Hex(kJpeg)}}},
      {"an image first",
       {{"image/gif", "", "", "<x y>", 0, "GIF89a" + std::string(100, '\0')}, {"text/plain", "", "", "", 0, "later"}},
       false,
       {{"text/plain", "-", "-", "-", ""},
        {"image/gif", "xy.gif", "attachment", "-", Hex("GIF89a" + std::string(100, '\0'))},
        {"text/plain", "unk3.txt", "inline", "-", Hex("later")}}},
      {"UCS-2 text", {{"text/plain", "", "", "", 1000, ucs2}}, false,
       {{"text/plain", "-", "-", "utf-8", Hex("Gr\xC3\xBC\xC3\x9F" "e")}}},
  };
  // Every case reuses message number 0xABCD, so each mail is removed at the end of its case.
  // Otherwise the next case would find the name taken and spool under another path.
  for (const Case& c : cases) {
    settings_.keepSmil = c.keepSmil;
    // No subject and a prefixed "TO:" recipient.
    const EMailDelivery d = Deliver(Pdu(c.parts, 0, ""), {"TO: a@example.com"});
    ASSERT_TRUE(d.spooled) << c.what;
    const ReadMail mail = Read(d.path);
    ASSERT_EQ(mail.parts.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const auto& got = mail.parts[i];
      const auto& want = c.expected[i];
      // The reader gives 7 fields per part. Location and cid (fields 4 and 5) are not compared
      // here; the payload is field 6.
      ASSERT_EQ(got.size(), 7u) << c.what;
      EXPECT_EQ(got[0], want[0]) << c.what << " part " << i + 1;
      EXPECT_EQ(got[1], want[1]) << c.what << " part " << i + 1;
      EXPECT_EQ(got[2], want[2]) << c.what << " part " << i + 1;
      EXPECT_EQ(got[3], want[3]) << c.what << " part " << i + 1;
      EXPECT_EQ(got[6], want[4]) << c.what << " part " << i + 1;
    }
    EXPECT_EQ(mail.subject, "Multimedia Message") << c.what;
    // The boundary is built from the message number in 8 upper-case hex digits.
    EXPECT_EQ(mail.Values("Content-Type").at(0),
              "multipart/mixed; boundary=\"--mime-boundary-mms-message-0000ABCD\"") << c.what;
    std::remove(d.path.c_str());
  }
}

TEST_F(EMailDeliveryTest, HeadersInOrderWithRecipientsAndSubjects) {
  TARSK_NEED_PEERS(::peers::kPython3);
  struct Case {
    uint32_t charset;
    std::string subject;
    std::string decoded;
  };
  // The subjects mix ?, _ and = (which carry meaning inside RFC 2047 encoded words), non-ASCII
  // characters and a long UTF-8 line. Each must decode back exactly.
  const Case cases[] = {
      {4, "Gr\xFC\xDF" "e? _ =x", "Gr\xC3\xBC\xC3\x9F" "e? _ =x"},
      {106, "Stra\xC3\x9F" "e " + std::string(60, 'y') + " \xE2\x82\xAC?_", "Stra\xC3\x9F" "e " + std::string(60, 'y') + " \xE2\x82\xAC?_"},
      {0, "Plain words", "Plain words"},
  };
  // PLMN and D-TO recipients show in To but are left off the envelope. BCC is on the envelope
  // only. A recipient with no prefix counts as To.
  std::vector<std::string> recipients = {"TO: +4470002/TYPE=PLMN", "BCC: hidden@example.com", "D-TO: shown@example.com"};
  for (int i = 0; i < 4; ++i) recipients.push_back("TO: to" + std::to_string(i) + "@example.com");
  for (int i = 0; i < 3; ++i) recipients.push_back("CC: cc" + std::to_string(i) + "@example.com");
  recipients.push_back("BCC: b2@example.com");
  recipients.push_back("plain@example.com");
  // With removePlus, "+4470001" becomes "4470001" in From and in the PLMN To address.
  settings_.removePlus = true;
  for (const Case& c : cases) {
    // A read report and priority 0x82 are added; the expected order below has Read-Reply,
    // Return-Receipt-To and Disposition-Notification-To for the first, and the test expects "High"
    // for the second.
    const Bytes pdu = Pdu({{"text/plain", "", "", "", 0, "x"}}, c.charset, c.subject,
                          {mms::Header::Field(kMMSReadReport, mms::Value::Short(mms::kYes)),
                           mms::Header::Field(kMMSPriority, mms::Value::Short(0x82))});
    std::vector<std::string> charged;
    const EMailDelivery d = Deliver(pdu, recipients, "+4470001", &charged);
    ASSERT_TRUE(d.spooled);
    EXPECT_EQ(d.path, folder_.path() + "PAVOOUT/0000ABCD.RFC");
    const ReadMail mail = Read(d.path);
    EXPECT_EQ(mail.subject, c.decoded);
    // Runs of the same header name collapse to one entry, so the ten envelope lines appear once in
    // the order list.
    std::vector<std::string> names;
    for (const std::string& h : mail.headers) {
      const std::string name = h.substr(0, h.find(':'));
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"From", "X-PAVOSMTP-RCPT-TO", "To", "Cc", "X-Mms-Message-Type",
                                               "MIME-Version", "X-Mms-Mms-Version", "Message-ID", "Date", "Subject",
                                               "X-Mms-Priority", "X-Mms-Read-Reply", "Return-Receipt-To",
                                               "Disposition-Notification-To", "Content-Type"}));
    const std::vector<std::string> envelope = {"hidden@example.com", "to0@example.com", "to1@example.com",
                                               "to2@example.com",    "to3@example.com", "cc0@example.com",
                                               "cc1@example.com",    "cc2@example.com", "b2@example.com",
                                               "plain@example.com"};
    EXPECT_EQ(mail.Values("X-PAVOSMTP-RCPT-TO"), envelope);
    // Charging follows the envelope exactly, one call per envelope address in the same order.
    EXPECT_EQ(charged, envelope);
    EXPECT_EQ(mail.Values("From").at(0), "4470001@mms.example.com");
    EXPECT_EQ(mail.Values("To").at(0),
              "4470002@mms.example.com, shown@example.com, to0@example.com, to1@example.com, to2@example.com, "
              "to3@example.com, plain@example.com");
    EXPECT_EQ(mail.Values("Cc").at(0), "cc0@example.com, cc1@example.com, cc2@example.com");
    EXPECT_EQ(mail.Values("Message-ID").at(0), "<20261214/16/0000ABCD@host.example.com>");
    EXPECT_EQ(mail.Values("X-Mms-Priority").at(0), "High");
    // Compared with the local offset taken now, while the Date header uses the offset at delivery.
    EXPECT_EQ(mail.offset, [] {
      time_t now = ::time(nullptr);
      struct tm tm {};
      ::localtime_r(&now, &tm);
      return tm.tm_gmtoff;
    }());
    std::remove(d.path.c_str());
  }
}

// Submitters "SMS:account" and "localsystem-mm4" are charged for no recipient.
TEST_F(EMailDeliveryTest, WhoIsChargedAndTheAliasOfAUser) {
  const Bytes pdu = Pdu({{"text/plain", "", "", "", 0, "x"}}, 0, "s");
  for (const char* submitter : {"SMS:account", "localsystem-mm4"}) {
    std::vector<std::string> charged;
    const EMailDelivery d = Deliver(pdu, {"a@example.com"}, submitter, &charged);
    EXPECT_TRUE(d.spooled);
    EXPECT_TRUE(charged.empty()) << submitter;
    std::remove(d.path.c_str());
  }
  MMSUserRecord user{};
  std::strcpy(user.userName, "+4470009");
  std::strcpy(user.alias, "anna");
  // PavoAddUser returns nonzero on success here. The user's alias is then expected to replace the
  // number in From.
  ASSERT_NE(PavoAddUser(&user), 0);
  const EMailDelivery d = Deliver(pdu, {"a@example.com"}, "+4470009");
  std::vector<std::string> mail;
  std::ifstream in(d.path);
  std::string line;
  std::getline(in, line);
  // From is the first line of the file; getline leaves the CR of the CRLF line end.
  EXPECT_EQ(line, "From: anna@mms.example.com\r");
}

TEST_F(EMailDeliveryTest, HostileValuesAddNoHeaderLine) {
  TARSK_NEED_PEERS(::peers::kPython3);
  // A CRLF followed by a forged envelope header. Each case puts it into one field of the sender or
  // a part.
  const std::string evil = "x\r\nX-PAVOSMTP-RCPT-TO: x@example.com\r\n";
  struct Case {
    const char* what;
    std::string sender;
    Part part;
  };
  const Case cases[] = {
      {"sender", evil, {"text/plain", "", "", "", 0, "a"}},
      {"media type", "", {"image/" + evil, "", "", "", 0, "a"}},
      {"part name", "", {"image/gif", "a\"b" + evil, "", "", 0, "a"}},
      {"Content-Location", "", {"image/gif", "", "q\"" + evil, "", 0, "a"}},
      {"Content-ID", "", {"image/gif", "", "", "<" + evil + ">", 0, "a"}},
  };
  for (const Case& c : cases) {
    // The request is built directly rather than through Deliver, so that `sender` can be set.
    recipients_ = {"TO: r@example.com"};
    EMailDeliveryRequest r;
    r.recipients = recipients_;
    const Bytes pdu = Pdu({c.part}, 0, "s");
    r.pdu = pdu;
    r.messagePath = "20261214/16/00000001";
    r.messageNumber = 1;
    r.submitter = "+4470001";
    r.sender = c.sender;
    const EMailDelivery d = DeliverMMSToEMail(r, settings_);
    ASSERT_TRUE(d.spooled) << c.what;
    const ReadMail mail = Read(d.path);
    EXPECT_EQ(mail.Values("X-PAVOSMTP-RCPT-TO"), std::vector<std::string>{"r@example.com"}) << c.what;
    std::ifstream in(d.path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Counted in the raw bytes, since Python's parse may hide an injected line. The real header
    // always follows the From line, so it too starts after a newline.
    EXPECT_EQ(CountOf(text.str(), "\nX-PAVOSMTP-RCPT-TO:"), 1u) << c.what;
    std::remove(d.path.c_str());
  }
}

TEST_F(EMailDeliveryTest, ATakenNameIsNeverReplaced) {
  // Occupies the name that message 0xABCD would take.
  WriteFileText(folder_.path() + "PAVOOUT/0000ABCD.RFC", "an alert mail");
  const EMailDelivery d = Deliver(Pdu({{"text/plain", "", "", "", 0, "x"}}, 0, "s"), {"a@example.com"});
  ASSERT_TRUE(d.spooled);
  EXPECT_NE(d.path, folder_.path() + "PAVOOUT/0000ABCD.RFC");
  EXPECT_EQ(ReadFileText(folder_.path() + "PAVOOUT/0000ABCD.RFC"), "an alert mail");
  // The new mail holds its envelope line while the old file keeps its content.
  EXPECT_NE(ReadFileText(d.path).find("X-PAVOSMTP-RCPT-TO: a@example.com\r\n"), std::string::npos);
}

TEST_F(EMailDeliveryTest, AnAMRPartArrivesAsWAV) {
  // sox is needed besides Python; the tone is made by Python's wave module.
  TARSK_NEED_PEERS(::peers::kPython3, ::peers::kSox);
  settings_.convertAMR = true;
  const std::string wav = folder_.path() + "tone.wav";
  // Writes one second of a mono 16-bit 8000 Hz sine tone (8000 frames), which ConvertWAVtoAMR then
  // turns into AMR.
  RunCommand("python3 -c 'import wave,math,sys\n"
             "w=wave.open(sys.argv[1],\"wb\"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)\n"
             "w.writeframes(b\"\".join(int(8000*math.sin(i/9)).to_bytes(2,\"little\",signed=True) for i in range(8000)))' " +
             wav);
  const std::string amrPath = folder_.path() + "tone.amr";
  ASSERT_TRUE(ConvertWAVtoAMR(wav, amrPath));
  const std::string amr = ReadFileText(amrPath);
  const EMailDelivery d =
      Deliver(Pdu({{"text/plain", "", "", "", 0, "listen"}, {"audio/amr", "", "tune.amr", "", 0, amr}}, 0, "s"),
              {"a@example.com"});
  const ReadMail mail = Read(d.path);
  ASSERT_EQ(mail.parts.size(), 2u);
  // The converted part becomes audio/wav and its name changes from tune.amr to tune.wav.
  EXPECT_EQ(mail.parts[1][0], "audio/wav");
  EXPECT_EQ(mail.parts[1][1], "tune.wav");
  EXPECT_EQ(mail.wav, "1 8000 2");
  // A broken AMR goes out as it came.
  const EMailDelivery broken =
      Deliver(Pdu({{"text/plain", "", "", "", 0, "x"}, {"audio/amr", "", "bad.amr", "", 0, "#!AMR\nnot audio"}}, 0, "s"),
              {"a@example.com"});
  const ReadMail brokenMail = Read(broken.path);
  ASSERT_EQ(brokenMail.parts.size(), 2u);
  EXPECT_EQ(brokenMail.parts[1][0], "audio/amr");
  EXPECT_EQ(brokenMail.parts[1][6], Hex("#!AMR\nnot audio"));
}

// The delivering process killed in the middle of its loop: every mail whose
// call returned (and whose flush was waited for) is in the spool whole, and
// no spool file is ever a part of one.
TEST_F(EMailDeliveryTest, AKilledDelivererLeavesOnlyWholeMails) {
  // A 300000-byte image makes each mail large, so a write is more likely to be in progress when
  // the kill lands.
  const Bytes pdu = Pdu({{"text/plain", "", "", "", 0, "x"}, {"image/jpeg", "big.jpg", "", "", 0, std::string(300000, '\x5A')}},
                        0, "s");
  // The child writes each finished path to this pipe; the parent reads them back.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Each pass uses a new messageNumber, so each mail gets a new name. A path is reported only
  // after WaitForFlush succeeds. _Exit skips atexit handlers and destructors in the forked child;
  // codes 3 and 4 mark a failed delivery or report.
  if (child == 0) {
    ::close(report[0]);
    for (uint32_t n = 1; n < 100000; ++n) {
      recipients_ = {"a@example.com"};
      EMailDeliveryRequest r;
      r.recipients = recipients_;
      r.pdu = pdu;
      r.messagePath = "20261214/16/00000001";
      r.messageNumber = n;
      r.submitter = "+4470001";
      const EMailDelivery d = DeliverMMSToEMail(r, settings_);
      if (!d.spooled || !WaitForFlush(d.ticket)) std::_Exit(3);
      const std::string line = d.path + "\n";
      if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
    }
    std::_Exit(0);
  }
  ::close(report[1]);
  std::string reported;
  char buffer[4096];
  // A few mails done, then the kill.
  while (CountOf(reported, "\n") < 5) {
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    reported.append(buffer, static_cast<size_t>(n));
  }
  ::kill(child, SIGKILL);
  // A child killed by SIGKILL gives a nonzero status.
  EXPECT_NE(test_support::WaitChild(child, std::chrono::seconds(30)), 0);
  // Drains paths written before the kill. The read ends at 0 once the dead child's write end is
  // closed.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  EXPECT_GE(CountOf(reported, "\n"), 5u);

  // A mail is whole when it starts with "From: " and ends with the closing boundary. The number
  // comes from the hex stem, e.g. 00000003.RFC gives 3 and the ending
  // "----mime-boundary-mms-message-00000003--\r\n".
  auto whole = [](const std::string& path) {
    const std::string mail = ReadFileText(path);
    const size_t number = std::stoul(std::filesystem::path(path).stem().string(), nullptr, 16);
    char end[64];
    std::snprintf(end, sizeof end, "----mime-boundary-mms-message-%08zX--\r\n", number);
    return mail.starts_with("From: ") && mail.ends_with(end);
  };
  std::istringstream lines(reported);
  for (std::string path; std::getline(lines, path);) EXPECT_TRUE(whole(path)) << path;
  // Every entry in the spool must be a whole .RFC mail, whether reported or not.
  for (const auto& e : std::filesystem::directory_iterator(folder_.path() + "PAVOOUT/")) {
    EXPECT_EQ(e.path().extension(), ".RFC") << e.path();
    EXPECT_TRUE(whole(e.path().string())) << e.path();
  }
}

}  // namespace
