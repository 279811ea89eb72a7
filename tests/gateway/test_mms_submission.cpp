// The multimedia message kind driven as the frame runs it: the loop-back post
// to a stand-in of the centre (request line, query, headers, the posted
// m-send-req read by tshark), the push kinds of the recipients, the answer's
// message id and the URL-only reply, the refusals and what they leave
// uncharged, the direct route announcing an m-retrieve-conf only once it is
// durable, and the client values that must not reach a local file or a new
// header line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "codec/hex.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/wap/mms_compile.h"
#include "gateway/web/convert_ring_tone.h"
#include "gateway/web/media_kinds.h"
#include "gateway/web/mms_submission.h"
#include "gateway/web/ring_tone_messages.h"
#include "gateway/web/web_connection.h"
#include "shared/http/http_server.h"
#include "shared/accounts/loopback_secret.h"
#include "gateway/web/web_request.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace mms_bytes;
using wap_push_test::Answer;
using wap_push_test::Submit;

// An m-send-conf whose Message-ID is "abc@centre".
const Bytes kSendConf = Bytes{0x8C, 0x81, 0x98} + Text("T") + Bytes{0x8D, 0x92, 0x92, 0x80, 0x8B} + Text("abc@centre");

// The stand-in of the centre's web port: keeps each post, answers with status
// and the m-send-conf.
struct Centre {
  // Writes the answer body to the peer's "conf" file, starts the Python content server with the
  // status and that body for every POST, and takes the port from the first line it prints; an
  // empty port means the peer did not come up, which UseCentre rejects.
  explicit Centre(int status, const Bytes& body = kSendConf) : files("mms-centre") {
    WriteFileText(files.path() + "conf", std::string(body.begin(), body.end()));
    server = std::make_unique<http_test::Peer>(std::vector<std::string>{
        "python3", http_test::SourcePath("tests/gateway/mms_content_server.py"), files.path(), "--post-status",
        std::to_string(status), "--post-body", files.path() + "conf"});
    port = server->ReadLine();
  }
  // Reads the posts the peer saved as post-1.bin, post-2.bin and so on, stopping at the first
  // missing number, so the vector is in arrival order and its size is the number of posts
  // received.
  std::vector<std::string> Posts() const {
    std::vector<std::string> posts;
    for (int n = 1; fs::exists(files.path() + "post-" + std::to_string(n) + ".bin"); ++n)
      posts.push_back(ReadFileText(files.path() + "post-" + std::to_string(n) + ".bin"));
    return posts;
  }
  // The peer's folder: it holds the conf file and the saved posts, and tests also put upload
  // sources and served files here.
  test_support::TempFolder files;
  std::unique_ptr<http_test::Peer> server;
  std::string port;
};

// Keeps the request line and headers through the CRLF that ends the last header, so a search for
// "Name: value\r\n" also matches the final header.
std::string Head(const std::string& post) { return post.substr(0, post.find("\r\n\r\n") + 2); }
// Everything after the blank line is the posted PDU; the Content-length check compares against its
// size.
Bytes Body(const std::string& post) {
  const std::string body = post.substr(post.find("\r\n\r\n") + 4);
  return Bytes(body.begin(), body.end());
}

// Returns the shown text of the skip-th field of that name, or "(none)" when there is none; skip 1
// reads a second recipient, so "(none)" there proves there is only one.
std::string Shown(const mms_tshark::Packet& p, const char* name, size_t skip = 0) {
  const auto* f = mms_tshark::Find(p, name, skip);
  return f == nullptr ? "(none)" : f->show;
}

using wap_push_test::Credit;
using wap_push_test::SetCredit;

// Every line of the account's logs.
std::string AccountLog() {
  // Concatenates every "SMS-" file in the account's users directory; with the error_code overload
  // a missing directory gives an empty string instead of throwing, which is what the refusal cases
  // expect when nothing was logged.
  std::string text;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(GetUsersDirectory("acct"), ec))
    if (e.path().filename().string().starts_with("SMS-")) text += ReadFileText(e.path().string());
  return text;
}

// Collects every regular file with the exact extension ".MMS" anywhere under the centre's data
// directory, which is where a direct route stores its messages.
std::vector<std::string> StoredFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(GetPavoDataDirectory(), ec))
    if (e.is_regular_file() && e.path().extension() == ".MMS") files.push_back(e.path().string());
  return files;
}


