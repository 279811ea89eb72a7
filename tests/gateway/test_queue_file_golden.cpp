// The queue files every writer makes for a fixed table of inputs, and the
// accounting requests that describe them, byte for byte: each web kind (text
// and binary in every plan, local, delayed and bulk, the media kinds, the
// push and settings kinds, the push proxy), the SMPP server, the links'
// failure receipts, the inbound sink and what routes received messages on,
// the receipts thread, 2-way replies, WAP push datagrams, the modem's PDUs
// and the record writer. The expected bytes are the fixtures in
// tests/gateway/queue_file_golden/; TARSK_RECORD_GOLDEN=1 writes them anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "gateway/core/bulk_queue.h"
#include "gateway/links/failed_message.h"
#include "gateway/links/modem_pdu_decode.h"
#include "gateway/links/smpp_library.h"
#include "gateway/routing/inbound_receipts_thread.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/inbound_sink.h"
#include "gateway/routing/sms_reply.h"
#include "gateway/wap/wap_push_receiver.h"
#include "gateway/web/convert_ring_tone.h"
#include "gateway/web/media_kinds.h"
#include "gateway/web/mms_notification_request.h"
#include "gateway/web/ota_settings_generators.h"
#include "gateway/web/voice_mail_indication.h"
#include "gateway/web/wap_push_requests.h"
#include "gateway/web/web_handlers.h"
#include "inbound_thread_fixture.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/shared/accounting_peer.h"

