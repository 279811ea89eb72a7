// Tests of the HTTP SMSC and SDK links: the settings record and its change
// check, the requests built from the templates (their queries decoded by
// Python's urllib), and the built gateway Tarsks delivering queue files to a
// scripted HTTP server (statuses, answer texts, message ids, keep-alive, a
// kept connection the server drops, long messages) and to SDK endpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "gateway/links/http_link.h"
#include "gateway/links/http_settings.h"
#include "outside/dorvane/dorvane.h"
#include "codec/gsm_alphabet.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/python_peer_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/loopback.h"
#include "shared/frame/trace_log.h"
#include "tests/test_support/peers.h"

using namespace linktest;

namespace {

// Renders the low byte of v as two uppercase hex digits. The mask keeps wrapped values to two
// digits, so 300 (0x12C) gives "2C"; the buffer of four holds the two digits and the terminator.
// The 300-octet payloads below are built with it, as are the CDMA part headers they are checked
// against.
std::string Format2(unsigned v) {
  char buf[4];
  snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// ---- The connection test ----------------------------------------------------------------

// The branch start's connection test: from BindIP where it can be bound (the
// server sees that address), else from any address after a trace; a proxy or
// server that does not answer fails with the link's own text.
TEST(HttpLinkConnectionTest, BindsWhereItCanAndNamesWhatItCouldNotReach) {
  // The debug trace is written into this test's data folder, so each case can read back what the
  // connection test logged.
  QueueDataFolder data;
  SetDebugLogName("SMSDEBUG", data.path());
  // Tracing must be on or the bind failure line is never written; the flag is cleared again at the
  // end so later tests do not trace.
  g_Trace.debug = true;
  int port = 0;
  // Every case that connects reaches this single loopback listener; ListenLoopback fills in the
  // port it bound.
  UniqueFd listener(test_support::ListenLoopback(port));
  // A port from FreePort that nothing in this test listens on, used to make the server or the
  // proxy unreachable.
  const int closed = FreePort();
  // The bind-failure trace line names the link, so the name carries the listener's real port.
  const std::string link = "HTTP - 127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* bindIp;
    std::string proxy;
    int serverPort;
    const char* seenFrom;  // null: no connection
    std::string failure;
    // Whether this case's slice of the trace must hold the line about failing to bind 192.0.2.1.
    bool bindTraced;
  } cases[] = {
      {"127.0.0.2", "", port, "127.0.0.2", "", false},
      {"192.0.2.1", "", port, "127.0.0.1", "", true},  // no local address of ours
      {"192.0.2.1", "127.0.0.1:" + std::to_string(port), closed, "127.0.0.1", "", true},
      {"", "127.0.0.1:" + std::to_string(closed), port, nullptr,
       "HTTP Failure -- Unable to connect to HTTP proxy server at 127.0.0.1:" + std::to_string(closed), false},
      {"127.0.0.2", "", closed, nullptr,
       "HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:" + std::to_string(closed), false},
  };
  // Offset into SMSDEBUG.LOG of what earlier cases wrote, so each case sees only its own trace.
  size_t traced = 0;  // of the trace file, by the cases before
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case's bind address, proxy and port.
    SCOPED_TRACE(std::string(c.bindIp) + " " + c.proxy + " " + std::to_string(c.serverPort));
    HttpSendStep step(false);
    step.set.bindAddress = c.bindIp;
    step.set.proxy = c.proxy;
    LinkThread t;
    t.linkName = link;
    std::string seen;
    // The accept thread waits up to 10 seconds when the case expects a connection and not at all
    // otherwise, so failing cases do not stall; it records the peer address the link connected
    // from.
    std::thread server([&] {
      UniqueFd accepted(test_support::AcceptWithin(listener.get(), c.seenFrom ? 10 : 0));
      sockaddr_in from{};
      socklen_t length = sizeof from;
      if (accepted && ::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&from), &length) == 0)
        seen = ::inet_ntoa(from.sin_addr);
    });
    std::string failure;
    const bool connected = step.TestConnection(t, {"127.0.0.1", c.serverPort}, failure);
    // Joined before the checks, because `seen` is written by the server thread.
    server.join();
    EXPECT_EQ(connected, c.seenFrom != nullptr);
    EXPECT_EQ(seen, c.seenFrom ? c.seenFrom : "");
    EXPECT_EQ(failure, c.failure);
    // Only the bytes past `traced` belong to this case; advancing `traced` by their length keeps
    // the next case from matching this case's lines.
    const std::string trace = ReadFileText(data.path() + "SMSDEBUG.LOG").substr(traced);
    traced += trace.size();
    const std::string bindLine = "Unable to bind to 192.0.2.1 for " + link;
    EXPECT_EQ(trace.find(bindLine) != std::string::npos, c.bindTraced) << trace;
    EXPECT_EQ(trace.find("RetrieveURL"), std::string::npos) << "the link's steps are its own to trace";
  }
  // Closing the log and clearing the flag leave no debug tracing switched on for the tests that
  // follow.
  CloseDebugLog();
  g_Trace.debug = false;
}

// ---- Settings ---------------------------------------------------------------------------

class HttpSetTest : public ::testing::Test {
 protected:
  // Each test gets a fresh data folder; Ini writes into this link's section through it.
  void SetUp() override { data_ = std::make_unique<QueueDataFolder>(); }
  void Ini(const char* key, const char* value) { SMSIniWriteProfileString(kSection, key, value); }
  // The section is named by the link itself, "HTTP - host:port".
  static constexpr const char* kSection = "HTTP - 127.0.0.1:8080";
  std::unique_ptr<QueueDataFolder> data_;
};

TEST_F(HttpSetTest, DefaultsAndCdmaLimit) {
  HttpSet s;
  // The link number 1 matters only to the change check, which compares it with the Modem1 key.
  LoadHttpSet(1, kSection, s);
  EXPECT_EQ(s.templateText, "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Text=@@Text@@");
  EXPECT_EQ(s.templateBinary,
            "/?PhoneNumber=@@PhoneNumber@@&Sender=@@Sender@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@");
  EXPECT_EQ(s.messageIdPrefix, "MessageID=");
  EXPECT_TRUE(s.senderOverride);
  EXPECT_FALSE(s.keepAlive);
  // A limit that leaves no room for the part header reads as the default.
  for (auto [text, limit] : std::vector<std::pair<const char*, uint32_t>>{
           {"", 112}, {"0", 112}, {"3", 112}, {"7", 112}, {"8", 8}, {"140", 140}}) {
    // The same HttpSet is reloaded for each value; 0 to 7 fall back to 112 while 8 is kept, so 8
    // is the smallest limit accepted.
    Ini("CDMASizeLimit", text);
    LoadHttpSet(1, kSection, s);
    EXPECT_EQ(s.cdmaSizeLimit, limit) << text;
  }
  // Only the first of the comma-separated sender addresses becomes firstSender.
  Ini("SenderAddress", "Shop,Bank");
  LoadHttpSet(1, kSection, s);
  EXPECT_EQ(s.firstSender, "Shop");
}

