// 2-way commands: choosing the row, expanding its fields, and running it as a
// URL, a mail or a program. A received text is untrusted: fields are put
// inside a program's arguments after the command line is split, and into mail
// headers only without control characters.
#include "gateway/routing/two_way_command.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "gateway/routing/inbound_sink.h"
#include "gateway/routing/sms_reply.h"
#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "shared/encoding/code_pages.h"
#include "codec/gsm_alphabet.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_form.h"
#include "shared/http/http_ssl.h"
#include "shared/queue/alerts.h"
#include "shared/queue/extra_parms.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Field and row lengths are cut to these limits rather than rejected.
constexpr size_t kFirstWordChars = 199;
constexpr size_t kKeywordChars = 249;
constexpr size_t kCommandChars = 2047;
constexpr size_t kRecipientsChars = 1023;
constexpr size_t kExpandedChars = 8192;
constexpr size_t kReceiptIdChars = 149;
constexpr size_t kReplyChars = 8191;
constexpr size_t kProgramOutputBytes = 10239;
constexpr size_t kMailAddressChars = 1023;
constexpr unsigned kUtf8CodePage = 65001;
constexpr const char* kBinaryField = "@@Binary@@";
constexpr std::string_view kOptionPrefix = "SMPPOption_";
constexpr const char* kTraceTag = "GetProgramToExecute";
constexpr const char* kExecuteTag = "ExecuteTwoWayCommand";

// Atomic so tests can change it while threads run. Each program run reads it once at start.
std::atomic<unsigned> programTimeoutSeconds{300};

// The cast makes bytes at or above 0x80 non-blank, so UTF-8 letters stay inside words. Every
// control character counts as a separator.
bool AtOrBelowBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Returns "HELP" for "HELP me". A text that starts with a blank gives an empty word. The word is
// cut at 199 bytes.
std::string_view FirstWord(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !AtOrBelowBlank(text[n])) ++n;
  return text.substr(0, std::min(n, kFirstWordChars));
}

// Only spaces and tabs are skipped after the word, so "HELP\nme" gives "\nme".
std::string_view AfterFirstWord(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !AtOrBelowBlank(text[n])) ++n;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t')) ++n;
  return text.substr(n);
}

// URL-encodes the value by replacing a placeholder with it through ReplaceAllURLEncoded.
std::string UrlEscaped(std::string_view value) {
  std::string out = "@@V@@";
  ReplaceAllURLEncoded(out, "@@V@@", value);
  return out;
}

// A row: keyword, command, reply, recipients. With fewer than two tabs the
// last blank becomes a tab, twice at most, so "KEY command Yes" reads as three fields.
struct Row {
  std::string keyword, command, reply, recipients;
};

// "KEY command Yes" has no tabs and becomes "KEY\tcommand\tYes". The blanks are taken from the
// right, so "KEY prog arg Yes" becomes keyword "KEY prog", command "arg". A command with blanks
// therefore needs tabs around it.
Row SplitRow(std::string row) {
  for (int i = 0; i < 2 && std::count(row.begin(), row.end(), '\t') < 2; ++i) {
    size_t blank = row.rfind(' ');
    if (blank == std::string::npos) break;
    row[blank] = '\t';
  }
  std::vector<std::string> f;
  size_t pos = 0;
  // At most three fields are split off at tabs. The rest is the fourth, and missing fields are
  // left empty by the resize.
  while (f.size() < 3) {
    size_t tab = row.find('\t', pos);
    if (tab == std::string::npos) break;
    f.push_back(row.substr(pos, tab - pos));
    pos = tab + 1;
  }
  f.push_back(row.substr(pos));
  f.resize(4);
  size_t tab = f[3].find('\t');
  if (tab != std::string::npos) f[3].resize(tab);
  Row r;
  r.keyword = f[0].substr(0, kKeywordChars);
  r.command = f[1].substr(0, kCommandChars);
  // The reply field is not cut, because only IsYes reads it.
  r.reply = f[2];
  r.recipients = f[3].substr(0, kRecipientsChars);
  return r;
}

using Fields = std::vector<std::pair<std::string_view, std::string>>;