namespace inbound_test {
namespace {

namespace fs = std::filesystem;

std::string Source() {
  const char* source = std::getenv("TARSK_SOURCE");
  return source != nullptr ? source : ".";
}

std::string Bin() {
  const char* bin = std::getenv("TARSK_BIN");
  return bin != nullptr ? bin : "bin";
}

// The references a concatenation header carries change from run to run:
// shown as "RR" (8-bit) or "RRRR" (16-bit).
std::string MaskConcatReferences(std::string udh) {
  // Under two hex characters there is no header-length octet to skip, so the text comes back
  // unchanged. Positions here count hex characters, two per octet.
  if (udh.size() < 2) return udh;
  size_t at = 2;  // after the header length
  // Each element needs at least four hex characters, for its identifier and its length. A trailing
  // fragment shorter than that ends the loop and is left as it is.
  while (at + 4 <= udh.size()) {
    const std::string iei = udh.substr(at, 2);
    // The length octet is read as base 16, so "03" gives 3. std::stoul throws if those two
    // characters are not hex at all.
    const size_t length = static_cast<size_t>(std::stoul(udh.substr(at + 2, 2), nullptr, 16));
    const size_t value = at + 4;
    // Worked case: for "0500030A0201", the identifier "00" is at 2 and the length is 3. The value
    // starts at 6, so "0A" becomes "RR", giving "050003RR0201". The next element would start at
    // 12, which ends the loop.
    if (iei == "00" && length == 3 && value + 2 <= udh.size()) udh.replace(value, 2, "RR");
    // With a 16-bit reference the first two octets of the value, four hex characters, are the
    // reference.
    if (iei == "08" && length == 4 && value + 4 <= udh.size()) udh.replace(value, 4, "RRRR");
    // The loop steps over the value, two hex characters per octet, so any other identifier is
    // passed over unchanged.
    at = value + 2 * length;
  }
  return udh;
}

// What every text (file or request) masks: the dates of a receipt text, the
// transaction id of an m-notification-ind, concatenation references in a
// request's UDH.
std::string MaskedInText(std::string text, bool pushes) {
  // Only runs of exactly ten digits after "date:" are masked.
  text = std::regex_replace(text, std::regex("date:[0-9]{10}"), "date:##########");
  // The lazy repetition stops at the first "00" that falls on a pair boundary counted from the
  // match's start. This is applied only when the caller asks for push masking.
  if (pushes) text = std::regex_replace(text, std::regex("8C8298([0-9A-F][0-9A-F])*?00"), "8C8298<tid>00");
  const std::string key = "&UDH=";
  // Every "&UDH=" in a request is masked, not just the first. MaskConcatReferences swaps
  // equal-length text, so the offsets found here stay valid after the replace.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // The value runs up to the next '&' or line end. If neither follows, it runs to the end of the
    // text.
    const size_t from = at + key.size(), end = text.find_first_of("&\n", from);
    const size_t n = (end == std::string::npos ? text.size() : end) - from;
    text.replace(from, n, MaskConcatReferences(text.substr(from, n)));
  }
  return text;
}

// A file's text with what differs between runs masked: concatenation
// references, a push's transaction id (the first octet of the message that
// starts one), the dates of a receipt text.
std::string Masked(std::string text, bool pushes) {
  // Only the first CRLF-led "UDH=" line of the file is masked; 6 is the length of "\r\nUDH=".
  const size_t udhAt = text.find("\r\nUDH=");
  bool first = true;
  if (udhAt != std::string::npos) {
    const size_t from = udhAt + 6, end = text.find("\r\n", from);
    const std::string udh = text.substr(from, end - from);
    text.replace(from, end - from, MaskConcatReferences(udh));
    // 8-bit concatenation "00 03 ref count number": a later part starts no push.
    const size_t concat = udh.find("0003");
    // An even offset keeps the match on an octet boundary. Ten characters cover identifier,
    // length, reference, count and number, with the number at offset 8. For "0500030A0202" the
    // number is "02", so first becomes false and the data is left unmasked.
    if (concat != std::string::npos && concat % 2 == 0 && concat + 10 <= udh.size())
      first = udh.substr(concat + 8, 2) == "01";
  }
  const size_t dataAt = text.find("\r\nData=");
  // "\r\nData=" is 7 characters, so its first two hex characters, the first octet, become "TT". At
  // least two characters must follow the key.
  if (pushes && first && dataAt != std::string::npos && text.size() >= dataAt + 9) text.replace(dataAt + 7, 2, "TT");
  return MaskedInText(text, pushes);
}

// Each case makes the gateway write queue files, then calls Take, which gathers and removes them
// with the new accounting requests. Check then compares the result with a fixture. Take must
// follow every case, or one case's files and log lines end up in the next case's output.
class QueueFileGolden : public InboundFixture {
 protected:
  void SetUp() override {
    InboundFixture::SetUp();
    // The link names, route name and phone number defined here are the ones the cases below submit
    // to, receive on and decode for.
    WriteFileText(data_.path() + "TARSK.INI",
                  "[TARSK]\r\nDebug=Yes\r\nModem1=SMPP - A\r\nModem2=COM7:\r\n"
                  "[SMPPOptions]\r\nfoo=0x1400,string,20\r\n"
                  "[SMPP - A]\r\nHost=x\r\nRouteName=Alpha\r\n"
                  "[Modem - COM7:]\r\nPhoneNumber=+15550009999\r\n");
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
    s.separateUserQueues = true;
    s.enableBulkQ = true;
    s.binaryDCS = 0xF5;
    s.extraHttpArgList = {"Custom"};
    // The log is started before any submission, because Take reads the requests from this file.
    accounting_.Start(data_.path() + "accounting.log");
    accounting_.Use("/ok");
    s.accountingExtended = true;
    // The ring-tone cases run this converter. TearDown clears it again, so later tests do not
    // inherit it.
    SetRingToneConverterForTests(Bin() + "/Tarskr", 0);
  }
  void TearDown() override {
    SetRingToneConverterForTests("", 0);
    InboundFixture::TearDown();
  }

