// Tests of the 2-way commands and replies: the choice of the row, URLs
// against a Python server (the query it parses, one kept-alive connection
// per host, error and content-type rules), mail spool files read by
// Python's email package, programs that report the arguments and
// descriptors they got, the wait limit, and the segmentation of replies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "../shared/http_peers/peer_process.h"
#include "gateway/routing/inbound_sms_thread.h"
#include "gateway/routing/sms_reply.h"
#include "gateway/routing/two_way_command.h"
#include "inbound_thread_fixture.h"
#include "codec/gsm_alphabet.h"
#include "shared/http/http_client.h"
#include "shared/settings/tarsk_settings.h"

namespace inbound_test {
namespace {

class TwoWay : public InboundFixture {
 protected:
  // Rows become ReceiveSMSCommand1, 2, … in the order given; tests rely on that order when rows
  // overlap.
  void Rows(std::initializer_list<std::string> rows) {
    unsigned n = 1;
    for (const std::string& row : rows) data_.Ini("TARSK", ("ReceiveSMSCommand" + std::to_string(n++)).c_str(), row.c_str());
  }
  // The return value is compared with the number of inbound files a pass finished; a message left
  // for a later try is not counted.
  size_t Pass() { return InboundSMSPass(1, connection_); }
  // The reply files in the outbound queue, ordered by their segment number.
  std::vector<std::string> Replies() {
    std::vector<std::string> out;
    for (auto& [path, text] : Files(data_.path() + "Q/", ".req")) out.push_back(text);
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      return Value(a, "UDH") < Value(b, "UDH");
    });
    return out;
  }
  // Runs python3 with a script and arguments; its standard output.
  static std::string Python(const std::string& script, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.timeoutSeconds = 30;
    RunResult r = RunProgram(argv, o);
    return r.output;
  }
  // Passing this to every pass lets a kept-alive HTTP connection carry over from one pass to the
  // next.
  TwoWayConnection connection_;
};