// The request curl makes of its arguments, caught whole by a one-shot listener.
std::string CurlRequest(const std::string& arguments, const std::string& folder) {
  // The script binds a free loopback port, prints it, accepts one connection, reads up to the
  // blank line, then keeps reading until the body reaches Content-Length, saves head and body to
  // the file named by its argument, and answers an empty 200 so curl ends.
  WriteFileText(folder + "catch.py",
                "import socket, sys\n"
                "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1); print(s.getsockname()[1], flush=True)\n"
                "c, _ = s.accept(); data = b''\n"
                "while b'\\r\\n\\r\\n' not in data: data += c.recv(65536)\n"
                "head, _, body = data.partition(b'\\r\\n\\r\\n')\n"
                "n = [int(l.split(b':')[1]) for l in head.split(b'\\r\\n') if l.lower().startswith(b'content-length:')]\n"
                "while n and len(body) < n[0]: body += c.recv(65536)\n"
                "open(sys.argv[1], 'wb').write(head + b'\\r\\n\\r\\n' + body)\n"
                "c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n'); c.close()\n");
  http_test::Peer listener({"python3", folder + "catch.py", folder + "caught"});
  const std::string port = listener.ReadLine();
  // Without a port there is nothing to send to; callers treat the empty capture as failure.
  if (port.empty()) return {};
  (void)RunCommand("timeout 30 curl -s -o /dev/null -H 'Expect:' " + arguments + " 'http://127.0.0.1:" + port + "/'");
  // curl is run with an empty "Expect:" header so it sends the multipart body without waiting for
  // a 100 Continue, and timeout bounds it to 30 seconds; this poll then waits up to 200 × 50 ms,
  // ten seconds, for the saved file.
  for (int i = 0; i < 200 && !fs::exists(folder + "caught"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string raw = ReadFileText(folder + "caught");
  // Removed so that a second capture in the same folder, as the parallel-upload test makes, cannot
  // return the first request.
  fs::remove(folder + "caught");
  return raw;
}

// The answer of the web port's frame to a raw request (status line and body).
std::string WebAnswer(const std::string& raw) {
  // Runs the request through the web port's route table in the calling thread, so calls from two
  // threads are two concurrent requests; the parse result is ignored, and a request matching no
  // route gives "no route".
  HttpServerRequest request;
  (void)request.Parse(raw, "127.0.0.1");
  const HttpRoute* route = FindHttpRoute(WebRoutes(false), request);
  if (route == nullptr) return "no route";
  HttpAnswer answer;
  route->handler(request, answer);
  // Formats the head as HTTP/1.0 and appends the body, so callers can test the status line and the
  // reply text in one string.
  return HttpAnswerHead(answer, "HTTP/1.0", false) + answer.body;
}

// Each test gets fresh settings and its own data folder; SetUp marks the centre active, and
// TearDown hands that back to the real check and clears the compiler override.
class MMSSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings every test shares: a large queue limit, one shared queue, binary coding 0x04, no
    // 3510 compatibility and automatic SMIL; the first test expects a <smil> part for plain text.
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
    s.separateUserQueues = false;
    s.binaryDCS = 0x04;
    g_GatewaySettings.nokia3510Compatible = false;
    g_GatewaySettings.eMailAutoSmil = true;
    SetPavoServiceActiveForTests(1);
  }
  void TearDown() override {
    // -1 leaves the answer to the real check, which the refusal test shows reports not running on
    // the tests' path.
    SetPavoServiceActiveForTests(-1);
    // An empty path undoes the do-nothing compiler that the refusal test installs.
    SetWextomeForTests("", 0);
  }
  void UseCentre(const Centre& centre) {
    // Points the centre's WebPort setting at the peer, so the submission's posts land in the
    // peer's folder.
    ASSERT_FALSE(centre.port.empty());
    data_.PavoIni("PAVO", "WebPort", centre.port.c_str());
  }
  static std::vector<mms_tshark::Packet> Decode(const Bytes& pdu, const std::string& folder) {
    // Decodes one PDU through tshark, with the folder for its working files, and returns one
    // packet per decoded message.
    return mms_tshark::Decode({pdu}, folder);
  }
  // Counts every entry, file or folder, under the private TEMP folder; a missing folder counts as
  // zero, so zero means each request removed its working files and downloads.
  static size_t TempEntries() {
    size_t n = 0;
    std::error_code ec;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(GetPrivateDataDirectory() + "TEMP/", ec)) ++n;
    return n;
  }

  // The test's own data folder; its Ini and PavoIni calls write the gateway's and the centre's
  // settings.
  QueueDataFolder data_;
};

