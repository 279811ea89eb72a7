// The HTTP SMSC link: its branch (connection test, queue passes) and the send
// step it shares with the SDK link: segment joining, body conversions, the
// template fields, proxy and SSL, keep-alive, and the classification of the
// answer into sent, retry or final failure.
#include "gateway/links/http_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/deadline.h"
#include "platform/net.h"
#include "codec/base64.h"
#include "shared/encoding/code_pages.h"
#include "codec/gsm_alphabet.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/http_ssl.h"
#include "shared/queue/alerts.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
// Used both as the silence limit and as the overall deadline of one request, in seconds.
constexpr int kAnswerSeconds = 120;
constexpr int kCloseTestSeconds = 5;
// Cap, in characters, on an extra field's value read from the queue file.
constexpr size_t kExtraValueChars = 4095;

std::string Format(const char* format, auto... args) {
  char buf[1024];
  // snprintf cuts longer results to 1023 characters.
  snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// Only the low byte is printed: 0x1AB gives "AB".
std::string Hex2(unsigned v) { return Format("%02X", v & 0xFF); }

// "%" before every two hexadecimal digits (a lone last digit padded with "0").
std::string PercentPairs(std::string_view hex) {
  // "0B05" gives "%0B%05", and an odd-length "ABC" gives "%AB%C0".
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out += '%';
    out += hex[i];
    out += i + 1 < hex.size() ? hex[i + 1] : '0';
  }
  return out;
}

// Every octet of a text as "%XX".
std::string PercentOctets(std::string_view text) {
  std::string out;
  // "A1" gives "%41%31".
  for (unsigned char c : text) out += "%" + Hex2(c);
  return out;
}

std::string DropPlus(std::string text, bool removePlus) {
  if (removePlus && !text.empty() && text[0] == '+') text.erase(0, 1);
  return text;
}

// The value of key in the "[SMS]" section of a queue file ("" when absent).
std::string QueueFileValue(const std::string& path, std::string_view key) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string line;
  bool inSection = false;
  while (ReadFileLine(fd.get(), line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!inSection) {
      // The section starts at the first line containing "[SMS]" anywhere, in any case; earlier
      // lines are passed over.
      inSection = FindStringNoCase(l, "[SMS]") != std::string_view::npos;
      continue;
    }
    // The next section header ends the search.
    if (!l.empty() && l.front() == '[') break;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = l.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Names are matched without case after trailing spaces are cut. The value keeps its spaces and
    // is cut at 4095 characters, and the first matching line wins.
    if (TextEqualsNoCase(name, key)) return std::string(l.substr(eq + 1, kExtraValueChars));
  }
  return {};
}

// The submitting account's name and password, read only when a template asks.
void SubmitAccount(const char* user, std::string& name, std::string& password) {
  name.clear();
  password.clear();
  // A null or empty user, a user file that will not open, or an unknown user all leave both
  // outputs empty.
  if (user == nullptr || *user == '\0') return;
  SMSUserFileHandle file = nullptr;
  if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0 || file == nullptr) return;
  GatewayUserRecord record{};
  if (SMSFindUserRecord(file, user, &record) != 0) {
    // strnlen bounds the fixed-size fields, so a field filled to its end without a terminator is
    // still read whole.
    name.assign(record.userName, strnlen(record.userName, sizeof record.userName));
    password.assign(record.password, strnlen(record.password, sizeof record.password));
  }
  SMSCloseUserFile(file);
}

// The text of a text message in the link's Charset.
std::string TextInCharset(const std::string& section, const std::string& text) {
  const std::string charset = http_link::Charset(section);
  // Every fallback keeps the UTF-8 text: no Charset, UTF-8 itself, a name with no code page, or a
  // failed conversion.
  if (charset.empty() || TextEqualsNoCase(charset, "utf-8")) return text;
  const unsigned codePage = CharsetToCodePage(charset);
  if (codePage == 0) return text;
  std::optional<std::string> local = UTF8ToLocalString(text, codePage);
  return local ? *local : text;
}

}  // namespace