TEST_F(TwoWay, RowChoiceTable) {
  // "INFO cmd-info Yes" has blanks where the others have tabs. The fifth row is limited to
  // recipients 12345 and 999*, so 9991 matches it ahead of HELP. Only the BINX command names
  // @@Binary@@.
  Rows({"*\tcmd-any", "HELP\tcmd-help", "HEL*\tcmd-hel", "INFO cmd-info Yes", "*\tcmd-bound-12345\tNo\t12345,999*",
        "BIN\tcmd-bin\t\t", "BINX\tcmd-binx @@Binary@@\tNo"});
  struct Case {
    const char* text;
    const char* recipient;
    bool binary;
    const char* command;  // nullptr: no row
    bool reply;
  } cases[] = {
      {"help me", "1", false, "cmd-help", false},
      {"HELLO", "1", false, "cmd-hel", false},
      {"other words", "1", false, "cmd-any", false},
      {"INFO please", "1", false, "cmd-info", true},  // blanks read as tabs
      {"INFO please", "12345", false, "cmd-bound-12345", false},  // a recipient row beats an unrestricted one
      {"HELP", "9991", false, "cmd-bound-12345", false},
      {"BIN 0102", "1", true, nullptr, false},  // binary only for a command naming @@Binary@@
      {"BINX 0102", "1", true, "cmd-binx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + c.recipient);
    TwoWayMessage m;
    m.text = c.text;
    m.recipient = c.recipient;
    m.binary = c.binary;
    ChosenCommand chosen;
    bool found = GetProgramToExecute(m, chosen);
    ASSERT_EQ(found, c.command != nullptr);
    if (!found) continue;
    // argv[0] is the command's first word, which tells the chosen row apart.
    EXPECT_EQ(chosen.argv.at(0), c.command);
    EXPECT_EQ(chosen.reply, c.reply);
  }
}

// ReceiveSMSCharset converts the text for URLs and programs, never for mail;
// programs fall back to DefaultCodePage.
TEST_F(TwoWay, CharacterSetPerCommandKind) {
  // URL rows use @@TEXT@@, the whole text; MAIL and RUN use @@SMS@@, the text after the first
  // word.
  Rows({"URL\thttp://x/?t=@@TEXT@@", "MAIL\tmailto:a@b?subject=@@SMS@@", "RUN\tprog @@SMS@@\tNo"});
  struct Case {
    const char* charset;
    unsigned defaultCodePage;
    const char* text;
    std::string expected;  // the command, or a program's last argument
  } cases[] = {
      {"iso-8859-1", 0, "URL caf\xC3\xA9", "http://x/?t=URL%20caf%E9"},
      {"", 0, "URL caf\xC3\xA9", "http://x/?t=URL%20caf%C3%A9"},
      {"utf-8", 0, "URL caf\xC3\xA9", "http://x/?t=URL%20caf%C3%A9"},
      {"iso-8859-1", 0, "MAIL caf\xC3\xA9", "mailto:a@b?subject=caf%C3%A9"},
      {"iso-8859-1", 0, "RUN caf\xC3\xA9", "caf\xE9"},
      {"", 1252, "RUN caf\xC3\xA9", "caf\xE9"},
      {"", 0, "RUN caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.text);
    data_.Ini("TARSK", "ReceiveSMSCharset", c.charset);
    TarskStartSettingsForTests().defaultCodePage = c.defaultCodePage;
    TwoWayMessage m;
    m.text = c.text;
    ChosenCommand chosen;
    ASSERT_TRUE(GetProgramToExecute(m, chosen));
    EXPECT_EQ(chosen.kind == CommandKind::Program ? chosen.argv.back() : chosen.command, c.expected);
  }
}

class TwoWayHttp : public TwoWay {
 protected:
  void SetUp() override {
    TwoWay::SetUp();
    http_test::UseProgramFolder();
    ASSERT_TRUE(server_.started());
    // Prefixing "0" turns an empty first line into 0, which the next assertion fails on, instead
    // of letting stoi throw.
    port_ = std::stoi("0" + server_.ReadLine());
    ASSERT_GT(port_, 0);
    // This declares "foo" as a known SMPP option. Known options go along as query parameters, and
    // "other" below does not.
    data_.Ini("SMPPOptions", "foo", "0x1400,string,20");
  }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::string Get(const std::string& path) {
    std::string response, type;
    size_t header = 0, body = 0;
    // A result of 1 is success here. header is used as the offset where the body starts in
    // response.
    if (RetrieveURL(Url(path), nullptr, response, type, header, body, 0, false, nullptr, nullptr, 10) != 1) return {};
    return response.substr(header);
  }
  http_test::Peer server_{{"python3", http_test::SourcePath("tests/shared/http_peers/scripted_server.py")}};
  int port_ = 0;
};

TEST_F(TwoWayHttp, QueryHoldsExactlyTheFields) {
  // @@recip@@ is in lower case, yet "to" receives the recipient, so placeholder names are matched
  // regardless of case.
  Rows({"REC\t" + Url("/record?from=@@SENDER@@&to=@@recip@@&text=@@TEXT@@&word=@@SMSPREFIX@@&rest=@@SMS@@"
                      "&id=@@MESSAGEID@@&pid=@@PID@@&dcs=@@DCS@@&bin=@@Binary@@&unknown=@@NOPE@@")});
  Lay("Q1.in", "Sender=+44 7700\r\nPhoneNumber=5555\r\nData=REC a&b=c \"q\" 100% @@SENDER@@\r\npid=3F\r\n"
               "SMPPOptions=SMPPOption_foo=bar baz; SMPPOption_other=x\r\n");
  EXPECT_EQ(Pass(), 1u);
  // The recorder reports parsed fields sorted by key. Unknown @@NOPE@@ stays literal, @@SENDER@@
  // inside the text is not substituted again, and reserved characters survive URL encoding. The id
  // is the inbound file name, and dcs and bin default to 00 and 0.
  EXPECT_EQ(Get("/recorded"),
            "[{\"SMPPOption_foo\": [\"bar baz\"], \"bin\": [\"0\"], \"dcs\": [\"00\"], \"from\": [\"+44 7700\"], "
            "\"id\": [\"Q1.in\"], \"pid\": [\"3F\"], "
            "\"rest\": [\"a&b=c \\\"q\\\" 100% @@SENDER@@\"], "
            "\"text\": [\"REC a&b=c \\\"q\\\" 100% @@SENDER@@\"], \"to\": [\"5555\"], \"unknown\": [\"@@NOPE@@\"], "
            "\"word\": [\"REC\"]}]");
  EXPECT_TRUE(Replies().empty());  // no reply asked for
}

TEST_F(TwoWayHttp, OneConnectionPerHostWhileKeptAlive) {
  Rows({"REC\t" + Url("/record?n=@@TEXT@@"), "LOC\t" + Url("/record?n=@@TEXT@@", "localhost")});
  for (int i = 0; i < 3; ++i) Lay("K" + std::to_string(i) + ".in", "Sender=1\r\nPhoneNumber=2\r\nData=REC " + std::to_string(i) + "\r\n");
  EXPECT_EQ(Pass(), 3u);
  EXPECT_EQ(Get("/count"), "2");  // the commands' one connection and this request's
  Lay("L1.in", "Sender=1\r\nPhoneNumber=2\r\nData=LOC x\r\n");
  EXPECT_EQ(Pass(), 1u);
  // 2 from before, plus a new connection for localhost, plus this request's gives 4.
  EXPECT_EQ(Get("/count"), "4");  // a new host: a new connection
  TarskStartSettingsForTests().twoWayKeepAlive = false;
  for (int i = 0; i < 2; ++i) Lay("N" + std::to_string(i) + ".in", "Sender=1\r\nPhoneNumber=2\r\nData=REC n\r\n");
  EXPECT_EQ(Pass(), 2u);
  // With keep-alive off, each of the two messages opens its own connection, plus one for this
  // request: 4+2+1 = 7.
  EXPECT_EQ(Get("/count"), "7");
}

TEST_F(TwoWayHttp, AnswersDecideTheFileAndTheReply) {
  Rows({"MISS\t" + Url("/missing") + "\tYes", "HTML\t" + Url("/html") + "\tYes", "PLAIN\t" + Url("/record") + "\tYes",
        "DOWN\thttp://127.0.0.1:" + std::to_string(test_support::FreePort()) + "/x\tYes"});
  Lay("B1.in", "Sender=111\r\nPhoneNumber=222\r\nData=MISS\r\n");
  Lay("B2.in", "Sender=111\r\nPhoneNumber=222\r\nData=HTML\r\n");
  // A sender holding a line break must not add a line to the reply.
  Lay("B3.in", "Sender=111\\r\\nSMSCRoute=evil\r\nPhoneNumber=222\r\nData=PLAIN\r\nModemName=SMPP - A\r\n"
               "SMPPOptions=SMPPOption_foo=1; SMPPOption_bar=2; SMPPOption_baz=3\r\n");
  // The reply goes back over the receiving link's route, with the options named for copying.
  data_.Ini("SMPP - A", "RouteName", "R1");
  data_.Ini("TARSK", "2WayReplySameServer", "Yes");
  // The reply carries just the listed options, in list order and without blanks; bar is dropped.
  data_.Ini("TARSK", "2WayReplyCopySMPPOptions", "baz, foo");
  Lay("B4.in", "Sender=111\r\nPhoneNumber=222\r\nData=DOWN\r\n");
  EXPECT_EQ(Pass(), 3u);
  // A URL that answers with an error marks the inbound file .BAD and sends no reply, as only two
  // replies exist.
  EXPECT_TRUE(fs::exists(Root() + "B1.BAD"));
  // The unreachable host leaves the file in place, so Pass reports 3 of the 4 files.
  EXPECT_TRUE(fs::exists(Root() + "B4.in"));  // not reached: tried again later
  std::vector<std::string> replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  std::map<std::string, std::string> byData;
  for (const std::string& r : replies) byData[Value(r, "Data")] = r;
  ASSERT_TRUE(byData.count("Command not completed.  Request returned invalid content type:  text/html"));
  const std::string& html = byData["Command not completed.  Request returned invalid content type:  text/html"];
  // The reply goes back to the sender, with the original recipient as its sender.
  EXPECT_EQ(Value(html, "PhoneNumber"), "111");
  EXPECT_EQ(Value(html, "Sender"), "222");
  EXPECT_EQ(Value(html, "SubmitUser"), "localsystem-2way");
  EXPECT_EQ(Value(html, "SubmittedBy"), "Auto-response to 111");
  ASSERT_TRUE(byData.count("recorded"));
  const std::string& plain = byData["recorded"];
  // The sender's escaped line break stays as literal text inside one field. The only SMSCRoute
  // line is the real one with R1.
  EXPECT_EQ(Value(plain, "PhoneNumber"), "111\\r\\nSMSCRoute=evil");
  EXPECT_EQ(CountOf(plain, "\r\nSMSCRoute="), 1u);
  EXPECT_EQ(Value(plain, "SMSCRoute"), "R1");
  EXPECT_EQ(Value(plain, "SMPPOptions"), "SMPPOption_baz=3;SMPPOption_foo=1");
  // The known option went along as a query parameter.
  EXPECT_EQ(Get("/recorded"), "[{\"SMPPOption_foo\": [\"1\"]}]");
  EXPECT_EQ(Value(html, "SMSCRoute"), "");  // its message came over no link
}

TEST_F(TwoWay, MailSpoolFileParsesWithTheExpectedHeaders) {
  // From addresses are the sender's number at this domain; the "@x" in 4477@x is replaced.
  data_.PavoIni("PAVO", "SMSDomainName", "sms.example");
  Rows({"ALERT\tmailto:ops@example.com,dev@example.com?cc=boss@example.com,vp@example.com&bcc=audit@example.com"
        "&subject=@@SMS@@",
        "*\tmailto:@@SMSPREFIX@@"});
  // The Data holds an escaped CRLF and a Bcc line. It becomes a real line break in the body and
  // blanks in the subject, so no Bcc header is added.
  Lay("M1.in", "Sender=4477@x\r\nPhoneNumber=2\r\nData=ALERT disk full\\r\\nBcc: evil@example.com\r\n");
  Lay("M2.in", "Sender=4478\r\nPhoneNumber=2\r\nData=friend@example.org Hello there\r\n");
  // "nobody" has no "@", so no mail is written for it; it is answered instead.
  Lay("M3.in", "Sender=4479\r\nPhoneNumber=2\r\nData=nobody Hello\r\n");
  EXPECT_EQ(Pass(), 3u);
  auto mails = Files(data_.path() + "PAVOOUT/", ".RFC");
  ASSERT_EQ(mails.size(), 2u);
  const char* script =
      "import email, json, sys\n"
      "from email import policy\n"
      "out = []\n"
      "for p in sys.argv[1:]:\n"
      "    m = email.message_from_bytes(open(p, 'rb').read(), policy=policy.compat32)\n"
      "    out.append({'from': m['From'], 'to': m.get_all('To'), 'cc': m.get_all('Cc'), 'bcc': m.get_all('Bcc'),\n"
      "                'subject': m['Subject'], 'charset': m.get_content_charset(), 'body': m.get_payload(),\n"
      "                'headers': len(m.keys())})\n"
      "out.sort(key=lambda x: x['from'])\n"
      "print(json.dumps(out, sort_keys=True))\n";
  // Each mail is parsed by Python's email package, and the results are sorted by From, so the
  // order of the files does not matter.
  std::string parsed = Python(script, {mails[0].first, mails[1].first});
  // Long To and Cc lists are folded with CRLF and a blank. M1 has six headers; M2 has four, with
  // no Cc and no Bcc.
  EXPECT_EQ(parsed,
            "[{\"bcc\": [\"audit@example.com\"], \"body\": \"ALERT disk full\\r\\nBcc: evil@example.com\\r\\n\", "
            "\"cc\": [\"boss@example.com,\\r\\n vp@example.com\"], \"charset\": \"utf-8\", "
            "\"from\": \"4477@sms.example\", \"headers\": 6, \"subject\": \"disk full  Bcc: evil@example.com\", "
            "\"to\": [\"ops@example.com,\\r\\n dev@example.com\"]}, "
            "{\"bcc\": null, \"body\": \"Hello there\\r\\n\", \"cc\": null, \"charset\": \"utf-8\", "
            "\"from\": \"4478@sms.example\", \"headers\": 4, \"subject\": \"SMS\", "
            "\"to\": [\"friend@example.org\"]}]\n");
  // An address without "@" is answered with the reason.
  std::vector<std::string> replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Value(replies[0], "Data"),
            "Invalid e-mail recipient: nobody.  Please specify a valid e-mail address to start the text of your "
            "message.");
}

TEST_F(TwoWay, ProgramGetsTextInOneArgumentAndOnlyItsStandardDescriptors) {
  std::string script = data_.path() + "report.py";
  std::string out = data_.path() + "report.json";
  WriteFileText(script,
                "import json, os, sys\n"
                "fds = []\n"
                "for fd in range(0, 256):\n"
                "    try:\n"
                "        os.fstat(fd)\n"
                "        fds.append(fd)\n"
                "    except OSError:\n"
                "        pass\n"
                "json.dump({'argv': sys.argv[1:], 'fds': fds}, open(sys.argv[1], 'w'), sort_keys=True)\n"
                "print('  done')\n");
  // @@SMS@@ is unquoted and the sender part is quoted, yet each becomes a single argument, so the
  // text is never split or read by a shell.
  Rows({"RUN\tpython3 " + script + " " + out + " @@SMS@@ \"@@SENDER@@ x\"\tYes"});
  // A descriptor some library left inheritable.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  Lay("P1.in", "Sender=7 7\r\nPhoneNumber=2\r\nData=RUN a b \"c d\" 'e' ; rm -rf x\\r\\ntab\r\n");
  EXPECT_EQ(Pass(), 1u);
  ::close(leaked);
  EXPECT_EQ(ReadFileText(out),
            "{\"argv\": [\"" + out + "\", \"a b \\\"c d\\\" 'e' ; rm -rf x  tab\", \"7 7 x\"], \"fds\": [0, 1, 2]}");
  std::vector<std::string> replies = Replies();
  ASSERT_EQ(replies.size(), 1u);
  // The leading blanks of the output are dropped, and its newline is written into the reply as a
  // backslash-n escape.
  EXPECT_EQ(Value(replies[0], "Data"), "done\\n");
}

TEST_F(TwoWay, ProgramPastItsWaitIsStoppedAndItsOutputUsed) {
  // Two seconds, against the 60-second sleep below, forces the stop; the limit is set back to 300
  // after the pass.
  SetTwoWayProgramTimeoutForTests(2);
  Rows({"SLOW\tsh -c \"echo partial; exec sleep 60\"\tYes",
        "GONE\t/nonexistent/program\tNo"});
  Lay("T1.in", "Sender=1\r\nPhoneNumber=2\r\nData=SLOW\r\n");
  Lay("T2.in", "Sender=3\r\nPhoneNumber=4\r\nData=GONE\r\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Pass(), 2u);
  // Well under the 60-second sleep, which shows the program was stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  SetTwoWayProgramTimeoutForTests(300);
  std::map<std::string, std::string> byRecipient;
  for (const std::string& r : Replies()) byRecipient[Value(r, "PhoneNumber")] = Value(r, "Data");
  EXPECT_EQ(byRecipient["1"], "partial\\n");
  EXPECT_EQ(byRecipient["3"], "Command not completed.  System error executing associated command.");
}

// ---- Replies ----------------------------------------------------------------------------------

TEST_F(TwoWay, ReplySegmentationTable) {
  std::string cyrillic;
  // 71 characters of two UTF-8 bytes each, one more than the 70 UCS-2 characters a single message
  // holds.
  for (int i = 0; i < 71; ++i) cyrillic += "\xD0\x96";
  struct Case {
    const char* name;
    std::string text;
    bool alt;
    std::vector<std::string> texts;  // each file's text, decoded
    const char* dcs;
  } cases[] = {
      {"ucs2 71", cyrillic, false, {cyrillic.substr(0, 134), cyrillic.substr(134)}, "08"},
      {"gsm 161", std::string(161, 'a'), false, {std::string(153, 'a'), std::string(8, 'a')}, "00"},
      {"alt 161", std::string(161, 'b'), true, {"\r" + std::string(152, 'b'), "\r" + std::string(9, 'b')}, "00"},
      {"greek", "\xCE\x91\xCE\x92 ok", false, {"AB ok"}, "00"},
      {"ucs2 70", cyrillic.substr(0, 140), false, {cyrillic.substr(0, 140)}, "08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the queue makes Replies see only this case's files.
    fs::remove_all(data_.path() + "Q");
    TarskStartSettingsForTests().altLongText = c.alt;
    // 0 is the success result checked here.
    ASSERT_EQ(BuildSMSReply("4477", "short", c.text, "", ""), 0);
    std::vector<std::string> files = Replies();
    ASSERT_EQ(files.size(), c.texts.size());
    for (size_t n = 0; n < files.size(); ++n) {
      const std::string& f = files[n];
      EXPECT_EQ(Value(f, "dcs"), c.dcs);
      EXPECT_EQ(Value(f, "PhoneNumber"), "4477");
      std::string udh = Value(f, "UDH");
      std::string data = Value(f, "Data");
      if (files.size() > 1) {
        // Twelve hex digits are the six header bytes 05 00 03, then reference, total and sequence.
        // Positions 6–7 hold the reference, and positions 8 onward the total and the sequence.
        ASSERT_EQ(udh.size(), 12u);
        EXPECT_EQ(udh.substr(0, 6), "050003");
        EXPECT_EQ(udh.substr(8), (files.size() == 2 ? "02" : "01") + std::string(n == 0 ? "01" : "02"));
        EXPECT_EQ(Value(f, "Binary"), "1");
      }
      std::string decoded = std::string(c.dcs) == "08" ? UCS2HexToUTF8(data)
                            : Value(f, "Binary") == "1" ? GSMToUTF8(UnpackGSM7Hex(data, 6))
                                                        : data;
      EXPECT_EQ(decoded, c.texts[n]);
    }
    if (files.size() > 1) {
      // Both segments of one message must carry the same reference.
      EXPECT_EQ(Value(files[0], "UDH").substr(6, 2), Value(files[1], "UDH").substr(6, 2));
    }
  }
  // The setting lives in shared test settings, so it is reset for the tests that follow.
  TarskStartSettingsForTests().altLongText = false;
}

}  // namespace
}  // namespace inbound_test