TEST_F(MMSSubmissionTest, PostedToTheCentreAsSendReq) {
  // The push parameters choose the recipients' kind; the template follows a push kind.
  struct Case {
    std::string push;
    std::string to;
    std::string event;
  } cases[] = {
      {"", "+4471/TYPE=PLMN", "SendMMS"},
      {"&MMSWAPPush=No&MMWAPTemplate=tmpl", "+4471/TYPE=WAPP:tmpl", "MMSWAPPush"},
      {"&MMWAPPush=sms&MMWAPTemplate=tmpl", "+4471/TYPE=SMSP:tmpl", "MMSWAPPush"},
      {"&MMSSMSPush=", "+4471/TYPE=SMSP", "MMSWAPPush"},
  };
  // Every case gets a new Centre, so exactly one post is expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.push);
    Centre centre(200);
    UseCentre(centre);
    // The blank in MMSFROM and the empty MMWAPTemplate-2 are there to be dropped.
    const Answer a =
        Submit(MMSSubmission, "PhoneNumber=%2B4471&Sender=me&MMSText=Hello%20there&MMSSUBJECT=Gr%C3%BC%C3%9Fe"
                              "&MMSFROM=%2B44%2099&MMSDeliveryReport=Yes&MMSReadReport=No&MMSPriority=high"
                              "&MMSMessageClass=info&MMWAPTemplate-1=a%20b&MMWAPTemplate-2=" + c.push);
    ASSERT_TRUE(a.replied) << a.page;
    // The centre's Message-ID "abc@centre" is cut at the "@", giving "abc".
    EXPECT_EQ(a.submitInfo, std::vector<std::string>{"MMSMessageID=abc"});
    const auto posts = centre.Posts();
    ASSERT_EQ(posts.size(), 1u);
    const std::string head = Head(posts[0]);
    // Only SENDER and the non-empty template value reach the query behind the loopback-secret
    // path; the number, text, subject and report flags travel in the PDU instead.
    EXPECT_TRUE(head.starts_with("POST /localSystem=" + LoopbackSecret() + "?SENDER=me&MMWAPTemplate-1=a%20b HTTP/1.0\r\n")) << head;
    EXPECT_NE(head.find("Content-type: application/vnd.wap.mms-message\r\n"), std::string::npos) << head;
    const Bytes body = Body(posts[0]);
    // The length must equal the body exactly, so the post carries no trailing bytes.
    EXPECT_NE(head.find("Content-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;

    const auto packets = Decode(body, centre.files.path());
    ASSERT_EQ(packets.size(), 1u);
    const auto& p = packets[0];
    EXPECT_EQ(Shown(p, "mmse.message_type"), "0x80");
    EXPECT_EQ(Shown(p, "mmse.to"), c.to);
    // "+44 99" from MMSFROM arrives with its blank removed.
    EXPECT_EQ(Shown(p, "mmse.from"), "+4499");
    // An encoded string: the character set utf-8 (106), then the text.
    const auto* subject = mms_tshark::Find(p, "mmse.subject");
    ASSERT_NE(subject, nullptr);
    // 106 is 0x6A, and with the top bit set it becomes the octet 0xEA, so the field's hex ends
    // with "ea" followed by the subject's UTF-8 bytes.
    EXPECT_TRUE(subject->value.ends_with("ea" + mms_tshark::Hex(Text("Grüße")))) << subject->value;
    // Yes and No give different octets, 0x80 and 0x81, so swapping the two report flags would fail
    // here; high priority and class info both show 0x82.
    EXPECT_EQ(Shown(p, "mmse.delivery_report"), "0x80");
    EXPECT_EQ(Shown(p, "mmse.read_report"), "0x81");
    EXPECT_EQ(Shown(p, "mmse.priority"), "0x82");
    EXPECT_EQ(Shown(p, "mmse.message_class.id"), "0x82");
    // The text and the presentation made for it.
    const std::string parts = mms_tshark::Hex(body);
    // The text and the SMIL are searched as hex across the whole body, not through tshark fields.
    EXPECT_NE(parts.find(mms_tshark::Hex(Octets("Hello there"))), std::string::npos);
    EXPECT_NE(parts.find(mms_tshark::Hex(Octets("<smil>"))), std::string::npos);
    // Posted, then gone; the working folder is empty.
    EXPECT_TRUE(StoredFiles().empty());
    EXPECT_EQ(TempEntries(), 0u);
    // The account's log names the event.
    EXPECT_NE(AccountLog().find(c.event), std::string::npos) << AccountLog();
  }
}

// Once abc.wml exists in the centre's data directory, the same submit answers with only a URL
// built from HostName, WebPort, the page named by the id, and the recipient as id.
TEST_F(MMSSubmissionTest, URLOnlyAnswerWhenTheCentreMadeThePage) {
  Centre centre(200);
  UseCentre(centre);
  data_.PavoIni("PAVO", "HostName", "mms.example");
  const std::string query = "PhoneNumber=%2B4471&MMSText=x&MMSWAPPush=&MMWAPURLOnly=Yes";
  // Without the page the reply lists the id.
  Answer a = Submit(MMSSubmission, query);
  ASSERT_TRUE(a.replied) << a.page;
  EXPECT_EQ(a.submitInfo, std::vector<std::string>{"MMSMessageID=abc"});
  WriteFileText(GetPavoDataDirectory() + "abc.wml", "<wml/>");
  a = Submit(MMSSubmission, query);
  EXPECT_FALSE(a.replied);
  EXPECT_EQ(a.status, "HTTP/1.0 200 OK");
  // WebPort is the stand-in's port here (its row's default is 8080).
  EXPECT_EQ(a.page, "URL=http://mms.example:" + centre.port + "/abc.wml?id=%2B4471\r\n");
  const auto posts = centre.Posts();
  ASSERT_EQ(posts.size(), 2u);
  // Both submits were posted; the second's query carries MMWAPURLOnly=Yes alone, because the empty
  // MMSWAPPush is left out.
  EXPECT_TRUE(posts[1].starts_with("POST /localSystem=" + LoopbackSecret() + "?MMWAPURLOnly=Yes HTTP/1.0\r\n")) << Head(posts[1]);
}

// Every refusal must leave the credit, the stored files and the account log untouched; the table
// sets what differs between the cases.
TEST_F(MMSSubmissionTest, RefusalsChargeNothing) {
  test_support::TempFolder folder("mms-refusals");
  // A script that exits 0 without writing anything; owner_all makes it executable so it can
  // replace the compiler.
  const std::string noOutput = folder.path() + "nothing";
  std::ofstream(noOutput) << "#!/bin/sh\nexit 0\n";
  fs::permissions(noOutput, fs::perms::owner_all);
  // Each case sets the active flag, the peer's status (0 for the case that closes without an
  // answer), whether the compiler runs normally, the starting credit, the expected status line, a
  // body fragment and the expected number of posts.
  struct Case {
    const char* what;
    int active, status;
    bool compilerOutput;
    int32_t credit;
    std::string statusLine, body;
    size_t posts;
  } cases[] = {
      {"centre not running", 0, 200, true, 10, "HTTP/1.0 500 Internal Error",
       "<BODY><H1>Error: PAVO Service Not Active</H1></BODY></HTML>", 0},
      {"no compiler output", 1, 200, false, 10, "HTTP/1.0 500 Internal Error",
       "<BODY><H1>Error:  Internal Error</H1></BODY></HTML>", 0},
      {"centre closes without answer", 1, 0, true, 10, "HTTP/1.0 500 Internal Error",
       "<BODY><H1>Error:  Internal Error (unable to connect to PAVO)</H1></BODY></HTML>", 1},
      {"centre answers 500", 1, 500, true, 10, "HTTP/1.0 500 Internal Error",
       "<BODY><H1>Error:  Internal Error (unable to connect to PAVO)</H1></BODY></HTML>", 1},
      {"credit too low", 1, 200, true, 1, "HTTP/1.0 403 Forbidden", "Error:  Message Quota Exceeded", 0},
  };
  // No centre library on the tests' path: not running.
  SetPavoServiceActiveForTests(-1);
  // Confirms that -1 means not running before the cases set their own flag.
  EXPECT_FALSE(PavoServiceActive());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with its own Centre and sets the active flag, the compiler and the credit
    // anew, so nothing carries over between cases.
    Centre centre(c.status);
    UseCentre(centre);
    SetPavoServiceActiveForTests(c.active);
    SetWextomeForTests(c.compilerOutput ? "" : noOutput, 0);
    SetCredit("acct", c.credit);
    // Two recipients: with credit 1 the quota check refuses, because acceptance costs one unit per
    // recipient.
    const Answer a = Submit(MMSSubmission, "PhoneNumber=%2B4471,%2B4472&MMSText=x");
    EXPECT_FALSE(a.replied);
    EXPECT_EQ(a.status, c.statusLine);
    EXPECT_NE(a.page.find(c.body), std::string::npos) << a.page;
    // The centre is reached only in the two cases whose failure is its answer; the inactive,
    // no-output and low-credit cases stop before posting.
    EXPECT_EQ(centre.Posts().size(), c.posts);
    EXPECT_EQ(Credit("acct"), c.credit);
    EXPECT_TRUE(StoredFiles().empty());
    EXPECT_EQ(AccountLog(), "");
  }
  // Accepted, the two recipients are charged.
  Centre centre(200);
  UseCentre(centre);
  SetPavoServiceActiveForTests(1);
  SetWextomeForTests("", 0);
  SetCredit("acct", 10);
  ASSERT_TRUE(Submit(MMSSubmission, "PhoneNumber=%2B4471,%2B4472&MMSText=x").replied);
  EXPECT_EQ(Credit("acct"), 8);
}