HttpEndpoint HttpLinkEndpoint(std::string_view linkName) {
  HttpEndpoint e;
  // The first seven characters of the link name are skipped before host and port are split; a
  // shorter name leaves nothing to split.
  SplitHostPort(linkName.substr(std::min<size_t>(7, linkName.size())), e.host, e.port);
  const size_t hash = e.host.find('#');
  // A trailing "#" followed only by digits is cut from the host. "host#2" gives "host", while
  // "host#a" and "host#" stay as they are.
  if (hash != std::string::npos && hash + 1 < e.host.size() &&
      e.host.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    e.host.erase(hash);
  }
  return e;
}

unsigned HttpPartCount(const HttpSet& set, const HttpOutgoing& m) {
  // Only binary WAP messages sent through the WAP template are split; everything else goes in one
  // request.
  if (!m.binary || !m.wap || set.templateWap.empty()) return 1;
  const size_t octets = m.data.size() / 2;
  // Part 0 carries cdmaSizeLimit - 7 octets and each later part cdmaSizeLimit - 3. With a limit of
  // 100 and 200 octets (400 hex digits) this gives 300 / 97 = 3 parts of 93, 97 and 10 octets. The
  // arithmetic takes the limit to be above 7.
  const size_t parts = (octets + set.cdmaSizeLimit) / (set.cdmaSizeLimit - 3);
  // The count is at least one and at most 255, since it travels in a single octet of each PDU.
  return parts == 0 ? 1 : static_cast<unsigned>(std::min<size_t>(parts, 255));
}

std::string FillHttpTemplate(const HttpSet& set, const std::string& section, const HttpOutgoing& m, unsigned part,
                             bool* usedMessageId) {
  const SMSMessageRecord& r = *m.record;
  const bool wapTemplate = m.binary && m.wap && !set.templateWap.empty();
  // The WAP template wins for binary WAP; otherwise the binary flag picks between the binary and
  // text templates.
  const std::string& pattern = wapTemplate ? set.templateWap : m.binary ? set.templateBinary : set.templateText;
  const std::string udh = r.UDH;
  std::vector<TemplateField> fields;
  auto escaped = [&fields](std::string_view name, std::string_view value) {
    // Every value added through this lambda is URL-encoded before it replaces its field.
    fields.push_back({name, URLEncoded(value)});
  };
  escaped("@@UserName@@", set.userName);
  escaped("@@Password@@", set.password);
  escaped("@@PhoneNumber@@", DropPlus(m.recipient, set.removePlus));
  escaped("@@Sender@@", DropPlus(m.sender, set.removePlus));
  std::vector<std::string> extraPatterns;
  for (const std::string& name : TarskStartSettings().extraHttpArgList) extraPatterns.push_back("@@" + name + "@@");
  for (size_t i = 0; i < extraPatterns.size(); ++i) {
    // The queue file is opened once for each extra field the pattern actually names, and only for
    // those.
    if (FindStringNoCase(pattern, extraPatterns[i]) == std::string::npos) continue;
    escaped(extraPatterns[i], QueueFileValue(m.queueFilePath, TarskStartSettings().extraHttpArgList[i]));
  }
  if (wapTemplate) {
    const size_t limit = set.cdmaSizeLimit;
    // Each part's PDU begins with "00", the part count and the part index, each as two hex digits.
    std::string pdu = "00" + Hex2(m.parts) + Hex2(part);
    size_t from = 0, count = limit - 7;
    if (part == 0) {
      // Part 0 also carries both ports as four hex digits each, which is why it has four octets
      // less room.
      pdu += Format("%04X%04X", m.ports.originator.value_or(0), m.ports.destination.value_or(0));
    } else {
      // Part k starts where part 0's limit - 7 octets and k - 1 full parts end, at k * (limit - 3)
      // - 4. With a limit of 100, part 1 starts at octet 93 and part 2 at 190.
      from = part * (limit - 3) - 4;
      count = limit - 3;
    }
    // Data holds hex, two digits per octet; a last part shorter than count just takes what is
    // left.
    if (from * 2 < m.data.size()) pdu += m.data.substr(from * 2, count * 2);
    escaped("@@CDMAWAPPDU@@", pdu);
    // "1" while more parts follow, "0" on the last.
    escaped("@@CDMAWAPMMTS@@", part + 1 < m.parts ? "1" : "0");
  }
  // Text goes out in the link's Charset while binary stays hex; Text and Data get the same body.
  const std::string body = m.binary ? m.data : TextInCharset(section, m.data);
  escaped("@@Text@@", body);
  escaped("@@Data@@", body);
  escaped("@@UDH@@", udh);
  // UDH lengths count octets, half the hex digits: "050003A10201" gives 6 in decimal and "06" in
  // hex.
  escaped("@@UDHLendecimal@@", std::to_string(udh.size() / 2));
  escaped("@@UDHLen@@", Hex2(static_cast<unsigned>(udh.size() / 2)));
  // PID and DCS in hex carry no padding, so DCS 8 gives "8".
  escaped("@@PID@@", Format("%X", r.PID));
  escaped("@@DCS@@", Format("%X", r.DCS));
  escaped("@@PIDdecimal@@", std::to_string(r.PID));
  escaped("@@DCSdecimal@@", std::to_string(r.DCS));
  // Without a destination port, both port fields become empty.
  escaped("@@UDHDestPort@@", m.ports.destination ? Format("%04X", *m.ports.destination) : "");
  escaped("@@UDHDestPortDecimal@@", m.ports.destination ? std::to_string(*m.ports.destination) : "");
  // Already in "%XX" form: inserted as they are.
  fields.push_back({"@@UDHBin@@", PercentPairs(udh)});
  // Binary data is already hex and is paired into "%XX"; text is the converted body, encoded octet
  // by octet.
  fields.push_back({"@@DataBin@@", m.binary ? PercentPairs(m.data) : PercentOctets(body)});
  escaped("@@ServiceType@@", r.ServiceType);
  escaped("@@ReceiptRequested@@", (r.Flags & (kMsgReceiptRequested | kMsgNonDelReceiptRequested)) ? "Yes" : "No");
  // The user file is opened only when the pattern asks for the submitting account.
  if (FindStringNoCase(pattern, "@@SubmitUser@@") != std::string::npos ||
      FindStringNoCase(pattern, "@@SubmitPassword@@") != std::string::npos) {
    std::string name, password;
    SubmitAccount(r.SubmitUser, name, password);
    escaped("@@SubmitUser@@", name);
    escaped("@@SubmitPassword@@", password);
  }
  escaped("@@MessageID@@", m.messageId);
  // Tells SendPart whether the queue file's own id went to the SMSC, which decides how the receipt
  // id is recorded.
  if (usedMessageId) *usedMessageId = FindStringNoCase(pattern, "@@MessageID@@") != std::string::npos;
  return ReplaceFields(pattern, fields);
}