TEST_F(HttpSetTest, ChangeCheckReconnectsOnlyForConnectionSettings) {
  // Modem1 names this section, so link 1 is this link for CheckReloadHttpSet.
  SMSIniWriteProfileString("TARSK", "Modem1", kSection);
  HttpSet s;
  LoadHttpSet(1, kSection, s);
  // Nothing changed since the load, so no reconnect is asked for.
  EXPECT_EQ(CheckReloadHttpSet(1, kSection, s), 0);
  struct Case {
    const char* key;
    const char* value;
    int reconnect;
  } cases[] = {{"TemplateText", "/x?t=@@Text@@", 0}, {"RemovePlus", "Yes", 0},   {"SenderAddress", "A,B", 0},
               {"CDMASizeLimit", "50", 0},           {"TrackHTTPReceipts", "1", 0}, {"UserName", "u", 1},
               {"Password", "p", 1},                 {"Password", "P", 1},       {"HTTPProxy", "proxy:3128", 1},
               {"HTTPProxy", "PROXY:3128", 0},       {"BindIP", "127.0.0.1", 1}, {"HTTPUseAuth", "Yes", 1},
               {"UseKeepAlive", "Yes", 1}};
  // Each value is written and checked in turn; the set is reloaded only after a change that asks
  // to reconnect. Password "p" then "P" both reconnect, so the password compares by case, while
  // "proxy" to "PROXY" does not. The template, sender and size changes made before UserName are in
  // the set by the time the final checks run.
  for (const Case& c : cases) {
    Ini(c.key, c.value);
    EXPECT_EQ(CheckReloadHttpSet(1, kSection, s), c.reconnect) << c.key << "=" << c.value;
    if (c.reconnect) LoadHttpSet(1, kSection, s);
  }
  EXPECT_EQ(s.templateText, "/x?t=@@Text@@");
  EXPECT_TRUE(s.removePlus);
  EXPECT_EQ(s.firstSender, "A");
  EXPECT_EQ(s.cdmaSizeLimit, 50u);
  // Once Modem1 names another link, link 1's settings no longer belong to it and a reconnect is
  // reported.
  SMSIniWriteProfileString("TARSK", "Modem1", "HTTP - elsewhere:1");
  EXPECT_EQ(CheckReloadHttpSet(1, kSection, s), 1);
  EXPECT_EQ(CheckReloadHttpSet(0, kSection, s), 0);  // the virtual SDK link has no Modem<n>
}

TEST_F(HttpSetTest, AnswerTextsAreLookedForInTheBodyOnly) {
  // The header line says REJECTED while the body says Accepted; the checks below show that only
  // the body counts.
  const std::string answer = "HTTP/1.1 200 OK\r\nX-Status: REJECTED\r\nContent-Length: 8\r\n\r\nAccepted";
  EXPECT_EQ(MatchParseFailure(kSection, answer), 0);
  EXPECT_EQ(MatchParseSuccess(kSection, answer), 1);  // no success text: every answer
  Ini("ParseFailure", "rejected");
  EXPECT_EQ(MatchParseFailure(kSection, answer), 0);  // only in a header
  // The failure text matches "Rejected" in the body regardless of case.
  EXPECT_EQ(MatchParseFailure(kSection, "HTTP/1.1 200 OK\r\n\r\nStatus: Rejected"), 1);
  // Without the blank line the answer has no body, so even a header-free "rejected" is not
  // matched.
  EXPECT_EQ(MatchParseFailure(kSection, "HTTP/1.1 200 OK\r\nrejected"), 0);  // no body
  // The walk stops at the first empty key.
  Ini("ParseFailure", "");
  // ParseFailure1 is not reached while ParseFailure is empty, because the empty key ends the walk.
  Ini("ParseFailure1", "rejected");
  EXPECT_EQ(MatchParseFailure(kSection, "HTTP/1.1 200 OK\r\n\r\nrejected"), 0);
  Ini("ParseFailure", "nothing");
  Ini("ParseFailure2", "denied");
  // With ParseFailure set again the walk goes on through ParseFailure1 (no match) to
  // ParseFailure2, whose "denied" matches "DENIED".
  EXPECT_EQ(MatchParseFailure(kSection, "HTTP/1.1 200 OK\r\n\r\nDENIED"), 1);
  Ini("ParseSuccess", "queued");
  Ini("ParseSuccess1", "accepted");
  // ParseSuccess "queued" does not match but ParseSuccess1 "accepted" matches the body "Accepted",
  // so the answer counts as success.
  EXPECT_EQ(MatchParseSuccess(kSection, answer), 1);
  // "accepted" appears only in a header and the body "fine" holds none of the success texts, so
  // the answer is not a success.
  EXPECT_EQ(MatchParseSuccess(kSection, "HTTP/1.1 200 OK\r\nX: accepted\r\n\r\nfine"), 0);
}

TEST(HttpLinkTexts, EndpointAndMessageId) {
  struct Endpoint {
    const char* link;
    HttpEndpoint expected;
  } endpoints[] = {{"HTTP - example#2:8080", {"example", 8080}},
                   {"HTTP - example", {"example", 0}},
                   {"HTTP - 127.0.0.1:80", {"127.0.0.1", 80}},
                   {"HTTP - a#b:81", {"a#b", 81}}};
  // A numeric "#n" before the port is dropped from the host, as the tests give several links to
  // one server that way; "a#b" keeps its "#". A name without a port yields port 0.
  for (const Endpoint& e : endpoints) EXPECT_EQ(HttpLinkEndpoint(e.link), e.expected) << e.link;
  struct Id {
    const char* answer;
    const char* prefix;
    const char* id;
  } ids[] = {{"HTTP/1.1 200 OK\r\n\r\nMessageID=ab12.;", "MessageID=", "ab12"},
             {"HTTP/1.1 200 OK\r\n\r\nmessageid=  x9<br>", "MessageID=", "x9"},
             {"HTTP/1.1 200 OK\r\n\r\nID: 77,\r\n", "ID:", "77"},
             {"HTTP/1.1 200 OK\r\n\r\nAccepted", "MessageID=", ""},
             {"HTTP/1.1 200 OK\r\n\r\nMessageID=abc", "", ""}};
  // The prefix is found regardless of case and spaces after it are skipped; the id ends at '.',
  // '<' or ','. No prefix in the body, or an empty prefix, gives an empty id.
  for (const Id& c : ids) EXPECT_EQ(ParseResponseMessageId(c.answer, c.prefix), c.id) << c.answer;
}

// ---- Templates --------------------------------------------------------------------------

// The queries of request targets as Python's urllib decodes them (one run for all).
std::vector<std::map<std::string, std::string>> DecodedQueries(const std::vector<std::string>& targets) {
  // For each hex argument the script rebuilds the target as latin-1, so every byte maps to one
  // character and back, and prints each query key with its value re-encoded as hex; a "-" line
  // closes each target.
  const char* script =
      "import sys, urllib.parse\n"
      "for a in sys.argv[1:]:\n"
      "    t = bytes.fromhex(a).decode(\"latin-1\")\n"
      "    for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(t).query, keep_blank_values=True, "
      "encoding=\"latin-1\"):\n"
      "        print(k + \"=\" + v.encode(\"latin-1\").hex())\n"
      "    print(\"-\")\n";
  std::vector<std::string> args;
  // Targets travel as hex so that NUL, CR and non-ASCII bytes survive the command line unchanged.
  for (const std::string& t : targets) args.push_back(ToHex(t));
  // The list starts with one map and each "-" opens another, so the last map is always the empty
  // one opened after the final "-"; two targets give three maps and pop_back leaves two. With no
  // targets the script prints nothing and the result is empty.
  std::vector<std::map<std::string, std::string>> out(1);
  for (const std::string& line : RunPython(script, args)) {
    if (line == "-") {
      out.emplace_back();
      continue;
    }
    const size_t eq = line.find('=');
    std::string value;
    // Reads the hex after '=' two digits at a time back into bytes; the bound i + 1 < size skips a
    // lone trailing digit.
    for (size_t i = eq + 1; i + 1 < line.size(); i += 2) value += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    out.back()[line.substr(0, eq)] = value;
  }
  out.pop_back();
  return out;
}

std::map<std::string, std::string> DecodedQuery(const std::string& target) {
  auto all = DecodedQueries({target});
  // Falls back to an empty map when the script produced no query.
  return all.empty() ? std::map<std::string, std::string>{} : all[0];
}

class HttpTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::make_unique<QueueDataFolder>();
    r_ = SMSMessageRecord{};
    // FillHttpTemplate reads DCS, PID, Flags and UDH through m_.record, so the tests set them on
    // r_.
    m_.record = &r_;
    m_.recipient = "+447700900001";
    m_.sender = "+44111";
    m_.messageId = "QT000001";
  }
  // Fills part `part` of the message's template and returns its query as urllib decodes it.
  std::map<std::string, std::string> Fill(unsigned part = 0, bool* usedId = nullptr) {
    return DecodedQuery(FillHttpTemplate(set_, kSection, m_, part, usedId));
  }
  static constexpr const char* kSection = "HTTP - 127.0.0.1:8080";
  std::unique_ptr<QueueDataFolder> data_;
  HttpSet set_;
  SMSMessageRecord r_;
  HttpOutgoing m_;
};