// One pass over the template: a value put in is never searched for fields again.
std::string Expand(std::string_view templ, const Fields& fields, bool urlEscape) {
  std::string out;
  size_t pos = 0;
  while (pos < templ.size()) {
    size_t open = templ.find("@@", pos);
    if (open == std::string_view::npos) break;
    size_t close = templ.find("@@", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view name = templ.substr(open + 2, close - open - 2);
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const auto& f) { return TextEqualsNoCase(f.first, name); });
    if (field == fields.end()) {
      out.append(templ.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    out.append(templ.substr(pos, open - pos));
    out += urlEscape ? UrlEscaped(field->second) : field->second;
    pos = close + 2;
  }
  out.append(templ.substr(pos));
  if (out.size() > kExpandedChars) out.resize(kExpandedChars);
  return out;
}

// "ab.REQ" and "ab" both give "ab.req". An empty ID stays empty and gets no suffix.
std::string ReceiptIdField(std::string_view id) {
  if (id.empty()) return {};
  std::string r(id.substr(0, kReceiptIdChars));
  if (r.size() >= 4 && TextEqualsNoCase(std::string_view(r).substr(r.size() - 4), ".req")) r.resize(r.size() - 4);
  return r + ".req";
}

// The low byte as two uppercase hex digits: 8 gives "08".
std::string Hex02(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// The caller passes firstWord and text, already converted and cleaned for the command kind. Every
// other field comes raw from the message. FULLSMS and TEXT carry the same text.
Fields FieldsOf(const TwoWayMessage& m, std::string_view firstWord, std::string_view text) {
  return {{"SENDER", std::string(m.sender)},
          {"RECIP", std::string(m.recipient)},
          {"SMSPREFIX", std::string(firstWord)},
          {"FULLSMS", std::string(text)},
          {"TEXT", std::string(text)},
          {"SMS", std::string(AfterFirstWord(text))},
          {"Binary", m.binary ? "1" : "0"},
          {"UDH", std::string(m.udh)},
          {"PID", Hex02(m.pid)},
          {"DCS", Hex02(m.dcs)},
          {"MESSAGEID", std::string(m.messageId)},
          {"RECEIPTMESSAGEID", ReceiptIdField(m.receiptMessageId)},
          {"SERVICETYPE", std::string(m.serviceType)},
          {"RECEIVEDSMSC", std::string(m.receivedSMSC)},
          {"SMSCROUTE", std::string(m.route)},
          {"MSGDATE", std::string(m.date)},
          {"MSGTIME", std::string(m.time)}};
}

// The text in the code page (0 or UTF-8: as it is); unchanged when it cannot be converted.
std::string ToCodePage(std::string_view text, unsigned codePage) {
  if (codePage == 0 || codePage == kUtf8CodePage) return std::string(text);
  std::optional<std::string> converted = UTF8ToLocalString(text, codePage);
  return converted ? *converted : std::string(text);
}

// Converts text in the code page to UTF-8. Code page 0 and UTF-8 pass through unchanged.
std::string FromCodePage(std::string_view text, unsigned codePage) {
  if (codePage == 0 || codePage == kUtf8CodePage) return std::string(text);
  return ConvertToUTF8(text, codePage);
}

// Returns 0, meaning no conversion, for an empty or "utf-8" charset and for a charset that
// CharsetToCodePage maps to 0. The what format receives the charset name and is traced only for a
// non-zero page.
unsigned ReceiveCharsetCodePage(bool trace, const char* what) {
  std::string charset = tarsk::ReceiveSMSCharset();
  if (charset.empty() || TextEqualsNoCase(charset, "utf-8")) return 0;
  unsigned cp = CharsetToCodePage(charset);
  if (cp != 0 && trace) WriteDebugLogF(kTraceTag, what, charset.c_str());
  return cp;
}

// The reply goes to the received message's sender, from its recipient. The route is kept only with
// replySameServer. A reply that fails to queue does not change the command's outcome.
void SendReply(const TwoWayMessage& m, const TwoWaySettings& s, std::string_view text,
               std::vector<FlushTicket>& published) {
  (void)BuildSMSReply(m.sender, m.recipient, text, s.replySameServer ? m.route : std::string_view(),
                      m.copiedOptions, &published);
}

// The base is recorded before the fetch so that a kept-alive connection is reused only for the
// same base. It is cleared when keep-alive is off, so no later call compares against it.
TwoWayOutcome RunUrl(const TwoWayMessage& m, const TwoWaySettings& s, const ChosenCommand& c,
                     TwoWayConnection& connection, std::vector<FlushTicket>& published) {
  connection.CloseIfDead();
  std::string base = GetURLBase(c.command);
  if (connection.open() && !TextEqualsNoCase(base, connection.base_)) connection.Close();
  connection.base_ = base;
  bool keepAlive = TarskStartSettings().twoWayKeepAlive;
  std::string response, contentType;
  size_t headerLength = 0, bodyLength = 0;
  int got = RetrieveURL(c.command, s.proxy.empty() ? nullptr : s.proxy.c_str(), response, contentType, headerLength,
                        bodyLength, 0, true, keepAlive ? &connection.socket_ : nullptr,
                        keepAlive ? &connection.session_ : nullptr, 60);
  if (!keepAlive) connection.base_.clear();
  // Any fetch result other than 1 leaves the message to be tried again later.
  if (got != 1) return TwoWayOutcome::RetryLater;
  std::string_view firstLine(response);
  firstLine = firstLine.substr(0, firstLine.find_first_of("\r\n"));
  size_t blank = firstLine.find(' ');
  // The status is the first token after the first blank. "HTTP/1.1 404 Not Found" starts with 4
  // and counts as an error answer. "200" passes, and so does a token that does not start with a
  // digit.
  if (blank != std::string_view::npos) {
    size_t code = firstLine.find_first_not_of(' ', blank);
    if (code != std::string_view::npos && code < firstLine.size() && std::isdigit(static_cast<unsigned char>(firstLine[code])) &&
        firstLine[code] != '2') {
      WriteDebugLogF(kExecuteTag, "HTTP response indicates error %s", response.c_str());
      return TwoWayOutcome::ErrorAnswer;
    }
  }
  // Without a reply the body is never read.
  if (!c.reply) return TwoWayOutcome::Ran;
  // A non-text answer is reported to the sender as a reply instead of failing the command.
  if (!TextStartsWithNoCase(contentType, "text/plain")) {
    std::string text = "Command not completed.  Request returned invalid content type:  " + contentType;
    WriteDebugLog(kExecuteTag, text.c_str());
    SendReply(m, s, text, published);
    return TwoWayOutcome::Ran;
  }
  // The body starts at headerLength, clamped to the response size, with leading blanks dropped.
  // Trailing blanks stay.
  std::string_view body = std::string_view(response).substr(std::min(headerLength, response.size()));
  while (!body.empty() && AtOrBelowBlank(body.front())) body.remove_prefix(1);
  WriteDebugLog(kExecuteTag, std::string(body).c_str());
  if (body.empty()) {
    WriteDebugLog(kExecuteTag, "Command response is blank, no reply will be sent");
    return TwoWayOutcome::Ran;
  }
  std::string text(body.substr(0, kReplyChars));
  unsigned cp = ReceiveCharsetCodePage(true, "Converting character set for 2-way command response to %s");
  if (cp != 0) text = FromCodePage(text, cp);
  SendReply(m, s, text, published);
  return TwoWayOutcome::Ran;
}

// Addresses of one header value, split at ",".
std::vector<std::string> SplitAddresses(std::string_view list) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string a(list.substr(pos, comma - pos));
    TrimTrailingBlanks(a);
    size_t lead = a.find_first_not_of(" \t");
    if (lead != std::string::npos) out.push_back(a.substr(lead));
    pos = comma + 1;
  }
  return out;
}