std::string ParseResponseMessageId(std::string_view answer, std::string_view prefix) {
  if (prefix.empty()) return {};
  // The prefix is searched without case and only its first occurrence counts; an empty prefix
  // means no id.
  const size_t at = FindStringNoCase(answer, prefix);
  if (at == std::string_view::npos) return {};
  size_t p = at + prefix.size();
  while (p < answer.size() && answer[p] == ' ') ++p;
  std::string id;
  // At most 149 characters are taken, stopping at a space, a control character or an angle
  // bracket, and trailing . , ; are then cut. With prefix "ID:", the answer "OK ID: 12345.\r\n"
  // gives "12345".
  while (p < answer.size() && id.size() < 149) {
    const char c = answer[p++];
    if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>') break;
    id += c;
  }
  while (!id.empty() && (id.back() == '.' || id.back() == ',' || id.back() == ';')) id.pop_back();
  return id;
}

// ---- The send step ------------------------------------------------------------------

bool HttpSendStep::TestConnection(const LinkThread& t, const HttpEndpoint& link, std::string& failure) const {
  HttpConnectTarget target;
  target.traced = false;  // the link traces its own steps
  target.localAddress = set.bindAddress;
  const bool proxied = !set.proxy.empty();
  if (proxied) {
    SplitHostPort(set.proxy, target.proxyHost, target.proxyPort);
    if (target.proxyPort == 0) target.proxyPort = 80;
  } else if (!sdk_) {
    target.host = link.host;
    target.port = link.port;
  }
  HttpConnection c;
  std::string diagnostic;
  HttpFailure opened = HttpFailure::kConnect;
  for (;;) {
    // Without a proxy the SDK link connects per recipient: only the socket is tried.
    if (!proxied && sdk_) {
      net::Opened socket = net::OpenSocket(AF_INET, target.localAddress);
      c.failedStep = socket ? net::Step::kNone : socket.failedStep;
      opened = socket ? HttpFailure::kNone : HttpFailure::kConnect;
    } else {
      opened = OpenHttpConnection(target, c, diagnostic);
    }
    // The loop leaves after one pass unless binding the local address failed. In that case it runs
    // once more with no local address, and the clearing below makes that second pass its last.
    if (c.failedStep != net::Step::kBind || target.localAddress.empty()) break;
    // Not fatal: the test goes on from any address. A text that is no address is passed over silently.
    if (net::Address::Numeric(set.bindAddress, 0))
      WriteDebugLogF(kTag, "Unable to bind to %s for %s", set.bindAddress.c_str(), t.linkName.c_str());
    target.localAddress.clear();
  }
  if (opened == HttpFailure::kNone) {
    if (c.socket) CloseSocketGracefully(std::move(c.socket), kCloseTestSeconds);  // a test connection: nothing to lose
    return true;
  }
  // A socket that could not even be made is reported as such; otherwise the text names the proxy
  // or the server, whichever was being reached.
  if (c.failedStep == net::Step::kSocket) {
    failure = "HTTP Failure -- General Socket Error";
  } else if (proxied) {
    failure = Format("HTTP Failure -- Unable to connect to HTTP proxy server at %s:%u", target.proxyHost.c_str(),
                     static_cast<unsigned>(target.proxyPort));
  } else {
    failure = Format("HTTP Failure -- Unable to connect to HTTP server at %s:%u", link.host.c_str(),
                     static_cast<unsigned>(link.port));
  }
  return false;
}