TEST_F(HttpTemplateTest, TextFieldsAreEscapedAndFilledOnce) {
  // @@TEXT@@ is filled although the set value is spelled Text, so field names match regardless of
  // case.
  set_.templateText = "/s?to=@@PhoneNumber@@&from=@@Sender@@&text=@@TEXT@@&id=@@MessageID@@&rr=@@ReceiptRequested@@"
                      "&pid=@@PIDdecimal@@&dcs=@@DCS@@&u=@@UserName@@";
  set_.userName = "me&you";
  // A text that holds other fields' names gets none of their values.
  m_.data = "caf\xC3\xA9 \xE2\x82\xAC\r\n&=% @@Password@@ @@SubmitPassword@@";
  // DCS comes out as two hex digits ("1A") and PID in decimal ("65").
  r_.DCS = 0x1A;
  r_.PID = 65;
  r_.Flags = kMsgNonDelReceiptRequested;
  set_.password = "secret";
  // usedId reports that the template used @@MessageID@@.
  bool usedId = false;
  auto q = Fill(0, &usedId);
  EXPECT_TRUE(usedId);
  EXPECT_EQ(q["to"], "+447700900001");
  EXPECT_EQ(q["from"], "+44111");
  EXPECT_EQ(q["text"], m_.data);
  EXPECT_EQ(q["id"], "QT000001");
  EXPECT_EQ(q["rr"], "Yes");
  EXPECT_EQ(q["pid"], "65");
  EXPECT_EQ(q["dcs"], "1A");
  EXPECT_EQ(q["u"], "me&you");
  // RemovePlus drops the leading '+' from both the recipient and the sender.
  set_.removePlus = true;
  q = Fill(0, &usedId);
  EXPECT_EQ(q["to"], "447700900001");
  EXPECT_EQ(q["from"], "44111");
}

TEST_F(HttpTemplateTest, CharsetAndExtraFields) {
  // With the iso-8859-1 charset the UTF-8 "é" goes out as the single byte E9.
  SMSIniWriteProfileString(kSection, "Charset", "iso-8859-1");
  // Campaign is read from the queued file's [SMS] section; Missing is set only under
  // [ErrorDetail], and its field comes out empty.
  TarskStartSettingsForTests().extraHttpArgList = {"Campaign", "Missing"};
  std::string queued = data_->path() + "q.req";
  WriteFileText(queued, "[SMS]\r\nPhoneNumber=1\r\nCampaign=spring sale\r\n[ErrorDetail]\r\nMissing=no\r\n");
  m_.queueFilePath = queued;
  m_.data = "caf\xC3\xA9";
  set_.templateText = "/s?text=@@Text@@&c=@@Campaign@@&m=@@missing@@";
  auto q = Fill();
  EXPECT_EQ(q["text"], "caf\xE9");
  EXPECT_EQ(q["c"], "spring sale");
  EXPECT_EQ(q["m"], "");
}

TEST_F(HttpTemplateTest, BinaryFields) {
  set_.templateBinary = "/b?udh=@@UDHBin@@&data=@@DataBin@@&hex=@@UDH@@&len=@@UDHLen@@&lend=@@UDHLendecimal@@"
                        "&port=@@UDHDestPort@@&portd=@@UDHDestPortDecimal@@";
  // Fourteen hex digits, so seven octets: UDHLen gives "07" and UDHLendecimal "7".
  strcpy(r_.UDH, "0605040B8423F0");
  m_.binary = true;
  m_.data = "00FF41";
  m_.ports.destination = 0x0B84;
  std::string target = FillHttpTemplate(set_, kSection, m_, 0, nullptr);
  // Checked on the raw target: UDHBin sends the header's raw octets, each percent-escaped.
  EXPECT_NE(target.find("udh=%06%05%04%0B%84%23%F0&"), std::string::npos) << target;
  auto q = DecodedQuery(target);
  // Built with an explicit length so the NUL octet is part of the expected value.
  EXPECT_EQ(q["data"], std::string("\x00\xFF\x41", 3));
  EXPECT_EQ(q["hex"], "0605040B8423F0");
  EXPECT_EQ(q["len"], "07");
  EXPECT_EQ(q["lend"], "7");
  EXPECT_EQ(q["port"], "0B84");
  // The destination port 0x0B84 in decimal.
  EXPECT_EQ(q["portd"], "2948");
}

TEST_F(HttpTemplateTest, CdmaWapParts) {
  set_.templateWap = "/w?pdu=@@CDMAWAPPDU@@&more=@@CDMAWAPMMTS@@";
  strcpy(r_.UDH, "060504B84023F0");
  m_.binary = true;
  m_.wap = true;
  m_.ports.destination = 0xB840;
  m_.ports.originator = 0x23F0;
  std::string octets;
  // 300 octets whose values count up and wrap past FF, so any lost or repeated octet shows in the
  // joined comparison.
  for (int i = 0; i < 300; ++i) octets += Format2(i);
  m_.data = octets;
  struct Case {
    uint32_t limit;
    unsigned parts;
  } cases[] = {{112, 3}, {8, 61}, {140, 3}};
  for (const Case& c : cases) {
    set_.cdmaSizeLimit = c.limit;
    m_.parts = HttpPartCount(set_, m_);
    ASSERT_EQ(m_.parts, c.parts) << c.limit;
    std::string joined;
    std::vector<std::string> targets;
    for (unsigned p = 0; p < m_.parts; ++p) targets.push_back(FillHttpTemplate(set_, kSection, m_, p, nullptr));
    auto queries = DecodedQueries(targets);
    ASSERT_EQ(queries.size(), m_.parts);
    for (unsigned p = 0; p < m_.parts; ++p) {
      auto& q = queries[p];
      const std::string& pdu = q["pdu"];
      // Each part starts 00, the part count and the part's index, each as two hex digits.
      std::string head = "00" + Format2(c.parts) + Format2(p);
      ASSERT_EQ(pdu.substr(0, 6), head);
      if (p == 0) {
        // Only the first part carries the ports, originator 23F0 before destination B840; its data
        // starts after them.
        EXPECT_EQ(pdu.substr(6, 8), "23F0B840");
        joined += pdu.substr(14);
      } else {
        joined += pdu.substr(6);
      }
      // CDMAWAPMMTS is "1" on every part but the last.
      EXPECT_EQ(q["more"], p + 1 < m_.parts ? "1" : "0");
    }
    EXPECT_EQ(joined, octets) << c.limit;  // every octet once, in order
  }
}

// ---- The gateway against a scripted HTTP server ------------------------------------------

// tests/shared/http_peers/scripted_server.py, its request lines logged to a file.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::string& log)
      : log_(log), peer_({"python3", http_test::SourcePath("tests/shared/http_peers/scripted_server.py"), "--log", log}) {
    port_ = std::atoi(peer_.ReadLine().c_str());
  }
  int port() const { return port_; }
  // "<connection> <request line>" per request.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(log_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The distinct connection labels, the first field of each logged line.
  std::set<std::string> Connections() const {
    std::set<std::string> c;
    for (const std::string& l : Requests()) c.insert(l.substr(0, l.find(' ')));
    return c;
  }

 private:
  std::string log_;
  http_test::Peer peer_;
  int port_ = 0;
};

// The query of a logged request line, decoded.
// "<connection> GET <target> HTTP/1.1"
std::string LoggedTarget(const std::string& line) {
  // The request line is "<connection> <method> <target> HTTP/1.1"; the third field is the target.
  std::istringstream in(line);
  std::string connection, method, target;
  in >> connection >> method >> target;
  return target;
}
std::map<std::string, std::string> LoggedQuery(const std::string& line) { return DecodedQuery(LoggedTarget(line)); }

class HttpLinkProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    // These tests run the built gateway and are skipped without TARSK_BIN.
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    NewDataFolder("httplink");
  }
  void TearDown() override {
    // The gateway stops before its peer servers go, and the data folder is removed last.
    gateway_.reset();
    servers_.clear();
    RemoveDataFolder();
  }
  ScriptedServer& Server() {
    // Each server logs to its own numbered file; servers are held by unique_ptr so the returned
    // references stay valid as the vector grows.
    servers_.push_back(std::make_unique<ScriptedServer>(dir_ + "requests" + std::to_string(servers_.size()) + ".log"));
    EXPECT_GT(servers_.back()->port(), 0);
    return *servers_.back();
  }
  // Short back-off and retries that are due at once.
  void Ini(const std::string& text) {
    // TARSK.INI is rewritten whole on each call; the caller's text follows the [TARSK] lines, so
    // its own TARSK keys must come before any section it adds.
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << FreePort()
        << "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nRetryDelay=60\r\nRetryDelayAfterAttempts=10\r\n"
        << text;
  }
  std::string Trace() { return ReadFile(dir_ + "Logs/SMSDEBUG.LOG"); }
  size_t PassesProcessed(const std::string& file) {
    // How many passes of the modem thread looked at the file, counted from its processing lines in
    // the trace.
    return CountOf(Trace(), "ThreadProcessModem:  Processing " + file + "...\r\n");
  }
  std::vector<std::unique_ptr<ScriptedServer>> servers_;
};

// One link per answer the server gives, each message routed to its own link.
TEST_F(HttpLinkProcess, AnswersDecideSentRetryOrFinal) {
  ScriptedServer& server = Server();
  // Each case gets its own link "#n" on the same server; the number is dropped from the host, so
  // all of them reach one endpoint.
  const std::string base = "HTTP - 127.0.0.1#";
  const std::string port = ":" + std::to_string(server.port());
  struct Case {
    const char* name;
    const char* path;
    const char* settings;
    const char* outcome;  // "sent", "final" (one attempt), "retried" (tried until past RetryMaxAttempts, then final)
    const char* logText;
  } cases[] = {
      {"ok", "ok", "", "sent", "OK -- "},
      {"e401", "401", "", "retried", "HTTPSMSC:  Invalid user name or password"},
      {"e403", "403", "",  "retried",
       "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from this "
       "IP address."},
      {"e500", "500", "", "retried", "HTTPSMSC:  Connection failed, HTTP status code = 500."},
      {"failbody", "failbody", "ParseFailure=rejected\r\n", "final", "HTTPSMSC:  Failure Response from SMSC"},
      {"failhead", "failheader", "ParseFailure=rejected\r\n", "sent", "OK -- "},
      {"nosuccess", "ok", "ParseSuccess=Queued\r\n", "final", "HTTPSMSC:  SMSC Response indicates Failure"},
      {"success", "ok", "ParseSuccess=nothing\r\nParseSuccess1=accepted\r\n", "sent", "OK -- "},
      {"msgid", "msgid", "TrackHTTPReceipts=Yes\r\n", "sent", "OK -- "},
  };
  // With two retries allowed, a retried message is requested three times before it fails for good.
  std::string ini = "RetryMaxAttempts=2\r\n";
  std::string sections;
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    const std::string link = base + std::to_string(n) + port;
    ini += "Modem" + std::to_string(n) + "=" + link + "\r\n";
    // The template path tells the scripted server which answer to give.
    sections += "[" + link + "]\r\nTemplateText=/link/" + c.path + "?to=@@PhoneNumber@@&text=@@Text@@\r\n" +
                c.settings;
    // The data is the case name, so the server's requests can be counted per case by their decoded
    // text.
    Queue(std::string("Q") + c.name + ".req", "PhoneNumber=+4477009000" + std::to_string(n) + "\r\nData=" + c.name +
                                                   "\r\nNonDelReceiptRequested=Yes\r\nSMSCRoute=" + link + "\r\n");
  }
  Ini(ini + sections);
  StartGateway();
  for (const Case& c : cases) {
    const std::string file = dir_ + "Q/Q" + c.name + ".req";
    // Waits until the .req is gone, whether it was sent or renamed to .ERR.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(file); }, 60000)) << c.name << "\n" << ReadFile(file);
  }
  const std::string log = Logs("SMSOUT-");
  std::map<std::string, int> requests;
  for (const std::string& line : server.Requests()) requests[LoggedQuery(line)["text"]]++;
  n = 0;
  for (const Case& c : cases) {
    ++n;
    const std::string name = std::string("Q") + c.name;
    const std::string outcome = c.outcome;
    // "failhead" has its failure text only in a header and is sent; "nosuccess" lacks its success
    // text and fails after one request.
    EXPECT_EQ(requests[c.name], outcome == "retried" ? 3 : 1) << c.name;
    EXPECT_NE(log.find(c.logText), std::string::npos) << c.name;
    EXPECT_EQ(fs::exists(dir_ + "Q/" + name + ".ERR"), outcome != "sent") << c.name;
    // Only retried messages carry the "Retry Pending - " entry with their reason.
    EXPECT_EQ(log.find(name + ".req") != std::string::npos && log.find("Retry Pending - " + std::string(c.logText)) !=
                                                                    std::string::npos,
              outcome == "retried")
        << c.name;
  }
  // Final failures answer with a failure receipt of code 69, which the
  // receipts' inbound thread keeps as ".SMS" when nothing takes it.
  ASSERT_TRUE(WaitUntil([&] { return Inbound(".SMS").size() >= 5; }, 10000));
  // Five: the two final failures plus the three retried messages once they fail for good.
  EXPECT_EQ(Inbound(".SMS").size(), 5u);
  // The receipt's code 69 appears as 045 in hex.
  for (const std::string& receipt : Inbound(".SMS")) EXPECT_NE(receipt.find("err:045"), std::string::npos) << receipt;
  EXPECT_NE(log.find("ab12"), std::string::npos);
  EXPECT_NE(Trace().find("Receipt message id ab12 accepted for Qmsgid"), std::string::npos);
  // Stored for receipts under the interface "HTTP".
  gateway_.reset();
  ::setenv("TARSK_DATA", dir_.c_str(), 1);
  DorvaneResetForTests();
  char localId[256] = "", user[256] = "", sender[256] = "", recipient[256] = "";
  EXPECT_NE(SMSCMessageIdGet("HTTP", "ab12", localId, user, sender, recipient), 0);
  EXPECT_STREQ(localId, "Qmsgid");
  DorvaneResetForTests();
}

// The head the link sends, as the server received it (its /echo answers with
// it): the link's own lines in their order, the same bytes as ever.
TEST_F(HttpLinkProcess, RequestHeadIsTheLinksOwn) {
  ScriptedServer& server = Server();
  const std::string port = std::to_string(server.port());
  const std::string link = "HTTP - 127.0.0.1:" + port, kept = "HTTP - 127.0.0.1#2:" + port;
  // The first link uses basic authentication and a template with a leading "/", the second
  // keep-alive and a template without it.
  Ini("Modem1=" + link + "\r\nModem2=" + kept + "\r\n[" + link +
      "]\r\nHTTPUseAuth=Yes\r\nUserName=u\r\nPassword=p w\r\nTemplateText=/echo?text=@@Text@@\r\n[" + kept +
      "]\r\nUseKeepAlive=Yes\r\nTemplateText=echo?text=@@Text@@\r\n");
  const std::string first = Queue("QH1.req", "PhoneNumber=1\r\nData=head\r\nSMSCRoute=" + link + "\r\n");
  const std::string second = Queue("QH2.req", "PhoneNumber=2\r\nData=kept\r\nSMSCRoute=" + kept + "\r\n");
  StartGateway();
  // Both files gone means both requests were answered.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(first) && !fs::exists(second); }, 30000));
  // The echo's body is the head up to its blank line, after the answer's own lines.
  const std::string agent = "User-Agent: Qiv SMS/MMS Gateway v2026.12.12\r\n";
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  // The head must hold its lines in exactly this order; the authenticated link sends Authorization
  // and "Connection: close".
  EXPECT_NE(Trace().find("Content-Type: text/plain\r\n\r\nGET /echo?text=head HTTP/1.1\r\n" + agent + host +
                         "Authorization: Basic dTpwIHc=\r\nAccept: */*\r\nConnection: close\r\n"),
            std::string::npos);
  // A template without its leading "/" still asks for a path.
  EXPECT_NE(Trace().find("Content-Type: text/plain\r\n\r\nGET /echo?text=kept HTTP/1.1\r\n" + agent + host +
                         "Accept: */*\r\nConnection: Keep-Alive\r\n"),
            std::string::npos);
}