// With RouteMMSViaPavo off, the gateway stores the message itself and announces it by push,
// without posting to the centre.
TEST_F(MMSSubmissionTest, DirectRouteAnnouncesTheStoredMessageOnceDurable) {
  data_.Ini("TARSK", "RouteMMSViaPavo", "No");
  // The stand-in serves the centre's data directory, as the centre's web server would.
  Centre web(200);
  ASSERT_FALSE(web.port.empty());
  // DataDir is the peer's folder, so the stored file lies under what the peer serves, and HostName
  // and WebPort build its URL.
  data_.PavoIni("PAVO", "DataDir", web.files.path().c_str());
  data_.PavoIni("PAVO", "HostName", "127.0.0.1");
  data_.PavoIni("PAVO", "WebPort", web.port.c_str());

  // The seam stops the first sync; the submit runs on its own thread because it blocks there until
  // released.
  const uint64_t before = GetFlushCounts().syncs;
  test_support::FlushSeam seam(1);
  Answer a;
  std::thread request([&] { a = Submit(MMSSubmission, "PhoneNumber=%2B4471&MMSText=Hi&MMSSUBJECT=Look"); });
  // WaitEntered returns once the request sits in the held sync; the unchanged count below shows
  // that sync has not completed.
  ASSERT_TRUE(seam.WaitEntered(1));
  // Held at the sync: the stored file and the notification are in place, no reply yet.
  const auto stored = StoredFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(GetFlushCounts().syncs, before);
  seam.Release();
  request.join();
  ASSERT_TRUE(a.replied) << a.page;
  // After release at least one sync has completed and the reply has followed.
  EXPECT_GE(GetFlushCounts().syncs, before + 1);

  // The stored path relative to DataDir, which is also the path of the announced URL.
  const std::string relative = stored[0].substr(web.files.path().size());
  // Eight digits, a folder of two digits, then eight upper-case hex digits and "a.MMS".
  EXPECT_TRUE(std::regex_match(relative, std::regex(R"(\d{8}/\d{2}/[0-9A-F]{8}a\.MMS)"))) << relative;
  const std::string text = ReadFileText(stored[0]);
  const auto message = Decode(Bytes(text.begin(), text.end()), web.files.path());
  ASSERT_EQ(message.size(), 1u);
  // The stored file keeps the subject "Look" as plain text.
  EXPECT_EQ(Shown(message[0], "mmse.message_type"), "0x84");
  EXPECT_EQ(Shown(message[0], "mmse.subject"), "Look");

  // Each queued ".req" record supplies its UDH and data as one segment; DecodeShortMessages joins
  // them into pushes, and one of them must carry the stored file's URL as its content location.
  const auto queued = wap_push_test::Files(GetQDirectory("", 0, nullptr), ".req");
  ASSERT_FALSE(queued.empty());
  std::vector<std::pair<std::string, std::string>> segments;
  for (const auto& f : queued) segments.emplace_back(f.record.UDH, f.record.Data);
  const auto pushes = mms_tshark::DecodeShortMessages(segments, web.files.path());
  bool announced = false;
  for (const auto& p : pushes)
    announced = announced || Shown(p, "mmse.content_location") == "http://127.0.0.1:" + web.port + "/" + relative;
  EXPECT_TRUE(announced);
  // The direct route posts nothing to the centre.
  EXPECT_TRUE(web.Posts().empty());
  // Removes the queued requests and the stored file so the failing run starts from an empty queue
  // and an empty data folder.
  for (const auto& f : queued) fs::remove(f.path);
  fs::remove(stored[0]);

  // A sync that fails is no success: the stored file and the pushes go.
  {
    // The seam is scoped so it is gone before the folders are checked; with the sync failing with
    // EIO, the request answers 500 instead of replying.
    test_support::FlushSeam failing(0, EIO);
    const Answer failed = Submit(MMSSubmission, "PhoneNumber=%2B4471&MMSText=Hi");
    EXPECT_FALSE(failed.replied);
    EXPECT_EQ(failed.status, "HTTP/1.0 500 Internal Error");
  }
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_TRUE(wap_push_test::Files(GetQDirectory("", 0, nullptr), ".req").empty());
}