void HttpSendStep::CloseHeld(bool trace) {
  if (!held_) return;
  // The session is freed before the socket it rides on is closed.
  FreeSession(heldSession_);
  if (trace) WriteDebugLog(kTag, "Closing HTTP SMSC Keep-Alive socket");
  held_.reset();
}

void HttpSendStep::EndOfPass(LinkThread& t) {
  // With keep-alive, the held connection never outlives a pass.
  if (set.keepAlive) CloseHeld(true);
  LinkSleep(t, 1000);
}

void HttpSendStep::AfterResult(Outcome outcome) {
  // The siblings are moved into SettleSiblings and then cleared, since a moved-from vector's
  // contents are not specified.
  SettleSiblings(std::move(siblings_), outcome);
  siblings_.clear();
}

SendDisposition HttpSendStep::Send(LinkThread& t, const OutcomeRules& rules, ClaimedMessage& m, const HttpEndpoint& to,
                                   SendResult& result) {
  SMSMessageRecord& r = m.record;
  // Siblings from an earlier message must not be settled together with this one.
  siblings_.clear();
  UdhPorts ports = FindUdhPorts(r.UDH);
  const bool wap = ports.destination.has_value();
  // A message with a UDH destination port counts as WAP and gets "WAP" as its service type when it
  // had none.
  if (wap && r.ServiceType[0] == '\0') CopyBounded(r.ServiceType, "WAP", sizeof r.ServiceType);

  HttpOutgoing out;
  out.record = &r;
  out.wap = wap;
  bool joinedMessage = false;
  // Only "SAR-" files are joined, and only when long messages are sent whole or WAP goes through
  // its own template. An incomplete set is deferred.
  if ((set.sendLongMessage || (wap && !set.templateWap.empty())) && TextStartsWithNoCase(m.fileName, "SAR-")) {
    std::string joined;
    switch (JoinSegments(m, siblings_, joined)) {
      case JoinResult::Incomplete: return SendDisposition::Deferred;
      case JoinResult::Joined:
        out.data = std::move(joined);
        joinedMessage = true;
        break;
      case JoinResult::NotJoined: break;
    }
  }
  if (!joinedMessage) out.data = r.Data;

  // Preparation: the joined UDH gives the ports the fields use.
  out.binary = r.UDH[0] != '\0' || r.Binary != 0;
  out.ports = FindUdhPorts(r.UDH);
  // The UDH length in octets modulo 7 is handed to the unpacking as its septet phase: a 6-octet
  // UDH gives 6 and a 7-octet one gives 0.
  const unsigned phase = static_cast<unsigned>(strlen(r.UDH) / 2) % 7;
  if (set.longTextAsText && out.binary && IsGSM7BitDCS(r.DCS)) {
    out.data = UnpackGSM7HexToUTF8(out.data, phase);
    out.binary = false;
  }
  // UCS2 becomes UTF-8 text only for the plain HTTP link, and with a UDH only when long text is
  // also sent as text.
  if (!sdk_ && set.unicodeAsText && out.binary && IsUCS2DCS(r.DCS) && (r.UDH[0] == '\0' || set.longTextAsText)) {
    out.data = UCS2HexToUTF8(out.data);
    out.binary = false;
  }
  // The record is brought in line with what is sent, so later steps see the final binary flag.
  r.Binary = out.binary ? 1 : 0;
  out.recipient = r.PhoneNumber;
  const bool senderAllowed = r.Sender[0] != '\0' && (set.senderOverride || InCommaList(r.Sender, set.senderList.c_str()));
  // A given sender is used only when the link overrides the sender list or the list names it.
  // Otherwise, and when no sender is given, the link's first sender goes out.
  out.sender = senderAllowed ? std::string(r.Sender) : set.firstSender;
  m.senderUsed = out.sender;
  // The id is the file name up to its first dot: "ABC.SMS" gives "ABC".
  out.messageId = m.fileName.substr(0, m.fileName.find('.'));
  out.queueFilePath = m.path;
  out.parts = HttpPartCount(set, out);

  // Parts go out in order, and the first part that does not end Sent ends the whole message,
  // including parts already sent.
  for (unsigned part = 0; part < out.parts; ++part) {
    switch (SendPart(t, out, part, to, result)) {
      case PartEnd::Sent: continue;
      case PartEnd::ConnectionFailed:
        // The link is down, not the message: it waits for the connection to return.
        t.linkDown = 1;
        ++t.failureCount;
        SetLinkErrorState(t.linkName, result.errorText);
        // Never final, even with RetryMaxAttempts 0: an unreachable service
        // centre is no reason to give a message up.
        result.temporary = true;
        return SendDisposition::Completed;
      case PartEnd::Final:
        result.final = true;
        return SendDisposition::Completed;
      case PartEnd::Failed: return SendDisposition::Completed;
    }
  }
  // Status 0 marks success only after every part was sent.
  result.status = 0;
  result.idRecorded = true;  // stored under "HTTP" by SendPart, or not at all
  // Joined siblings are recorded as sent with the same sender and the last part's SMSC id.
  if (!siblings_.empty()) RecordSiblingsSent(t, rules, siblings_, m.senderUsed, result.smscId);
  return SendDisposition::Completed;
}