namespace {
struct KeepAliveCase {
  // Data and template path of the case, also the text that identifies its requests.
  const char* path;
  size_t messages;
  size_t requests;  // the dropped one included
  // 1 means only that reuse must show, fewer connections than requests; any other value is checked
  // exactly.
  size_t connections;
};
}  // namespace

class HttpLinkKeepAlive : public HttpLinkProcess {
 protected:
  // One kept-alive link per case, all draining one queue; checks the requests
  // and connections the server saw for each case.
  void Run(std::span<const KeepAliveCase> cases);
};

void HttpLinkKeepAlive::Run(std::span<const KeepAliveCase> cases) {
  ScriptedServer& server = Server();
  const std::string port = ":" + std::to_string(server.port());
  std::string ini;
  int n = 0;
  // All Modem keys go before the first section header, since keys after a header belong to that
  // section.
  for (const KeepAliveCase& c : cases) {
    ++n;
    const std::string link = "HTTP - 127.0.0.1#" + std::to_string(n) + port;
    ini += "Modem" + std::to_string(n) + "=" + link + "\r\n";
    for (size_t i = 0; i < c.messages; ++i) {
      Queue("K" + std::to_string(n) + "-" + std::to_string(i) + ".req",
            "PhoneNumber=1\r\nData=" + std::string(c.path) + "\r\nSMSCRoute=" + link + "\r\n");
    }
  }
  // The counter restarts at 1 so each section matches the link number used above.
  for (n = 1; const KeepAliveCase& c : cases) {
    const std::string link = "HTTP - 127.0.0.1#" + std::to_string(n++) + port;
    ini += "[" + link + "]\r\nUseKeepAlive=Yes\r\nTemplateText=/link/" + c.path + "?text=@@Text@@\r\n";
  }
  Ini(ini);
  StartGateway();
  // The queue directory empty or gone means every message was handled.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir_ + "Q") || fs::is_empty(dir_ + "Q"); }, 60000));
  size_t messages = 0;
  for (const KeepAliveCase& c : cases) {
    messages += c.messages;
    size_t requests = 0;
    std::set<std::string> connections;
    for (const std::string& line : server.Requests()) {
      // Requests of other cases are skipped by their text.
      if (LoggedQuery(line)["text"] != c.path) continue;
      ++requests;
      connections.insert(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(requests, c.requests) << c.path;
    // Links sharing a queue can look at one file at once, and a file another
    // link's thread holds waits for the next pass, which opens a connection of
    // its own: reuse shows as fewer connections than requests.
    if (c.connections == 1) {
      EXPECT_LT(connections.size(), c.requests) << c.path;
    } else {
      EXPECT_EQ(connections.size(), c.connections) << c.path;
    }
  }
  const std::string log = Logs("SMSOUT-");
  EXPECT_EQ(log.find("Retry Pending"), std::string::npos) << log;
  // Every queued message of every case was sent exactly once, with no retries.
  EXPECT_EQ(CountOf(log, "OK -- "), messages);
}

TEST_F(HttpLinkKeepAlive, ReusesOneConnection) {
  const KeepAliveCase cases[] = {
      {"ok", 4, 4, 1},
      // HTTP/1.0 without "Connection: Keep-Alive": every request on its own connection.
      {"http10", 2, 2, 2},
  };
  Run(cases);
  // The link traces that the HTTP/1.0 server did not keep the connection.
  EXPECT_NE(Trace().find("Keep-Alive socket not supported by HTTP SMSC"), std::string::npos);
}

// The server ends the kept connection instead of answering the second
// request: that message goes again, unchanged, on a new connection. The link
// drains the queue alone, so both files go in one pass on one connection.
TEST_F(HttpLinkKeepAlive, SurvivesTheLossOfItsConnection) {
  // Three requests counting the dropped one, on two connections: the kept one and the new one the
  // resent message goes on.
  const KeepAliveCase cases[] = {{"dropsecond", 2, 3, 2}};
  Run(cases);
}

TEST_F(HttpLinkProcess, LongMessageWaitsForEverySegmentAndGoesOutWhole) {
  ScriptedServer& server = Server();
  const std::string link = "HTTP - 127.0.0.1:" + std::to_string(server.port());
  Ini("Modem1=" + link + "\r\n[" + link + "]\r\nSendLongMessage=Yes\r\nTemplateText=/link/ok?text=@@Text@@\r\n");
  const char* parts[] = {"first part, ", "second part, ", "third part"};
  // Each segment's septets packed after its 6-octet header, as the writers queue them;
  // a recipient the pass cleans ("+1-555-0100") is still the same one in every part.
  auto segment = [&](int seq) {
    // The file name holds reference, part count and sequence; the UDH's last octet repeats the
    // sequence. The data is offset by 6 so the septets follow the header.
    Queue("SAR-Q1-4a-3-" + std::to_string(seq) + ".req",
          std::string("PhoneNumber=+1-555-0100\r\nBinary=1\r\nUDH=050003A703") + "0" + std::to_string(seq) +
              "\r\nData=" + PackGSM7Hex(UTF8ToGSM(parts[seq - 1]), 6) + "\r\n");
  };
  segment(1);
  // Part 2 is held back, so the message cannot be joined yet.
  segment(3);
  // Names no writer makes: never joined (no set of 300 files is opened), sent as they stand.
  for (const char* name : {"SAR-Q1-4b-300-1.req", "SAR-Q1-4c-3-0.req", "SAR-Q1-4d-3-4.req"}) {
    Queue(name, std::string("PhoneNumber=1\r\nData=") + name + "\r\n");
  }
  // One name, two messages (another account, another sender, another
  // recipient): never joined. The part opened first goes on its own; the
  // other then waits for a first part like any incomplete message.
  const char* strangers[][2] = {{"SAR-Q1-e1-2-1.req", "SubmitUser=alice\r\nSender=7\r\nPhoneNumber=1"},
                                {"SAR-Q1-e1-2-2.req", "SubmitUser=bob\r\nSender=7\r\nPhoneNumber=1"},
                                {"SAR-Q1-e2-2-1.req", "SubmitUser=alice\r\nSender=7\r\nPhoneNumber=1"},
                                {"SAR-Q1-e2-2-2.req", "SubmitUser=alice\r\nSender=8\r\nPhoneNumber=1"},
                                {"SAR-Q1-e3-2-1.req", "SubmitUser=alice\r\nSender=7\r\nPhoneNumber=1"},
                                {"SAR-Q1-e3-2-2.req", "SubmitUser=alice\r\nSender=7\r\nPhoneNumber=2"}};
  // Each pair differs in account, sender or recipient.
  for (const auto& [name, head] : strangers) Queue(name, std::string(head) + "\r\nData=" + name + "\r\n");
  StartGateway();
  // Six requests: the three odd names and one part of each stranger pair.
  ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 6; }, 30000));
  // Two passes over parts 1 and 3 show the incomplete message was looked at and held back, not
  // merely not reached.
  ASSERT_TRUE(WaitUntil(
      [&] { return PassesProcessed("SAR-Q1-4a-3-1.req") >= 2 && PassesProcessed("SAR-Q1-4a-3-3.req") >= 2; }, 30000));
  // Nothing of the held message has gone out yet.
  EXPECT_EQ(server.Requests().size(), 6u);
  segment(2);
  // Part 2 completes the set; part 1's file leaving means the joined message was sent.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir_ + "Q/SAR-Q1-4a-3-1.req"); }, 30000));
  // The three parts make a single seventh request.
  ASSERT_EQ(server.Requests().size(), 7u);
  std::multiset<std::string> texts;
  for (const std::string& line : server.Requests()) texts.insert(LoggedQuery(line)["text"]);
  for (const char* text : {"first part, second part, third part", "SAR-Q1-4b-300-1.req", "SAR-Q1-4c-3-0.req",
                           "SAR-Q1-4d-3-4.req"}) {
    EXPECT_EQ(texts.count(text), 1u) << text;
  }
  // Of each stranger pair exactly one part went out.
  for (size_t i = 0; i < std::size(strangers); i += 2) {
    EXPECT_EQ(texts.count(strangers[i][0]) + texts.count(strangers[i + 1][0]), 1u) << strangers[i][0];
  }
  const std::string log = Logs("SMSOUT-");
  for (int seq = 1; seq <= 3; ++seq) {
    EXPECT_NE(log.find("SAR-Q1-4a-3-" + std::to_string(seq) + ".req"), std::string::npos) << seq;
  }
  // Nine: the joined message logs each of its three files, plus three odd names and three
  // strangers.
  EXPECT_EQ(CountOf(log, "OK -- " + link), 9u);
}