// The injected values are two MMSFile paths climbing out with "..", a CRLF and Bcc in the subject,
// and MMSHeaders lines for content location, Bcc, Cc, message type and Keywords.
TEST_F(MMSSubmissionTest, ClientValuesReachNoFileAndAddNoLine) {
  Centre centre(200);
  UseCentre(centre);
  // A file beside the data folder that a client names.
  const std::string outside = GetPrivateDataDirectory() + "secret.txt";
  WriteFileText(outside, "secret text");
  const Answer a = Submit(MMSSubmission,
                          "PhoneNumber=%2B4471&MMSText=x&MMSFile=..%2Fsecret.txt&MMSFile=..%2F..%2Fx"
                          "&MMSSUBJECT=Hi%0D%0ABcc%3A%20%2B4400"
                          "&MMSHeaders=X-QivMMS-Content-Location%3A%20..%2Fsecret.txt%0D%0ABcc%3A%20%2B4401%0D%0A"
                          "Cc%3A%20%2B4402%0D%0AX-Mms-Message-type%3A%20m-retrieve-conf%0D%0AKeywords%3A%20kept");
  ASSERT_TRUE(a.replied) << a.page;
  EXPECT_EQ(ReadFileText(outside), "secret text");  // neither read nor deleted
  const auto posts = centre.Posts();
  ASSERT_EQ(posts.size(), 1u);
  const Bytes body = Body(posts[0]);
  const std::string octets(body.begin(), body.end());
  // Neither the outside file's name or text, nor the Bcc and Cc from MMSHeaders, reaches the
  // posted octets.
  EXPECT_EQ(octets.find("secret"), std::string::npos);
  EXPECT_EQ(octets.find("+4401"), std::string::npos);
  EXPECT_EQ(octets.find("+4402"), std::string::npos);
  const auto packets = Decode(body, centre.files.path());
  ASSERT_EQ(packets.size(), 1u);
  // The forged message-type header leaves the kind unchanged.
  EXPECT_EQ(Shown(packets[0], "mmse.message_type"), "0x80");
  EXPECT_EQ(Shown(packets[0], "mmse.subject"), "Hi  Bcc: +4400");  // the line break as blanks
  // The only recipient is PhoneNumber's; the "+4400" survives only as subject text.
  EXPECT_EQ(Shown(packets[0], "mmse.to"), "+4471/TYPE=PLMN");
  EXPECT_EQ(Shown(packets[0], "mmse.to", 1), "(none)");
}