// GetProgramToExecute chose this kind only for a command that starts with "mailto:", which the
// substr relies on. A list with no "@" anywhere, query included, gets an error reply and counts as
// run.
TwoWayOutcome RunMail(const TwoWayMessage& m, const TwoWaySettings& s, const ChosenCommand& c,
                      std::vector<FlushTicket>& published) {
  std::string_view list = std::string_view(c.command).substr(7);  // after "mailto:"
  if (list.find('@') == std::string_view::npos) {
    SendReply(m, s,
              "Invalid e-mail recipient: " + std::string(list) +
                  ".  Please specify a valid e-mail address to start the text of your message.",
              published);
    return TwoWayOutcome::Ran;
  }
  size_t question = list.find('?');
  std::string_view addresses = list.substr(0, question);
  std::string query = question == std::string_view::npos ? std::string() : std::string(list.substr(question));
  TwoWayMail mail;
  // The sender's part before any "@" becomes the local part of the From address.
  std::string_view sender = m.sender.substr(0, m.sender.find('@'));
  mail.from = std::string(sender) + "@" + pavo::SMSDomainName();
  mail.addresses.emplace_back("To", SplitAddresses(addresses));
  // The mailto query read as a request line's parameters.
  const HttpForm form = HttpForm::OfText(query);
  // The to, cc and bcc parameters each add a separate header entry after the path's To entry.
  // Header entries left without addresses are then removed.
  for (auto [param, header] : {std::pair{"to", "To"}, std::pair{"cc", "Cc"}, std::pair{"bcc", "Bcc"}}) {
    if (std::string value = form.Value(param, kMailAddressChars); !value.empty()) {
      mail.addresses.emplace_back(header, SplitAddresses(value));
    }
  }
  std::erase_if(mail.addresses, [](const auto& h) { return h.second.empty(); });
  std::string subject = form.Value("subject", kExpandedChars - 1);
  mail.subject = subject.empty() ? "SMS" : subject;
  std::string body = form.Value("body", kExpandedChars - 1);
  mail.body = body.empty() ? c.mailBody : body;
  FlushTicket ticket = kNothingToFlush;
  // A spool failure returns before any ticket is added, and the message is retried later.
  if (SpoolMailFile(FormatTwoWayMail(mail), &ticket).empty()) return TwoWayOutcome::RetryLater;
  published.push_back(ticket);
  return TwoWayOutcome::Ran;
}