// A request that would be longer than a service centre takes is never sent
// cut: the message fails at once with the reason.
TEST_F(HttpLinkProcess, OverlongRequestFailsWholeNeverCut) {
  ScriptedServer& server = Server();
  const std::string link = "HTTP - 127.0.0.1:" + std::to_string(server.port());
  Ini("Modem1=" + link + "\r\n[" + link + "]\r\nTemplateText=/link/ok?a=@@Text@@&b=@@Text@@&c=@@Text@@\r\n");
  std::string euros;
  while (euros.size() < 8000) euros += "\xE2\x82\xAC";  // 9 characters each once escaped, 3 times over
  // The loop stops at 8001 bytes, 2667 euro signs; at nine escaped characters each, three times
  // over, the target runs to about 72,000 characters.
  const std::string q = Queue("QL1.req", "PhoneNumber=1\r\nData=" + euros + "\r\n");
  // A short message queued with it shows the link still sends after the refusal.
  Queue("QL2.req", "PhoneNumber=1\r\nData=short\r\n");
  StartGateway();
  // Done either when the queue is empty or when QL1 has become .ERR and QL2 is gone.
  ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(dir_ + "Q") || (!fs::exists(q) && fs::exists(dir_ + "Q/QL1.ERR") &&
                                                                  !fs::exists(dir_ + "Q/QL2.req")); }, 30000));
  EXPECT_TRUE(fs::exists(dir_ + "Q/QL1.ERR"));
  EXPECT_NE(Logs("SMSOUT-").find("HTTPSMSC:  Request of "), std::string::npos);
  // The overlong message never reached the server; the only request is the short one.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(LoggedQuery(server.Requests()[0])["a"], "short");
}

// What a message's body becomes on the way out: UCS-2 and 7-bit binary
// content as text when the link asks, WAP content (a destination port in
// the UDH) with its service type and split into CDMA parts.
TEST_F(HttpLinkProcess, BodyConversionsAndWapParts) {
  ScriptedServer& server = Server();
  const std::string port = ":" + std::to_string(server.port());
  std::string wap;
  for (int i = 0; i < 300; ++i) wap += Format2(static_cast<unsigned>(i));
  // A single character outside Latin-1 makes the decoded text show real UCS-2 conversion.
  const std::string ucs2 = "00630061006620AC";  // "caf€"
  const std::string septets = PackGSM7Hex(UTF8ToGSM("seven bit"), 0);
  struct Case {
    const char* name;
    const char* settings;
    std::string queued;
    std::vector<std::string> texts;  // "t" of each request, in order of parts
  } cases[] = {
      {"unicode", "UnicodeAsText=Yes\r\n", "Binary=1\r\nDCS=08\r\nData=" + ucs2, {"caf\xE2\x82\xAC"}},
      {"binary", "", "Binary=1\r\nDCS=08\r\nData=" + ucs2, {ucs2}},
      {"seven", "LongTextAsText=Yes\r\n", "Binary=1\r\nDCS=00\r\nData=" + septets, {"seven bit"}},
      {"wap", "CDMATemplateWap=/link/ok?t=@@CDMAWAPMMTS@@&s=@@ServiceType@@\r\n",
       "UDH=0605040B8423F0\r\nData=" + wap, {"1", "1", "0"}},
      // Too small a part size is read as the default: no division by zero.
      {"wap3", "CDMASizeLimit=3\r\nCDMATemplateWap=/link/ok?t=@@CDMAWAPMMTS@@&s=@@ServiceType@@\r\n",
       "UDH=0605040B8423F0\r\nData=" + wap, {"1", "1", "0"}},
  };
  std::string ini;
  int n = 0;
  for (const Case& c : cases) {
    const std::string link = "HTTP - 127.0.0.1#" + std::to_string(++n) + port;
    ini += "Modem" + std::to_string(n) + "=" + link + "\r\n";
    Queue(std::string("QC") + c.name + ".req", "PhoneNumber=1\r\n" + c.queued + "\r\nSMSCRoute=" + link + "\r\n");
  }
  n = 0;
  for (const Case& c : cases) {
    const std::string link = "HTTP - 127.0.0.1#" + std::to_string(++n) + port;
    // Each link's templates tag their requests with the case name in "c".
    ini += "[" + link + "]\r\nTemplateText=/link/ok?t=@@Text@@&c=" + c.name +
           "\r\nTemplateBinary=/link/ok?t=@@Data@@&c=" + c.name + "\r\n" + c.settings;
  }
  Ini(ini);
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(dir_ + "Q"); }, 30000));
  std::vector<std::string> targets;
  for (const std::string& line : server.Requests()) targets.push_back(LoggedTarget(line));
  auto queries = DecodedQueries(targets);
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (auto& q : queries) {
      // The WAP template has no "c": its requests are told apart by the link's order.
      if (q["c"] == c.name || (q["c"].empty() && std::string(c.name).starts_with("wap"))) {
        texts.push_back(q["t"]);
        if (q.count("s")) {
          EXPECT_EQ(q["s"], "WAP");
        }
      }
    }
    if (std::string(c.name).starts_with("wap")) {
      // Both WAP links split 300 octets into three parts under the default limit, the 3-byte limit
      // included.
      EXPECT_EQ(texts.size(), 6u);  // both WAP messages, three parts each
      // One last part per message, each marked "0".
      EXPECT_EQ(std::count(texts.begin(), texts.end(), "0"), 2);
    } else {
      EXPECT_EQ(texts, c.texts) << c.name;
    }
  }
}

// ---- The SDK link ---------------------------------------------------------------------------

TEST_F(HttpLinkProcess, SdkNumbersReachOnlyTheirOwnEndpoint) {
  ScriptedServer& one = Server();
  ScriptedServer& two = Server();
  const std::string p1 = std::to_string(one.port()), p2 = std::to_string(two.port());
  // 4411 and 4422 name one server each; 4400 has no port.
  Ini("SDKLinkEnabled=Yes\r\nRetryMaxAttempts=1\r\n[SDKLink]\r\n4411=127.0.0.1:" + p1 + "\r\n4422=127.0.0.1:" + p2 +
      "\r\n4400=127.0.0.1\r\n[SDKLINK - VirtualSMSC]\r\nUseKeepAlive=Yes\r\n"
      "TemplateText=/link/ok?to=@@PhoneNumber@@&text=@@Text@@\r\n");
  for (int i = 0; i < 6; ++i) {
    Queue("S" + std::to_string(i) + ".req",
          std::string("PhoneNumber=") + (i % 2 ? "4422" : "4411") + "\r\nData=m" + std::to_string(i) + "\r\n");
  }
  StartGateway();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir_ + "Q/S" + std::to_string(i) + ".req"); }, 30000)) << i;
  }
  auto numbers = [](const ScriptedServer& s) {
    std::multiset<std::string> to;
    for (const std::string& line : s.Requests()) to.insert(LoggedQuery(line)["to"]);
    return to;
  };
  EXPECT_EQ(numbers(one), (std::multiset<std::string>{"4411", "4411", "4411"}));
  EXPECT_EQ(numbers(two), (std::multiset<std::string>{"4422", "4422", "4422"}));
  // A registration made while the gateway runs counts from the next message.
  SMSIniSetFilename((dir_ + "TARSK.INI").c_str());
  // Written into the running gateway's own TARSK.INI.
  ASSERT_TRUE(IniWriteProfileString((dir_ + "TARSK.INI").c_str(), "SDKLink", "4433", ("127.0.0.1:" + p2).c_str()));
  Queue("S6.req", "PhoneNumber=4433\r\nData=late\r\n");
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir_ + "Q/S6.req"); }, 30000));
  // The newest request on server two went to the number registered late.
  EXPECT_EQ(LoggedQuery(two.Requests().back())["to"], "4433");
  // An entry without a port: the link backs off and the message waits,
  // whatever its retry count says.
  const std::string waiting = Queue("S7.req", "PhoneNumber=4400\r\nData=no port\r\n");
  // Three passes show the message kept coming back instead of failing.
  ASSERT_TRUE(WaitUntil([&] { return PassesProcessed("S7.req") >= 3; }, 30000));
  EXPECT_TRUE(fs::exists(waiting));
  // The entry without a port is tried as port 0.
  EXPECT_NE(ReadFile(waiting).find("LastErrorInfo=HTTPSMSC:  Unable to connect to server 127.0.0.1:0"),
            std::string::npos);
  // Despite RetryMaxAttempts=1 the message was not failed to .ERR.
  EXPECT_FALSE(fs::exists(dir_ + "Q/S7.ERR"));
}