  // Every queue file written since the last call, under a line naming its
  // folder and extension, in folder and text order; then the accounting
  // requests sent since. The files are taken away.
  std::string Take(bool pushes = false) {
    // Each pair is a header line and the masked text. Sorting the pairs orders output by folder
    // and extension, then by text, so directory iteration order never shows in a fixture.
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    std::vector<fs::path> found;
    // All paths are gathered before any is read or removed, so no removal happens while the
    // iterator walks the tree.
    for (const auto& e : fs::recursive_directory_iterator(data_.path(), ec))
      if (e.is_regular_file()) found.push_back(e.path());
    for (const fs::path& path : found) {
      const std::string text = ReadFileText(path.string());
      // A prefix test: only files starting with "[SMS" are queue files. The INI, the accounting
      // log and flag files are skipped and left in place.
      if (text.rfind("[SMS", 0) != 0) continue;
      std::string folder = fs::relative(path.parent_path(), data_.path()).string();
      // Folders named after a number the run chose: a bulk job, its target.
      folder = std::regex_replace(folder, std::regex("[0-9A-F]{8}"), "########");
      folder = std::regex_replace(folder, std::regex("####[0-9A-F]{4}"), "####XXXX");
      // The extension keeps its case, so ".req" and ".REQ" files get different headers.
      files.emplace_back("==== " + folder + "/*" + path.extension().string() + "\n", Masked(text, pushes));
      // Files are removed once read, so the next Take sees only what was written after this one.
      fs::remove(path);
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& [head, text] : files) out += head + text + "\n";
    const std::string log = ReadFileText(data_.path() + "accounting.log");
    // If the log is shorter than what was already seen, std::min gives an empty tail instead of
    // letting substr throw.
    std::string requests = log.substr(std::min(logSeen_, log.size()));
    // The next Take starts after the bytes reported here.
    logSeen_ = log.size();
    // "<port> <connection> <target>": the target, without the file names the run chose.
    requests = std::regex_replace(requests, std::regex("^[0-9]+ [^ ]+ ", std::regex::multiline), "");
    requests = std::regex_replace(requests, std::regex("MessageID=[^&\n]*"), "MessageID=*");
    // Requests carry the same first data octet that Masked replaces in the files.
    if (pushes) requests = std::regex_replace(requests, std::regex("Data=[0-9A-F]{2}"), "Data=TT");
    requests = MaskedInText(requests, pushes);
    // The accounting section appears only when requests were sent, so cases without any have no
    // such section in their fixture.
    if (!requests.empty()) out += "==== accounting\n" + requests;
    return out;
  }

  // Compares what the case wrote with its fixture (or records it).
  void Check(const std::string& name, const std::string& got) {
    const std::string path = Source() + "/tests/gateway/queue_file_golden/" + name + ".txt";
    const char* record = std::getenv("TARSK_RECORD_GOLDEN");
    // Only the exact value "1" records. A recording run writes the fixture and returns without
    // comparing, so it always passes.
    if (record != nullptr && std::string(record) == "1") {
      WriteFileText(path, got);
      return;
    }
    // A missing fixture stops the case here, naming the path, rather than comparing with empty
    // text.
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(got, ReadFileText(path)) << name;
  }

  // The answer is returned even when no reply came; that failure is reported with the query,
  // status and page.
  wap_push_test::Answer Web(wap_push_test::Kind kind, const std::string& query, const std::string& account = "acct") {
    const wap_push_test::Answer a = wap_push_test::Submit(kind, query, account);
    EXPECT_TRUE(a.replied) << query << "\n" << a.status << a.page;
    return a;
  }