// stdout and stderr are captured together, up to kProgramOutputBytes, and the run stops on
// StopRequested or the timeout. A program that fails to start sends its error reply even when the
// row asks for no reply.
TwoWayOutcome RunProgramCommand(const TwoWayMessage& m, const TwoWaySettings& s, const ChosenCommand& c,
                                std::vector<FlushTicket>& published) {
  RunOptions options;
  options.timeoutSeconds = programTimeoutSeconds.load();
  options.captureOutput = true;
  options.captureStderr = true;
  options.maxOutput = kProgramOutputBytes;
  options.stopFlag = &StopRequested;
  RunResult result = RunProgram(c.argv, options);
  if (!result.started) {
    SendReply(m, s, "Command not completed.  System error executing associated command.", published);
    return TwoWayOutcome::Ran;
  }
  if (!c.reply) return TwoWayOutcome::Ran;
  std::string& out = result.output;
  if (out.size() > kProgramOutputBytes) out.resize(kProgramOutputBytes);
  WriteDebugLog(kExecuteTag, out.c_str());
  size_t first = 0;
  while (first < out.size() && AtOrBelowBlank(out[first])) ++first;
  if (first == out.size()) {
    WriteDebugLog(kExecuteTag, "Command response is blank, no reply will be sent");
    return TwoWayOutcome::Ran;
  }
  // The output is converted from the default code page, after its leading blanks.
  SendReply(m, s, FromCodePage(std::string_view(out).substr(first), TarskStartSettings().defaultCodePage), published);
  return TwoWayOutcome::Ran;
}

}  // namespace

// Can be called again on a closed connection, because each part is checked before it is freed.
// Clearing base_ makes the next URL record its own base.
void TwoWayConnection::Close() {
  if (session_ != nullptr) FreeSession(session_);
  session_ = nullptr;
  if (socket_) CloseSocketGracefully(std::move(socket_), 5);
  base_.clear();
}