// Multipart uploads under MMSFile, MMSFile[] and MMSImageFile, a URL the peer serves, and a URL at
// port 1 that cannot be reached all go through curl and then the web frame.
TEST_F(MMSSubmissionTest, UploadsAndURLsBecomeParts) {
  Centre centre(200);
  UseCentre(centre);
  const std::string f = centre.files.path();
  WriteFileText(f + "a.jpg", std::string("\xFF\xD8\xFF\xE0jpeg-a", 10));
  WriteFileText(f + "b.gif", "GIF89a-b");
  WriteFileText(f + "c.amr", "#!AMR\nc");
  WriteFileText(f + "d.mid", "MThd-d");
  WriteFileText(f + "e.gif", "GIF89a-fetched");
  const std::string raw = CurlRequest("-F 'PhoneNumber=+4471' -F 'MMSText=caption' -F 'MMSFile=@" + f +
                                          "a.jpg' -F 'MMSFile=@" + f + "b.gif' -F 'MMSFile[]=@" + f +
                                          "c.amr' -F 'MMSImageFile=@" + f + "d.mid' -F 'MMSFile=http://127.0.0.1:" +
                                          centre.port + "/text/e.gif?x=1' -F 'MMSFile=http://127.0.0.1:1/gone.gif'",
                                      f);
  ASSERT_FALSE(raw.empty());
  const std::string answer = WebAnswer(raw);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK")) << answer;
  // The reply carries the id from the peer's m-send-conf.
  EXPECT_NE(answer.find("MMSMessageID=abc"), std::string::npos) << answer;
  const auto posts = centre.Posts();
  ASSERT_EQ(posts.size(), 1u);
  const Bytes body = Body(posts[0]);
  const std::string octets(body.begin(), body.end());
  // Every part with its content and its name; the unreachable URL left out.
  for (const char* content : {"caption", "jpeg-a", "GIF89a-b", "#!AMR\nc", "MThd-d", "GIF89a-fetched"})
    EXPECT_NE(octets.find(content), std::string::npos) << content;
  // Each reachable part's file name appears in the PDU; the fetched part is found by e.gif from
  // its URL path.
  for (const char* name : {"a.jpg", "b.gif", "c.amr", "d.mid", "e.gif"})
    EXPECT_NE(octets.find(name), std::string::npos) << name;
  // The port-1 fetch fails and leaves neither a part nor a name, yet the request still succeeds.
  EXPECT_EQ(octets.find("gone"), std::string::npos);
  const auto packets = Decode(body, f);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "mmse.message_type"), "0x80");
  EXPECT_EQ(TempEntries(), 0u);  // the request's folder and downloads are gone
}