// HTTPS verifies the service centre's certificate and its host name; a
// proxy carries plain requests in absolute form and HTTPS through a tunnel
// it must grant.
TEST_F(HttpLinkProcess, SslChecksTheCertificateNameAndProxiesCarryBoth) {
  ASSERT_TRUE(http_test::MakeTestCertificate(dir_));  // names localhost only
  http_test::TlsServer server(dir_ + "test.crt", dir_ + "test.key");
  ASSERT_TRUE(server.Ready());
  http_test::Peer proxy({"python3", http_test::SourcePath("tests/shared/http_peers/connect_proxy.py")});
  const std::string proxyAt = "127.0.0.1:" + proxy.ReadLine();
  const std::string port = ":" + std::to_string(server.port);
  const std::string closed = ":" + std::to_string(FreePort());
  const std::string named = "HTTP - localhost" + port, byAddress = "HTTP - 127.0.0.1" + port;
  const std::string tunnel = "HTTP - localhost#3" + port, plain = "HTTP - localhost#4" + closed;
  const std::string refused = "HTTP - localhost#5" + closed;
  Ini("Modem1=" + named + "\r\nModem2=" + byAddress + "\r\nModem3=" + tunnel + "\r\nModem4=" + plain +
      "\r\nModem5=" + refused + "\r\n[" + named + "]\r\nUseSSL=Yes\r\n[" + byAddress + "]\r\nUseSSL=Yes\r\n[" +
      tunnel + "]\r\nUseSSL=Yes\r\nHTTPProxy=" + proxyAt + "\r\n[" + plain + "]\r\nHTTPProxy=" + proxyAt +
      "\r\nTemplateText=/p?text=@@Text@@\r\n[" + refused + "]\r\nUseSSL=Yes\r\nHTTPProxy=" + proxyAt + "\r\n");
  const std::string viaTunnel = Queue("QS3.req", "PhoneNumber=3\r\nData=tunnel\r\nSMSCRoute=" + tunnel + "\r\n");
  const std::string viaProxy = Queue("QS4.req", "PhoneNumber=4\r\nData=plain\r\nSMSCRoute=" + plain + "\r\n");
  const std::string notGranted = Queue("QS5.req", "PhoneNumber=5\r\nData=no\r\nSMSCRoute=" + refused + "\r\n");
  // The CA file goes into SSL.INI before the gateway starts.
  std::ofstream(dir_ + "SSL.INI") << "[SSL]\r\nCAFile=" << dir_ << "test.crt\r\n";
  const std::string good = Queue("QS1.req", "PhoneNumber=1\r\nData=over tls\r\nSMSCRoute=" + named + "\r\n");
  const std::string bad = Queue("QS2.req", "PhoneNumber=2\r\nData=wrong name\r\nSMSCRoute=" + byAddress + "\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(good); }, 30000)) << ReadFile(good);
  EXPECT_NE(Logs("SMSOUT-").find("OK -- " + named), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(bad).find("LastErrorInfo=") != std::string::npos; }, 30000));
  EXPECT_NE(ReadFile(bad).find("LastErrorInfo=HTTPSMSC:  Unable to negotiate SSL/TLS connection to 127.0.0.1" + port +
                               " -- "),
            std::string::npos)
      << ReadFile(bad);
  // The name failure leaves the message queued rather than failed.
  EXPECT_TRUE(fs::exists(bad));
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(viaTunnel) && !fs::exists(viaProxy); }, 30000));
  // The proxy answers a plain request itself with the request line it got.
  EXPECT_NE(Trace().find("GET http://localhost" + closed + "/p?text=plain HTTP/1.1"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(notGranted).find("LastErrorInfo=") != std::string::npos; }, 30000));
  // The proxy refused the tunnel to the closed port, and the link reports that refusal.
  EXPECT_NE(ReadFile(notGranted).find("LastErrorInfo=HTTPSMSC:  Proxy server rejected request to connect to localhost" +
                                      closed),
            std::string::npos)
      << ReadFile(notGranted);
}

// tinyproxy between the link and the service centre: a plain request in
// absolute form, an HTTPS tunnel to an allowed port, a CONNECT it refuses.
TEST_F(HttpLinkProcess, TinyproxyCarriesPlainRequestsAndGrantedTunnels) {
  TARSK_NEED_PEERS(peers::kTinyproxy);
  ScriptedServer& plainServer = Server();
  ASSERT_TRUE(http_test::MakeTestCertificate(dir_));
  http_test::TlsServer tls(dir_ + "test.crt", dir_ + "test.key");
  ASSERT_TRUE(tls.Ready());
  const int proxyPort = FreePort();
  // ConnectPort allows tunnels only to the TLS server's port, so the CONNECT to the plain server's
  // port is refused.
  std::ofstream(dir_ + "tinyproxy.conf") << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                         << "Allow 127.0.0.1\nConnectPort " << tls.port << "\nLogLevel Info\n";
  http_test::Peer proxy({"tinyproxy", "-d", "-c", dir_ + "tinyproxy.conf"});
  // Messages are queued only once the proxy is listening.
  ASSERT_TRUE(http_test::WaitForPort(proxyPort));
  const std::string proxyAt = "127.0.0.1:" + std::to_string(proxyPort);
  const std::string plainPort = std::to_string(plainServer.port());
  const std::string tunnel = "HTTP - localhost#1:" + std::to_string(tls.port);
  const std::string plain = "HTTP - 127.0.0.1#2:" + plainPort;
  const std::string refused = "HTTP - localhost#3:" + plainPort;
  Ini("Modem1=" + tunnel + "\r\nModem2=" + plain + "\r\nModem3=" + refused + "\r\n[" + tunnel +
      "]\r\nUseSSL=Yes\r\nHTTPProxy=" + proxyAt + "\r\n[" + plain + "]\r\nHTTPProxy=" + proxyAt +
      "\r\nTemplateText=/link/ok?text=@@Text@@\r\n[" + refused + "]\r\nUseSSL=Yes\r\nHTTPProxy=" + proxyAt + "\r\n");
  std::ofstream(dir_ + "SSL.INI") << "[SSL]\r\nCAFile=" << dir_ << "test.crt\r\n";
  const std::string viaTunnel = Queue("QP1.req", "PhoneNumber=1\r\nData=tunnel\r\nSMSCRoute=" + tunnel + "\r\n");
  const std::string viaProxy = Queue("QP2.req", "PhoneNumber=2\r\nData=plain\r\nSMSCRoute=" + plain + "\r\n");
  const std::string notGranted = Queue("QP3.req", "PhoneNumber=3\r\nData=no\r\nSMSCRoute=" + refused + "\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(viaTunnel) && !fs::exists(viaProxy); }, 30000))
      << ReadFile(viaTunnel) << ReadFile(viaProxy);
  EXPECT_NE(Trace().find("GET http://127.0.0.1:" + plainPort + "/link/ok?text=plain HTTP/1.1"), std::string::npos);
  // The plain request passed through to the scripted server exactly once.
  ASSERT_EQ(plainServer.Requests().size(), 1u);
  EXPECT_EQ(LoggedQuery(plainServer.Requests()[0])["text"], "plain");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(notGranted).find("LastErrorInfo=") != std::string::npos; }, 30000));
  EXPECT_NE(ReadFile(notGranted).find("LastErrorInfo=HTTPSMSC:  Proxy server rejected request to connect to "
                                      "localhost:" + plainPort),
            std::string::npos)
      << ReadFile(notGranted);
}