  AccountingPeer accounting_;
  // This is a byte offset into accounting.log of the requests already handed out by Take.
  size_t logSeen_ = 0;
};

TEST_F(QueueFileGolden, WebTextAndBinaryKind) {
  struct Case {
    const char* name;
    std::string query;
  };
  // These lengths are each one past a single message: 161 GSM characters, 71 two-byte UTF-8
  // characters for UCS-2 against its limit of 70, and 141 octets against 140.
  std::string longGsm(161, 'a'), ucs2, binary8;
  for (int i = 0; i < 71; ++i) ucs2 += "%CE%B1";
  for (int i = 0; i < 141; ++i) binary8 += "AB";
  const Case cases[] = {
      {"web-text-every-line",
       "PhoneNumber=%2B447700900001&Text=Hello%0D%0Aworld%5C&Sender=Shop&ReplyRequested=Yes&ReceiptRequested=Yes"
       "&Validity=2d&ServiceType=WAP&BillingInfo=bill-1&SMSCRoute=SMPP%20-%20A&SMPPOption_foo=abc&Custom=v1"},
      {"web-text-long-two-recipients", "PhoneNumber=1,2&Text=" + longGsm + "&Sender=77"},
      {"web-ucs2-long", "PhoneNumber=3&Text=" + ucs2 + "&Sender=77&Validity=1d&ReplyRequested=Yes&Custom=u"},
      {"web-binary-8bit-parts", "PhoneNumber=4&Data=" + binary8 + "&dcs=F5&ReceiptRequested=Yes"},
      {"web-binary-with-header", "PhoneNumber=5&Data=0A0B0C&UDH=0605040B8423F0&pid=7F&dcs=F5&BillingInfo=b"},
      {"web-local-user", "PhoneNumber=6&Text=hello&LocalUser=bob"},
      {"web-inbound-message", "PhoneNumber=7&Text=in&InboundMessage=Yes&Sender=8"},
      {"web-delayed", "PhoneNumber=8&Text=later&DelayUntil=203512312359"},
      {"web-receipt", "PhoneNumber=9&ReceiptMessageId=SMSC-1&ReceiptFailed=Yes"},
  };
  // The SMSC id "SMSC-1" must be registered before the loop, because the web-receipt case names it
  // in ReceiptMessageId.
  ASSERT_NE(SMSCMessageIdAdd("HTTP", "SMSC-1", "QX000042.req", "shop", "+4411", "+4422"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Web(&QueueSMSSubmission, c.query);
    // Take runs after every case, so each fixture holds only that case's files and requests.
    Check(c.name, Take());
  }
}

TEST_F(QueueFileGolden, WebBulkJob) {
  // With the limit at 2, the three-recipient submission is read back from the bulk queue folder
  // below. The limit is raised again before the bulk pass runs.
  TarskStartSettingsForTests().maxQDirEntries = 2;
  Web(&QueueSMSSubmission, "PhoneNumber=1,2,3&Text=bulk&Sender=77&SMSCRoute=Alpha&Custom=c");
  // The job's templates and lists first (read, not taken), then the files the bulk thread makes.
  std::string job;
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(GetBulkQDirectory()))
    if (e.is_regular_file()) found.push_back(e.path());
  // The job files are sorted for a stable order, since iteration order is not defined.
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found) {
    const std::string name = p.filename().string();
    // Only .REQ and .BLK files are shown. Each line's text up to its first '=' becomes "*", so
    // only values are compared, and lines without '=' stay whole.
    if (name.ends_with(".REQ") || name.ends_with(".BLK"))
      job += "==== " + name + "\n" + std::regex_replace(ReadFileText(p.string()), std::regex("^[^=\r\n]*=", std::regex::multiline), "*=") + "\n";
  }
  TarskStartSettingsForTests().maxQDirEntries = 100000;
  // The pass runs at the current time and must report one processed job. Its files then join the
  // job text in a single fixture.
  ASSERT_EQ(ProcessBulkQueueOnce(::time(nullptr)), 1);
  Check("web-bulk", job + Take());
}

TEST_F(QueueFileGolden, WebMediaKinds) {
  // The same tune is sent twice, once with each RingToneOut value.
  const std::string tune = "Tune:d=4,o=5,b=100:8c6,8p,4.e,a4,16g#5,2f.";
  Web(&SubmitRingTone, "PhoneNumber=1&RingToneDataText=" + tune + "&RingToneOut=Nokia&Sender=Tones&Custom=r");
  Check("media-ring-tone", Take());
  Web(&SubmitRingTone, "PhoneNumber=1&RingToneDataText=" + tune + "&RingToneOut=NokiaSCKL");
  Check("media-ring-tone-text", Take());
  Web(&SubmitEMSText, "PhoneNumber=2&EMSText=%3Cb%3EHello%3C%2Fb%3E&ReceiptRequested=Yes&Validity=3h");
  Check("media-ems-text", Take());
  // The account is passed explicitly empty for this kind, instead of the default "acct".
  Web(&QueueVoiceMailIndication, "PhoneNumber=4471,4472&VoiceMail=FaxOff&Text=Fax+waiting&Sender=Office", "");
  Check("media-voice-mail", Take());
}