// With MMSForwardLock=Yes the media part is wrapped and the text part is not.
TEST_F(MMSSubmissionTest, ForwardLockPackagesMediaPartsOnly) {
  Centre centre(200);
  UseCentre(centre);
  const std::string f = centre.files.path();
  WriteFileText(f + "b.gif", "GIF89a-locked");
  const std::string raw = CurlRequest("-F 'PhoneNumber=+4471' -F 'MMSText=plain caption' -F 'MMSForwardLock=Yes' "
                                      "-F 'MMSFile=@" + f + "b.gif'",
                                      f);
  const std::string answer = WebAnswer(raw);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK")) << answer;
  const auto posts = centre.Posts();
  ASSERT_EQ(posts.size(), 1u);
  const Bytes body = Body(posts[0]);
  const std::string octets(body.begin(), body.end());
  // The picture inside a DRM message under its ".dm" name; the text as it is.
  EXPECT_NE(octets.find("b.gif.dm"), std::string::npos);
  EXPECT_NE(octets.find("--drm-boundary-"), std::string::npos);
  EXPECT_NE(octets.find("Content-type: image/gif\r\nContent-Transfer-Encoding: binary\r\n\r\nGIF89a-locked\r\n"),
            std::string::npos);
  // No Content-ID header appears anywhere in the body.
  EXPECT_EQ(octets.find("Content-ID:"), std::string::npos);
  EXPECT_NE(octets.find("plain caption"), std::string::npos);
  EXPECT_EQ(TempEntries(), 0u);
}

// Two requests upload the same file name with different contents and are handled at the same time.
TEST_F(MMSSubmissionTest, SameUploadNameInParallelRequests) {
  Centre centre(200);
  UseCentre(centre);
  const std::string f = centre.files.path();
  std::string raws[2];
  for (int i = 0; i < 2; ++i) {
    // The file is rewritten before each capture, so each raw request holds its own contents;
    // recipients +4470 and +4471 tell the posts apart.
    WriteFileText(f + "same.gif", "GIF89a-request-" + std::to_string(i));
    raws[i] = CurlRequest("-F 'PhoneNumber=+447" + std::to_string(i) + "' -F 'MMSFile=@" + f + "same.gif'", f);
    ASSERT_FALSE(raws[i].empty());
  }
  std::string answers[2];
  // One request runs on a second thread and one on this thread, both through WebAnswer.
  std::thread other([&] { answers[1] = WebAnswer(raws[1]); });
  answers[0] = WebAnswer(raws[0]);
  other.join();
  const auto posts = centre.Posts();
  // Both posts reach the peer, in whichever order they arrive.
  ASSERT_EQ(posts.size(), 2u);
  for (const std::string& post : posts) {
    // Each message carries its own request's file.
    const bool first = post.find("+4470/TYPE=PLMN") != std::string::npos;
    EXPECT_NE(post.find(first ? "GIF89a-request-0" : "GIF89a-request-1"), std::string::npos);
    EXPECT_EQ(post.find(first ? "GIF89a-request-1" : "GIF89a-request-0"), std::string::npos);
  }
  EXPECT_EQ(TempEntries(), 0u);
}

// An uploaded ready message becomes the post: its recipient is replaced by PhoneNumber's, a Date
// is added, its subject is kept, and the other upload and the text are not used.
TEST_F(MMSSubmissionTest, ReadyMessageIsRepairedAndTheRestUnused) {
  Centre centre(200);
  UseCentre(centre);
  const std::string f = centre.files.path();
  // A client's m-retrieve-conf for someone else, without a Date.
  const Bytes ready = Bytes{0x8C, 0x84, 0x98} + Text("T-9") + Bytes{0x8D, 0x92, 0x97} + Text("+4400/TYPE=PLMN") +
                      Bytes{0x96} + Text("Ready") + Bytes{0x84, 0xA3, 0x01, 0x02, 0x01, 0x83} + Octets("x");
  WriteFileText(f + "ready.mms", std::string(ready.begin(), ready.end()));
  WriteFileText(f + "b.gif", "GIF89a-unused");
  const std::string raw = CurlRequest("-F 'PhoneNumber=+4471' -F 'MMSText=unused text' -F 'MMSFile=@" + f +
                                          "ready.mms' -F 'MMSFile=@" + f + "b.gif'",
                                      f);
  const std::string answer = WebAnswer(raw);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK")) << answer;
  const auto posts = centre.Posts();
  ASSERT_EQ(posts.size(), 1u);
  const Bytes body = Body(posts[0]);
  const std::string octets(body.begin(), body.end());
  // "unused" occurs in both the text and the GIF, so its absence shows that neither joined the
  // message.
  EXPECT_EQ(octets.find("unused"), std::string::npos);
  const auto packets = Decode(body, f);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "mmse.message_type"), "0x80");
  // The only recipient is the request's; the message's own "+4400" is gone.
  EXPECT_EQ(Shown(packets[0], "mmse.to"), "+4471/TYPE=PLMN");
  EXPECT_EQ(Shown(packets[0], "mmse.to", 1), "(none)");
  EXPECT_EQ(Shown(packets[0], "mmse.subject"), "Ready");
  EXPECT_NE(Shown(packets[0], "mmse.date"), "(none)");
  EXPECT_EQ(TempEntries(), 0u);
}