// nginx over HTTPS: the certificate's name is checked, and with UseKeepAlive
// a TLS connection carries several messages.
TEST_F(HttpLinkProcess, NginxOverHttpsReusesTheTlsConnection) {
  TARSK_NEED_PEERS(peers::kNginx);
  ASSERT_TRUE(http_test::MakeTestCertificate(dir_));
  const int port = FreePort();
  fs::create_directories(dir_ + "nginx");
  // nginx answers every request with its connection number and that connection's request count,
  // which the gateway logs as the message id.
  std::ofstream(dir_ + "nginx.conf")
      << "worker_processes 1;\npid " << dir_ << "nginx/nginx.pid;\nerror_log " << dir_ << "nginx/error.log;\n"
      << "events { worker_connections 64; }\nhttp {\n  access_log " << dir_ << "nginx/access.log;\n"
      << "  client_body_temp_path " << dir_ << "nginx;\n  proxy_temp_path " << dir_ << "nginx;\n"
      << "  fastcgi_temp_path " << dir_ << "nginx;\n  uwsgi_temp_path " << dir_ << "nginx;\n"
      << "  scgi_temp_path " << dir_ << "nginx;\n"
      << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    ssl_certificate " << dir_ << "test.crt;\n"
      << "    ssl_certificate_key " << dir_ << "test.key;\n"
      << "    location / { default_type text/plain; return 200 \"MessageID=$connection-$connection_requests\\n\"; }\n"
      << "  }\n}\n";
  // Kept in the foreground so the Peer owns the process for the test's length.
  http_test::Peer nginx({"nginx", "-p", dir_ + "nginx", "-c", dir_ + "nginx.conf", "-g", "daemon off; user root;"});
  ASSERT_TRUE(http_test::WaitForPort(port)) << ReadFile(dir_ + "nginx/error.log");
  const std::string named = "HTTP - localhost:" + std::to_string(port);
  const std::string byAddress = "HTTP - 127.0.0.1:" + std::to_string(port);
  Ini("Modem1=" + named + "\r\nModem2=" + byAddress + "\r\n[" + named + "]\r\nUseSSL=Yes\r\nUseKeepAlive=Yes\r\n[" +
      byAddress + "]\r\nUseSSL=Yes\r\n");
  std::ofstream(dir_ + "SSL.INI") << "[SSL]\r\nCAFile=" << dir_ << "test.crt\r\n";
  for (int i = 0; i < 4; ++i) {
    Queue("QN" + std::to_string(i) + ".req", "PhoneNumber=1\r\nData=n" + std::to_string(i) + "\r\nSMSCRoute=" + named +
                                                 "\r\n");
  }
  const std::string bad = Queue("QN9.req", "PhoneNumber=2\r\nData=wrong name\r\nSMSCRoute=" + byAddress + "\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Logs("SMSOUT-"), "OK -- " + named) == 4; }, 30000));
  // nginx numbers its connections and each one's requests: the ids say
  // how the messages travelled.
  std::set<std::string> connections;
  const std::string log = Logs("SMSOUT-");
  // Each id follows "SMSCMsgId=" (ten characters) and its connection number ends at '-': ids 5-1,
  // 5-2, 6-1 and 6-2 give {5, 6}.
  for (size_t at = log.find("SMSCMsgId="); at != std::string::npos; at = log.find("SMSCMsgId=", at + 1)) {
    const size_t id = at + 10;
    connections.insert(log.substr(id, log.find('-', id) - id));
  }
  EXPECT_FALSE(connections.empty()) << log;
  // Fewer connections than messages: at least one TLS connection carried more than one.
  EXPECT_LT(connections.size(), 4u) << log;
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(bad).find("LastErrorInfo=") != std::string::npos; }, 30000));
  EXPECT_NE(ReadFile(bad).find("LastErrorInfo=HTTPSMSC:  Unable to negotiate SSL/TLS connection to 127.0.0.1:"),
            std::string::npos)
      << ReadFile(bad);
}

// ---- Kannel as the service centre -------------------------------------------------------------

TEST_F(HttpLinkProcess, KannelDeliversTextAndBinaryOverAKeptConnection) {
  TARSK_NEED_PEERS(peers::kFakesmsc, peers::kBearerbox);
  http_test::Peer kannel({"python3", http_test::SourcePath("tests/gateway/kannel_smsc.py"), dir_});
  // The helper prints the sendsms port as its first line, read within 40 seconds.
  const std::string sendsms = kannel.ReadLine(40);
  ASSERT_FALSE(sendsms.empty());
  // Both links reach the same sendsms port; the second one's wrong password gets its request
  // denied.
  const std::string link = "HTTP - 127.0.0.1:" + sendsms, denied = "HTTP - 127.0.0.1#2:" + sendsms;
  const std::string common =
      "ParseSuccess=Accepted\r\nUseKeepAlive=Yes\r\n"
      "TemplateText=/cgi-bin/sendsms?username=@@UserName@@&password=@@Password@@&from=@@Sender@@&to=@@PhoneNumber@@"
      "&text=@@Text@@\r\n"
      "TemplateBinary=/cgi-bin/sendsms?username=@@UserName@@&password=@@Password@@&from=@@Sender@@"
      "&to=@@PhoneNumber@@&udh=@@UDHBin@@&text=@@DataBin@@&coding=1\r\n";
  Ini("Modem1=" + link + "\r\nModem2=" + denied + "\r\n[" + link + "]\r\nUserName=tester\r\nPassword=secret\r\n" +
      common + "[" + denied + "]\r\nUserName=tester\r\nPassword=wrong\r\n" + common);
  const std::string route = "\r\nSMSCRoute=" + link + "\r\n";
  // The queued data holds the escape \r\n, which reaches fakesmsc as a real CR LF.
  Queue("QK1.req", "PhoneNumber=+44123\r\nSender=4455\r\nData=caf\xC3\xA9 \xE2\x82\xAC 5\\r\\nnext line" + route);
  Queue("QK2.req", "PhoneNumber=+44123\r\nSender=4455\r\nBinary=1\r\nUDH=0605040B8423F0\r\nData=00FF41" + route);
  Queue("QK3.req", "PhoneNumber=+44124\r\nSender=4455\r\nData=third" + route);
  const std::string refused = Queue("QK4.req", "PhoneNumber=+44125\r\nData=denied\r\nSMSCRoute=" + denied + "\r\n");
  StartGateway();
  std::vector<std::string> received;
  // Reads until four lines have arrived or a read times out; only lines of the messages sent and
  // the split-off "next line" count.
  while (received.size() < 4) {
    std::string line = kannel.ReadLine(30);
    if (line.empty()) break;
    if (line.starts_with("<4455 ") || line.starts_with("<next")) received.push_back(line);
  }
  // Sorted, as the messages may arrive in any order.
  std::sort(received.begin(), received.end());
  // fakesmsc prints a line at a time: the CR LF of the text splits it in two.
  EXPECT_EQ(received, (std::vector<std::string>{
                          "<4455 +44123 text caf\xC3\xA9 \xE2\x82\xAC 5>",
                          "<4455 +44123 udh %06%05%04%0B%84%23%F0 data %00%FFA>",
                          "<4455 +44124 text third>",
                          "<next line>",
                      }))
      << ReadFile(dir_ + "out.txt");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(refused).find("LastErrorInfo=") != std::string::npos; }, 30000));
  EXPECT_NE(ReadFile(refused).find("LastErrorInfo=HTTPSMSC:  Connection denied.  Possible invalid user name or "
                                   "password, or connection not allowed from this IP address."),
            std::string::npos)
      << ReadFile(refused);
  // All three messages on the accepted link were logged as sent.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Logs("SMSOUT-"), "OK -- " + link) == 3; }, 30000));
  // Messages of one pass share the kept connection (one the other link's
  // look at a file held back may go in the next pass, on a new one).
  EXPECT_GE(CountOf(Trace(), "Using keep-alive socket"), 1u);
}

}  // namespace