TEST_F(QueueFileGolden, WebPushAndSettingsKinds) {
  Web(&WAPURLPushSubmission,
      "PhoneNumber=%2B4470001&Text=Hello&WAPURL=www.example.com/a&WAPSIID=id1&Sender=P&ReplyRequested=Yes"
      "&ReceiptRequested=Yes&Validity=2d&ServiceType=S&BillingInfo=B&SMSCRoute=Alpha&SMPPOption_foo=x&Custom=p");
  // Push kinds use Take(true), which masks transaction ids and each file's first data octet.
  Check("push-service-indication", Take(true));
  Web(&WAPURLPushSubmission, "PhoneNumber=2&Text=" + std::string(107, 't') + "&WAPURL=www.example.com/long");
  Check("push-service-indication-long", Take(true));
  Web(&WAPBookmarkSubmission, "PhoneNumber=%2B4470002&Text=Home&WAPBookmark=m.example/");
  Check("push-bookmark", Take(true));
  Web(&WAPPushAdvancedSubmission, "PhoneNumber=6&LocalUser=bob&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=hi");
  Check("push-advanced-local-user", Take(true));
  Web(&OTAIMPSSettingsSubmission, "PhoneNumber=1&OTAIMPS_HOSTADDR=h");
  Check("push-settings", Take(true));
  Web(&MMSNotificationSubmission, "PhoneNumber=%2B4472&MMSURLValidate=No&MMSURL=127.0.0.1:1/m1");
  Check("push-mms-notification", Take(true));
}