// Ring tones and picture messages go out as multimedia messages, with the converter at TARSK_BIN
// (or "bin") plus "/Tarskr".
TEST_F(MMSSubmissionTest, RingToneAndPictureAsMultimediaMessages) {
  const char* bin = std::getenv("TARSK_BIN");
  SetRingToneConverterForTests(std::string(bin ? bin : "bin") + "/Tarskr", 0);
  // Each case holds the submission kind, its query, and the subject, part-name fragment and
  // content fragment the post must contain.
  struct Case {
    wap_push_test::Kind kind;
    std::string query;
    std::string subject, partName, content;
  } cases[] = {
      // An RTTTL tone converted to MIDI, named after the tune.
      {SubmitRingTone, "RingToneDataText=Tune%3Ad%3D4%2Co%3D5%2Cb%3D100%3A8c6%2C8p%2C4.e", "Ringtone Delivery",
       "Tune.midi", "MThd"},
      // A tone's name is one file name: it adds no parameter to the rewritten request.
      {SubmitRingTone, "RingToneDataText=a%26LocalUser%3Dx%3Ad%3D4%2Co%3D5%2Cb%3D100%3A8c6", "Ringtone Delivery",
       ring_tones::MIDIFileName("a&LocalUser=x"), "MThd"},
      // A picture as it is, with its caption.
      {SubmitPictureMessage, "PictureMessageDataText=47494638396101000100&Text=Look%20here", "Picture Delivery",
       ".gif", "GIF89a"},
  };
  // Each case gets its own Centre; both recipients must appear as WAPP even though the query sets
  // no push parameter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    Centre centre(200);
    UseCentre(centre);
    const Answer a = Submit(c.kind, "PhoneNumber=%2B4471,%2B4472&" + c.query);
    ASSERT_TRUE(a.replied) << a.page;
    EXPECT_EQ(a.submitInfo, std::vector<std::string>{"MMSMessageID=abc"});
    const auto posts = centre.Posts();
    ASSERT_EQ(posts.size(), 1u);
    const Bytes body = Body(posts[0]);
    const std::string octets(body.begin(), body.end());
    EXPECT_NE(octets.find(c.content), std::string::npos);
    EXPECT_NE(octets.find(c.partName), std::string::npos);
    // Only the picture case carries a caption.
    if (c.kind == SubmitPictureMessage) {
      EXPECT_NE(octets.find("Look here"), std::string::npos);
    }
    const auto packets = Decode(body, centre.files.path());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Shown(packets[0], "mmse.subject"), c.subject);
    // Both recipients notified by WAP push through the centre.
    EXPECT_EQ(Shown(packets[0], "mmse.to"), "+4471/TYPE=WAPP");
    EXPECT_EQ(Shown(packets[0], "mmse.to", 1), "+4472/TYPE=WAPP");
    EXPECT_EQ(TempEntries(), 0u);
  }
  // Clears the converter so later tests do not use it.
  SetRingToneConverterForTests("", 0);
}

TEST_F(MMSSubmissionTest, TheDirectAnnouncementTakesTheStoredURLWhateverTheRequestCarries) {
  // The announcement is handed over as values: a Host header, or parameters
  // of the request, cannot add to it or change its URL.
  HttpServerRequest request;
  // The query tries its own MMSURL and MMSURLValidate and a subject of 120 letters plus "++", and
  // the Host header carries "&MMSURL=evil".
  ASSERT_TRUE(request.Parse("GET /?PhoneNumber=%2B4471&MMSText=x&MMSURL=http://evil/&MMSURLValidate=No&MMSSUBJECT=" +
                            std::string(120, 's') + "++&MMSFROM=me HTTP/1.0\r\nHost: gw&MMSURL=evil\r\n\r\n"));
  const MMSNotificationRequest announced =
      DirectAnnouncement(MMSRequest::Read(request.Form()), "h/20260101/00/0000000Aa.MMS");
  // The URL is the stored path passed in, not either MMSURL.
  EXPECT_EQ(announced.url, "h/20260101/00/0000000Aa.MMS");
  // Neither validation nor extra headers are taken from the request.
  EXPECT_FALSE(announced.validate.present);
  EXPECT_FALSE(announced.headers.present);
  // 120 letters plus two more characters are cut to 99 letters.
  EXPECT_EQ(announced.subject, std::string(99, 's'));
  // MMSFROM passes through as "me".
  EXPECT_EQ(announced.from, "me");
}

}  // namespace