HttpSendStep::PartEnd HttpSendStep::SendPart(LinkThread& t, const HttpOutgoing& message, unsigned part,
                                             const HttpEndpoint& to, SendResult& result) {
  const unsigned port = static_cast<unsigned>(to.port);
  // Status defaults to 1; connection failures pass -1 and HTTP failures pass the status code.
  auto fail = [&](PartEnd end, std::string text, int status = 1) {
    result.status = status;
    result.errorText = std::move(text);
    return end;
  };
  // SSL is used only when the SSL library is present, whatever the setting says.
  const bool ssl = set.useSSL && HttpSslApi() != nullptr;
  const bool proxied = !set.proxy.empty();
  // A port outside 1 to 65535 is treated as the link being unreachable.
  if (to.port <= 0 || to.port > 65535)
    return fail(PartEnd::ConnectionFailed, Format("HTTPSMSC:  Unable to connect to server %s:%u", to.host.c_str(), port),
                -1);
  // Another endpoint's messages never ride on this one's connection.
  if (held_ && !(set.keepAlive && heldFor_ == to)) CloseHeld(false);

  std::string hostText = to.host;
  // The Host line leaves out the default port, 80 for plain and 443 for SSL; any other port is
  // appended.
  if (!((to.port == 80 && !ssl) || (to.port == 443 && ssl))) hostText += Format(":%u", port);
  bool usedMessageId = false;
  std::string target = FillHttpTemplate(set, t.sectionName, message, part, &usedMessageId);
  // The filled template becomes the request path, with a leading "/" added when missing.
  if (!target.starts_with("/")) target.insert(0, "/");

  HttpRequest request;
  // The URL itself always names the port.
  request.url = (ssl ? "https://" : "http://") + to.host + Format(":%u", port) + target;
  request.headAsGiven = true;
  request.headers.emplace_back("User-Agent", kHttpUserAgent);
  // Through a proxy without SSL the target names the host: no Host line.
  if (!proxied || ssl) request.headers.emplace_back("Host", hostText);
  if (set.useAuth) request.headers.emplace_back("Authorization", "Basic " + EncodeBase64(set.userName + ":" + set.password));
  request.headers.emplace_back("Accept", "*/*");
  request.headers.emplace_back("Connection", set.keepAlive ? "Keep-Alive" : "close");
  // Estimates the request head: the target, a fixed allowance for the request line, and each
  // header's name and value plus four octets of separator and line end. A head this long would
  // fail at every try, so the failure is final.
  size_t requestBytes = (proxied && !ssl ? 19 + hostText.size() : 15) + target.size();
  for (const auto& [name, value] : request.headers) requestBytes += name.size() + value.size() + 4;
  if (requestBytes > kMaxHttpLinkRequestBytes) {
    return fail(PartEnd::Final, Format("HTTPSMSC:  Request of %zu octets is longer than the %zu this link sends",
                                       requestBytes, kMaxHttpLinkRequestBytes));
  }
  request.proxy = set.proxy;
  request.proxyLoopback = true;
  // The kept connection goes into the request's slot and comes back when the
  // server keeps it.
  UniqueFd slotSocket = std::move(held_);
  HalvecSession slotSession = std::exchange(heldSession_, nullptr);
  if (set.keepAlive) {
    // Without keep-alive the slot stays unused. The check above has already emptied it, since it
    // closes any held connection when keep-alive is off.
    request.keepAliveSocket = &slotSocket;
    request.keepAliveSession = &slotSession;
  }
  // The request and the whole answer within one limit: an SMSC that drips
  // its answer cannot hold the link thread longer.
  request.silenceSeconds = kAnswerSeconds;
  request.deadline = Deadline::After(std::chrono::seconds(kAnswerSeconds));
  request.acceptErrorStatus = true;
  request.followRedirects = false;
  request.traceTag = kTag;

  SMSMessageRecord& r = const_cast<SMSMessageRecord&>(*message.record);
  // Cleared before sending, so an id from an earlier part or try is not kept when this answer
  // brings none.
  r.ReceiptMessageId[0] = '\0';
  HttpResponse response;
  const bool answered = SendHttpRequest(request, response);
  // The slot's contents come back whatever the outcome, and heldFor_ records the endpoint they
  // belong to.
  held_ = std::move(slotSocket);
  heldSession_ = slotSession;
  heldFor_ = to;
  if (!answered) {
    std::string proxyHost;
    int proxyPort = 0;
    if (proxied) {
      SplitHostPort(set.proxy, proxyHost, proxyPort);
      if (proxyPort == 0) proxyPort = 80;
    }
    // Connect, proxy and TLS failures mean the link is down (status -1). A request that cannot be
    // sent is final, and anything else is a failed try.
    switch (response.failure) {
      case HttpFailure::kConnect:
        return fail(PartEnd::ConnectionFailed,
                    proxied ? Format("HTTPSMSC:  Unable to connect to proxy server %s:%u", proxyHost.c_str(),
                                     static_cast<unsigned>(proxyPort))
                            : Format("HTTPSMSC:  Unable to connect to server %s:%u", to.host.c_str(), port),
                    -1);
      case HttpFailure::kProxy:
        return fail(PartEnd::ConnectionFailed,
                    Format("HTTPSMSC:  Proxy server rejected request to connect to %s:%u", to.host.c_str(), port), -1);
      case HttpFailure::kTls:
        return fail(PartEnd::ConnectionFailed,
                    Format("HTTPSMSC:  Unable to negotiate SSL/TLS connection to %s:%u -- %s", to.host.c_str(), port,
                           response.diagnostic.c_str()),
                    -1);
      case HttpFailure::kRequest:
        return fail(PartEnd::Final,
                    Format("HTTPSMSC:  Request to server %s:%u cannot be sent as it is", to.host.c_str(), port));
      case HttpFailure::kStatus:
        return fail(PartEnd::Failed, "HTTPSMSC:  Connection failed, HTTP status code = 0.");
      case HttpFailure::kNone:
      case HttpFailure::kAnswer: break;
    }
    return fail(PartEnd::Failed, Format("HTTPSMSC:  Invalid response from server %s:%u", to.host.c_str(), port));
  }
  const std::string& answer = response.raw;
  // A keep-alive request that came back without a held socket means the server did not keep the
  // connection.
  if (set.keepAlive && !held_) WriteDebugLog(kTag, "Keep-Alive socket not supported by HTTP SMSC");
  auto keepOrClose = [&](bool succeeded) {
    // The connection is kept only after a success and only when the server left it open.
    if (succeeded && held_) return;
    CloseHeld(false);
    if (set.keepAlive) WriteDebugLog(kTag, "Closing HTTP SMSC keep-alive socket");
  };

  const int status = response.status;
  // 401 and 403 get their own texts. They and every other non-2xx status are failed tries carrying
  // the status, with a status of 0 becoming 1.
  if (status == 401) {
    keepOrClose(false);
    return fail(PartEnd::Failed, "HTTPSMSC:  Invalid user name or password", status);
  }
  if (status == 403) {
    keepOrClose(false);
    return fail(PartEnd::Failed,
                "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed "
                "from this IP address.",
                status);
  }
  if (status < 200 || status > 299) {
    keepOrClose(false);
    return fail(PartEnd::Failed,
                Format("HTTPSMSC:  Connection failed, HTTP status code = %u.", static_cast<unsigned>(status)),
                status == 0 ? 1 : status);
  }
  if (!sdk_) {
    // Failure patterns are checked before success ones, so an answer matching both counts as a
    // failure. Neither check applies to the SDK link.
    if (MatchParseFailure(t.sectionName, answer)) {
      keepOrClose(false);
      return fail(PartEnd::Final, "HTTPSMSC:  Failure Response from SMSC");
    }
    if (!MatchParseSuccess(t.sectionName, answer)) {
      keepOrClose(false);
      return fail(PartEnd::Final, "HTTPSMSC:  SMSC Response indicates Failure");
    }
  }
  // When the request carried the queue file's id, that id is registered as the SMSC's; otherwise
  // the id is parsed from the answer.
  if (usedMessageId) {
    if (set.trackReceipts) {
      SMSCMessageIdAdd("HTTP", message.messageId.c_str(), message.messageId.c_str(), r.SubmitUser,
                       message.sender.c_str(), r.PhoneNumber);
    }
  } else {
    const std::string id = ParseResponseMessageId(answer, set.messageIdPrefix);
    if (!id.empty()) {
      // With several parts, each answer overwrites the id, so the last part's id remains.
      result.smscId = id;
      CopyBounded(r.ReceiptMessageId, id, sizeof r.ReceiptMessageId);
      if (set.trackReceipts) {
        SMSCMessageIdAdd("HTTP", id.c_str(), message.messageId.c_str(), r.SubmitUser, message.sender.c_str(),
                         r.PhoneNumber);
        if (!sdk_) WriteDebugLogF(kTag, "Receipt message id %s accepted for %s", id.c_str(), message.messageId.c_str());
      }
    }
  }
  keepOrClose(true);
  return PartEnd::Sent;
}