TEST_F(QueueFileGolden, PushProxyInitiator) {
  const std::string si = "<si><indication href=\"http://www.example.com/news\" si-id=\"n1\">News</indication></si>";
  const std::string control =
      "<?xml version=\"1.0\"?>\r\n<pap>\r\n<push-message push-id=\"p1\">\r\n"
      "<address address-value=\"WAPPUSH=+4470001/TYPE=PLMN@ppg.example\"/>\r\n"
      "<quality-of-service delivery-method=\"unconfirmed\"/>\r\n</push-message>\r\n</pap>";
  // The part boundary "b0Und" must match the one in the request's Content-Type, and "--b0Und--"
  // closes the body.
  const std::string body = "--b0Und\r\nContent-Type: application/xml\r\n\r\n" + control +
                           "\r\n--b0Und\r\nContent-Type: text/vnd.wap.si\r\n\r\n" + si + "\r\n--b0Und--\r\n";
  HttpServerRequest request;
  // Content-Length is computed from the body, so the parse sees all of it.
  ASSERT_TRUE(request.Parse("POST /PAP/x?SMSCRoute=Far%20Route HTTP/1.0\r\nHost: gw\r\n"
                            "Content-Type: multipart/related; boundary=b0Und; type=\"application/xml\"\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                            "10.0.0.1"));
  WebRequestContext context;
  context.request = &request;
  context.clientAddress = "10.0.0.1";
  context.account = "acct";
  ProcessPushProxyRequest(context);
  Check("push-proxy-initiator", Take(true));
}

TEST_F(QueueFileGolden, SmppServerIntake) {
  // The id buffer receives what the server assigns. It is cleared before the second call reuses
  // it.
  char id[64] = {};
  ASSERT_EQ(OnSMPPServerReceiveMessage("10.0.0.1", "", "447700900001", "447700900002", 0x41, 0x08, "", "00480069",
                                       kMsgReceiptRequested | kMsgNonDelReceiptRequested | kMsgReplyRequested, 1, "",
                                       id, sizeof id,
                                       "ServiceType=WAP; Validity=2d; SMPPOption_foo=x; SMSCRouteInfo=SMPP - A; "
                                       "RouteToLocalUser=bob"),
            0);
  id[0] = '\0';
  // The second message is a delivery receipt for id "77"; both calls must return 0.
  ASSERT_EQ(OnSMPPServerReceiveMessage("10.0.0.1", "", "1234", "5678", 0, 0, "", "id:77 stat:DELIVRD",
                                       kMsgIsReceipt | kMsgReceiptDelivered, 0, "77", id, sizeof id, ""),
            0);
  Check("smpp-server", Take());
}

TEST_F(QueueFileGolden, FailureReceipt) {
  // The message the failure refers to is written into the main queue, then removed after the
  // receipt is made. Because it starts with "[SMS", leaving it would put it in the fixture too.
  const std::string failed = GetQDirectory("", 0, nullptr) + "QX00000A.req";
  WriteFileText(failed, "[SMS]\r\nPhoneNumber=+4477\r\n");
  EXPECT_FALSE(WriteFailureReceipt(failed, "SMPP - A", "acct", "Shop", "+4477", 0x45, "Hello there, a text").empty());
  fs::remove(failed);
  Check("failure-receipt", Take());
}

TEST_F(QueueFileGolden, InboundSink) {
  // Each received message must be taken exactly once, which TakeReceived reports as 1.
  auto take = [](const char* link, const char* sender, const char* recipient, int pid, int dcs, const char* udh,
                 const char* data, int flags, int binary, const char* receiptId, const char* extras) {
    EXPECT_EQ(inbound::TakeReceived("golden", link, sender, recipient, pid, dcs, udh, data, flags, binary, receiptId,
                                    extras),
              1);
  };
  take("SMPP - A", "+441111", "5555", 0, 0, "", "Hello\r\nline two", 0, 0, "", "");
  take("SMPP - A", "+441111", "5555", 0, 0, "", "id:ABC stat:DELIVRD", kMsgIsReceipt | kMsgReceiptDelivered, 0, "ABC",
       "");
  // This is the same receipt form as the one before it, but its extras ask for the receipt id to
  // be resolved.
  take("SMPP - A", "+441111", "5555", 0, 0, "", "id:9876 stat:DELIVRD", kMsgIsReceipt | kMsgReceiptDelivered, 0,
       "9876", "ResolveReceiptID=Yes");
  take("SMPP - A", "+441111", "5555", 0x7F, 0xF5, "0605040B8423F0", "0A0B0C",
       kMsgReceiptRequested | kMsgNonDelReceiptRequested | kMsgReplyRequested, 1, "", "");
  take("SMPP - A", "+441111", "5555", 0, 0, "", "x",
       0, 0, "", "SMPPOption_foo=abc; SMPPOption_bar=def; ServiceType= WAP; ReceivedSMSC=smsc-1");
  Check("inbound-received", Take());

  // The route setting and the account's flag file are both set up before this message is taken.
  SMSIniWriteProfileString("SMPP - A", "RouteLocal", "acme");
  WriteFileText(ReceiveFlagFile("acme"), "");
  take("SMPP - A", "+441111", "5555", 0, 0, "", "Hi acme", kMsgReceiptRequested, 0, "", "ServiceType=WAP");
  Check("inbound-local-account", Take());

  // RouteLocal is cleared first, so the re-routing settings below decide where the messages go.
  SMSIniWriteProfileString("SMPP - A", "RouteLocal", "");
  SMSIniWriteProfileString("SMPP - A", "ReRouteReceived", "SMPP - B");
  take("SMPP - A", "+441111", "5555", 0, 0, "", "forward me", kMsgReceiptRequested, 0, "", "");
  SMSIniWriteProfileString("SMPP - A", "ReRouteReceived", "any");
  // Once masked, this header appears as "050003RR0201": the 8-bit reference is hidden and the
  // count and part number are kept.
  take("SMPP - A", "+441111", "5555", 0, 0, "0500030A0201", "part one", 0, 0, "", "");
  Check("inbound-re-routed", Take());
}

TEST_F(QueueFileGolden, ReceivedMessagesRoutedOn) {
  // The record starts zeroed. Fields are filled through CopyBounded with each field's own size, so
  // long values are cut to fit.
  SMSMessageRecord r{};
  const auto set = [](char* field, size_t size, const char* value) { CopyBounded(field, value, size); };
  set(r.Sender, sizeof r.Sender, "+441111");
  set(r.PhoneNumber, sizeof r.PhoneNumber, "5555");
  set(r.Data, sizeof r.Data, "routed\r\ntext");
  set(r.UDH, sizeof r.UDH, "0605040B8423F0");
  set(r.ServiceType, sizeof r.ServiceType, "WAP");
  set(r.ModemName, sizeof r.ModemName, "SMPP - A");
  set(r.ModemRouteName, sizeof r.ModemRouteName, "Alpha");
  set(r.ReceivedSMSC, sizeof r.ReceivedSMSC, "smsc-1");
  set(r.BillingInfo, sizeof r.BillingInfo, "bill");
  set(r.SMPPOptions, sizeof r.SMPPOptions, "SMPPOption_foo=1");
  set(r.SubmittedBy, sizeof r.SubmittedBy, "10.0.0.1");
  set(r.SubmitUser, sizeof r.SubmitUser, "sub");
  set(r.ReceiptMessageId, sizeof r.ReceiptMessageId, "R-1");
  r.PID = 0x41;
  r.DCS = 0xF5;
  r.Binary = 1;
  r.Flags = kMsgReceiptRequested | kMsgIsReceipt | kMsgReceiptFailed;
  // The same record is delivered to three accounts. Each delivery must succeed, and the path it
  // reports is not used.
  for (const char* account : {"shop", "~SMSIN", "~SMSIN::MMS"}) {
    std::string path;
    ASSERT_TRUE(DeliverToLocalUser(r, account, "source.in", &path, nullptr)) << account;
  }
  Check("deliver-to-local-user", Take());

  // A receipt the receipts thread resolves goes back to the submitter.
  WriteFileText(ReceiveFlagFile("shop"), "");
  Lay("R1.rct", "ModemName=SMPP - A\r\nSender=447700\r\nPhoneNumber=Shop\r\n"
                "Data=id:SMSC0000000000001234 sub:001 dlvrd:001 stat:DELIVRD\r\nReceiptDelivered=Yes\r\n"
                "ReceiptMessageId=SMSC0000000000001234\r\n");
  // The receipt's message id is registered against "shop", so the pass can send the receipt back
  // to the submitter.
  ASSERT_NE(SMSCMessageIdAdd("SMPP - A", "SMSC0000000000001234", "QX000042.req", "shop", "Shop", "447700"), 0);
  TwoWayConnection connection;
  // Exactly one receipt must be handled in the pass.
  EXPECT_EQ(InboundReceiptsPass(connection), 1u);
  Check("receipt-resolved", Take());

  ASSERT_EQ(BuildSMSReply("4477", "short", "Thanks", "SMPP - A", "SMPPOption_foo=1"), 0);
  // The second reply is 172 characters, longer than one message, and ends in two characters from
  // the GSM extension table.
  ASSERT_EQ(BuildSMSReply("4478", "", std::string(170, 'x') + "{}", "", ""), 0);
  Check("two-way-replies", Take());

  const std::vector<uint8_t> push = OctetsFromHex("0106" "03AE81EA" "02056A0045C60C03612E6200010101");
  std::string path;
  // The datagram must yield a file path. The file is then gathered by Take like any other.
  ProcessWAPPushPacket("10.0.0.9", push, &path);
  ASSERT_FALSE(path.empty());
  Check("wap-push-datagram", Take());
}

TEST_F(QueueFileGolden, ModemPdus) {
  const char* pdus[] = {
      "0791447700091032040C914477000940650000901012315400400BE8329BFD06DDDF723619",
      "0791447700091032040C914477000940650008901012315400400C041F04400438043204350442",
      "0791447700091032440C914477000940650004901012315400400A0500032A0201DEADBEEF",
      "0791447700091032040ED0D4E2949A741E0100009010123154004002E834",
      "079144770009103206110B915155001032F4901012315400409910123164038800",
      "079144770009103206110B915155001032F4901012315400409910123164038841",
  };
  // The id is registered before decoding, so the decoder finds the entry already present.
  ASSERT_NE(SMSCMessageIdAdd("COM7:", "11-50001234", "LOCAL-17", "acct", "+15550009999", "+15550001234"), 0);
  // Return values are ignored; each PDU is judged only by the files and requests it produces.
  for (const char* pdu : pdus) (void)DecodeModemPDU("COM7:", "+15550009999", pdu, nullptr);
  Check("modem-pdus", Take());
}

TEST_F(QueueFileGolden, RecordWriter) {
  SMSMessageRecord r{};
  const auto set = [](char* field, size_t size, const char* value) { CopyBounded(field, value, size); };
  set(r.PhoneNumber, sizeof r.PhoneNumber, "+447700900001");
  set(r.Sender, sizeof r.Sender, "Shop");
  set(r.Data, sizeof r.Data, "two\r\nlines \\ here");
  set(r.UDH, sizeof r.UDH, "050003A70201");
  set(r.SubmittedBy, sizeof r.SubmittedBy, "10.0.0.1");
  set(r.SubmitUser, sizeof r.SubmitUser, "acct");
  set(r.ServiceType, sizeof r.ServiceType, "WAP");
  set(r.RouteToLocalUser, sizeof r.RouteToLocalUser, "bob");
  set(r.SMPPOptions, sizeof r.SMPPOptions, "SMPPOption_foo=1");
  set(r.SMSCRoute, sizeof r.SMSCRoute, "SMPP - A");
  set(r.ModemName, sizeof r.ModemName, "SMPP - A");
  set(r.ModemRouteName, sizeof r.ModemRouteName, "Alpha");
  set(r.ReceivedSMSC, sizeof r.ReceivedSMSC, "smsc");
  set(r.Validity, sizeof r.Validity, "2d");
  set(r.BillingInfo, sizeof r.BillingInfo, "bill");
  set(r.ReceiptMessageId, sizeof r.ReceiptMessageId, "R-9");
  r.PID = 0x41;
  r.DCS = 0x08;
  r.Binary = 1;
  r.RetryCount = 3;
  // The retry and first-attempt times are parsed from fixed stamps, so the formatted text is the
  // same on every run.
  r.LastRetryTime = ParseTimeStamp("20240102030405");
  r.FirstAttemptTime = ParseTimeStamp("20240101000000");
  std::string out;
  // The same record is formatted twice, once with request flags and once with receipt flags, both
  // in the outbound section with an error text.
  for (MessageFlags flags : {kMsgReplyRequested | kMsgReceiptRequested | kMsgNonDelReceiptRequested,
                             kMsgIsReceipt | kMsgReceiptInTransit | kMsgReceiptFailed}) {
    r.Flags = flags;
    std::string text;
    ASSERT_TRUE(FormatSMSMessage(r, MessageSection::Outbound, text, "Error -- SMPP - A"));
    out += text + "\n";
  }
  // The record is reset so the inbound form is shown with nothing set but a phone number, and with
  // no error text.
  r = SMSMessageRecord{};
  set(r.PhoneNumber, sizeof r.PhoneNumber, "1");
  std::string text;
  ASSERT_TRUE(FormatSMSMessage(r, MessageSection::Inbound, text));
  // Both outputs go into one fixture, outbound forms first.
  Check("record-writer", out + text);
}

}  // namespace
}  // namespace inbound_test