// Closes only a socket that exists and is no longer alive.
void TwoWayConnection::CloseIfDead() {
  if (socket_ && !IsSocketAlive(socket_.get())) Close();
}

// messageId, date, time and copiedOptions are not set here and keep their defaults.
TwoWayMessage TwoWayMessageOf(const SMSMessageRecord& r) {
  TwoWayMessage m;
  m.sender = r.Sender;
  m.recipient = r.PhoneNumber;
  m.text = r.Data;
  m.udh = r.UDH;
  m.dcs = r.DCS;
  m.pid = r.PID;
  m.binary = r.Binary != 0;
  m.smppOptions = r.SMPPOptions;
  m.serviceType = r.ServiceType;
  m.receivedSMSC = r.ReceivedSMSC;
  m.route = r.ModemRouteName;
  m.receiptMessageId = r.ReceiptMessageId;
  return m;
}

TwoWaySettings ReadTwoWaySettings() {
  TwoWaySettings s;
  s.proxy = tarsk::TwoWayProxy();
  s.replySameServer = tarsk::TwoWayReplySameServer();
  return s;
}

// Rows ReceiveSMSCommand1 onward are read up to the first empty one. The score is firstWord length
// + 1 for an exact keyword and the pattern length otherwise, and only a higher score replaces the
// winner. For "HELP", row "HELP" scores 5 and beats "HEL*" with 4. "HELP*" also scores 5, so
// whichever comes first wins.
bool GetProgramToExecute(const TwoWayMessage& m, ChosenCommand& chosen) {
  chosen = ChosenCommand();
  std::string_view firstWord = FirstWord(m.text);
  std::string command;
  bool reply = false, found = false, recipientBound = false;
  size_t best = 0;
  for (unsigned n = 1;; ++n) {
    std::string text = tarsk::ReceiveSMSCommand(n);
    if (text.empty()) break;
    Row row = SplitRow(std::move(text));
    if (!MatchWildcard(row.keyword, firstWord)) continue;
    bool bound = !row.recipients.empty() && row.recipients != "*";
    // The first row bound to a matching recipient discards any earlier unbound winner. After that,
    // unbound rows are skipped, so bound rows outrank every unbound one.
    if (bound) {
      if (!MatchWildcardList(row.recipients, m.recipient)) continue;
      if (!recipientBound) {
        recipientBound = true;
        found = false;
        best = 0;
      }
    } else if (recipientBound) {
      continue;
    }
    size_t score = TextEqualsNoCase(row.keyword, firstWord) ? firstWord.size() + 1 : row.keyword.size();
    if (score > best) {
      best = score;
      found = true;
      command = row.command;
      reply = IsYes(row.reply) != 0;
    }
  }
  if (!found) return false;
  // A binary message runs only a command that contains @@Binary@@. Otherwise it counts as having
  // no command.
  if (m.binary && FindStringNoCase(command, kBinaryField) == std::string_view::npos) return false;
  WriteDebugLog(kTraceTag, command.c_str());
  unsigned cp = ReceiveCharsetCodePage(true, "Converting character set for received SMS message to %s");

  chosen.reply = reply;
  // Field values are converted to the receive charset and URL-escaped. Each known SMPP option is
  // then appended as SMPPOption_<name>=<value>.
  if (TextStartsWithNoCase(command, "http://") || TextStartsWithNoCase(command, "https://")) {
    chosen.kind = CommandKind::Url;
    std::string word = ToCodePage(firstWord, cp), text = ToCodePage(m.text, cp);
    chosen.command = Expand(command, FieldsOf(m, word, text), true);
    for (auto& [name, value] : KnownSMPPOptions(m.smppOptions)) {
      // A URL without a query starts one: "&" would only lengthen its path.
      chosen.command += chosen.command.find('?') == std::string::npos ? "?" : "&";
      chosen.command += UrlEscaped(std::string(kOptionPrefix) + name) + "=" + UrlEscaped(value);
    }
  } else if (TextEqualsNoCase(command, "mailto:@@SMSPREFIX@@")) {
    chosen.kind = CommandKind::Mail;
    chosen.command = "mailto:" + std::string(firstWord);
    chosen.mailBody = std::string(AfterFirstWord(m.text));
  } else if (TextStartsWithNoCase(command, "mailto:")) {
    chosen.kind = CommandKind::Mail;
    chosen.command = Expand(command, FieldsOf(m, firstWord, m.text), true);
    chosen.mailBody = m.text;
  } else {
    chosen.kind = CommandKind::Program;
    WriteDebugLog("smsData Before", m.text.c_str());
    unsigned programCp = cp != 0 ? cp : TarskStartSettings().defaultCodePage;
    std::string word = ToCodePage(firstWord, programCp), text = ToCodePage(m.text, programCp);
    WriteDebugLog("smsData After", text.c_str());
    for (char& ch : text)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    Fields fields = FieldsOf(m, word, text);
    chosen.command = command;
    for (const std::string& arg : SplitCommandLine(command)) chosen.argv.push_back(Expand(arg, fields, false));
  }
  WriteDebugLog(kTraceTag, chosen.command.c_str());
  return true;
}