// ---- The branch -----------------------------------------------------------------------------

HttpBranchBase::HttpBranchBase(LinkThread& t, bool sdk) : step_(sdk) {
  // Settings are loaded once here; CheckReload refreshes them later.
  LoadHttpSet(static_cast<int>(t.linkNumber), t.sectionName, step_.set);
}

void HttpBranchBase::ApplyLinkDefaults(SMSMessageRecord& r) const {
  // DisableReceipts clears both the delivery and the non-delivery receipt flags.
  if (step_.set.disableReceipts) r.Flags &= ~(kMsgReceiptRequested | kMsgNonDelReceiptRequested);
}

bool HttpBranchBase::CheckReload(LinkThread& t) {
  return CheckReloadHttpSet(static_cast<int>(t.linkNumber), t.sectionName, step_.set) != 0;
}

namespace {

class HttpBranch : public HttpBranchBase {
 public:
  // The endpoint is parsed from the link name once, for the branch's whole life.
  explicit HttpBranch(LinkThread& t) : HttpBranchBase(t, false), link_(HttpLinkEndpoint(t.linkName)) {}
  bool Connect(LinkThread& t, std::string& failure) override { return step_.TestConnection(t, link_, failure); }
  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    return step_.Send(t, Rules(t), *m, link_, result);
  }

 private:
  HttpEndpoint link_;
};

}  // namespace

std::unique_ptr<LinkBranch> MakeHttpBranch(LinkThread& t) { return std::make_unique<HttpBranch>(t); }