TwoWayOutcome ExecuteTwoWayCommand(const TwoWayMessage& m, const TwoWaySettings& s, TwoWayConnection& connection,
                                   std::vector<FlushTicket>& published) {
  ChosenCommand c;
  if (!GetProgramToExecute(m, c)) return TwoWayOutcome::NoCommand;
  WriteDebugLogF(kExecuteTag, "Executing %s", c.command.c_str());
  switch (c.kind) {
    case CommandKind::Url:
      return RunUrl(m, s, c, connection, published);
    case CommandKind::Mail:
      return RunMail(m, s, c, published);
    case CommandKind::Program:
      return RunProgramCommand(m, s, c, published);
  }
  // Reached only for a kind outside the three cases.
  return TwoWayOutcome::NoCommand;
}

// The names are separated by "," when the list has any comma, else by ";". Each trimmed name is
// found anywhere in smppOptions, without regard to case, and its item up to the next ";" is copied
// in the order of the names. With names "a,b" and options "SMPPOption_b=2;SMPPOption_a=1", the
// result is "SMPPOption_a=1;SMPPOption_b=2".
std::string CopyReplyOptions(std::string_view smppOptions) {
  if (smppOptions.empty()) return {};
  std::string names = tarsk::TwoWayReplyCopySMPPOptions();
  if (names.empty()) return {};
  char separator = names.find(',') != std::string::npos ? ',' : ';';
  std::string copied;
  size_t pos = 0;
  while (pos <= names.size()) {
    size_t end = names.find(separator, pos);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(pos, end - pos);
    TrimTrailingBlanks(name);
    name.erase(0, name.find_first_not_of(" \t") == std::string::npos ? name.size() : name.find_first_not_of(" \t"));
    pos = end + 1;
    if (name.empty()) continue;
    size_t at = FindStringNoCase(smppOptions, std::string(kOptionPrefix) + name + "=");
    if (at == std::string_view::npos) continue;
    std::string_view item = smppOptions.substr(at);
    item = item.substr(0, item.find(';'));
    if (!copied.empty()) copied += ";";
    copied += item;
  }
  return copied;
}

// Only binary records with a GSM 7-bit or UCS-2 DCS become text. Others stay binary and unchanged.
// The unpack receives the UDH byte count mod 7, so UDH "050003A70201" (6 bytes) passes 6. The text
// is copied bounded into Data.
void BinaryDataToText(SMSMessageRecord& r) {
  if (r.Binary == 0) return;
  std::string text;
  if (IsGSM7BitDCS(r.DCS)) {
    text = UnpackGSM7HexToUTF8(r.Data, static_cast<unsigned>(std::string_view(r.UDH).size() / 2) % 7);
  } else if (IsUCS2DCS(r.DCS)) {
    text = UCS2HexToUTF8(r.Data);
  } else {
    return;
  }
  CopyBounded(r.Data, text, sizeof r.Data);
  r.Binary = 0;
}

// Changes the timeout for every later program run in the process.
void SetTwoWayProgramTimeoutForTests(unsigned seconds) { programTimeoutSeconds = seconds; }
