// The unsolicited new-message indications (+CMT, +CDS) a modem puts into its
// replies: where one starts and ends, and taking each out of a reply to hand
// it to the inbound path, acknowledged once the message is stored.
#include <algorithm>
#include <cctype>
#include <string>

#include "gateway/links/modem_device.h"
#include "codec/hex.h"
#include "gateway/links/modem_pdu_decode.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The position after the line end at p (one CR or LF, and a second when one
// follows).
size_t AfterLineEnd(std::string_view text, size_t p) {
  ++p;
  if (p < text.size() && IsLineEnd(text[p])) ++p;
  return p;
}

// The end of the line starting at from and its line end, or npos when the
// line has not ended yet.
size_t LineThrough(std::string_view text, size_t from) {
  const size_t eol = text.find_first_of("\r\n", from);
  return eol == npos ? npos : AfterLineEnd(text, eol);
}

// Header line and the line after it, each ended.
size_t TwoLines(std::string_view text) {
  const size_t second = LineThrough(text, 0);
  return second == npos ? npos : LineThrough(text, second);
}

size_t PduCmtEnd(std::string_view text, size_t headerEol, size_t comma) {
  size_t p = comma + 1;
  while (p < headerEol && text[p] == ' ') ++p;
  size_t length = 0;
  bool digits = false;
  while (p < headerEol && std::isdigit(static_cast<unsigned char>(text[p])) && length < 100000) {
    length = length * 10 + static_cast<size_t>(text[p] - '0');
    digits = true;
    ++p;
  }
  if (!digits || length == 0) return TwoLines(text);
  const size_t body = AfterLineEnd(text, headerEol);
  if (body + 2 > text.size() || !IsHexDigit(text[body]) || !IsHexDigit(text[body + 1])) return npos;
  const size_t smscLength = static_cast<size_t>(HexDigitValue(text[body]) * 16 + HexDigitValue(text[body + 1]));
  const size_t pairs = 1 + smscLength + length;
  for (size_t i = 0; i < pairs * 2; ++i) {
    if (body + i >= text.size() || !IsHexDigit(text[body + i])) return npos;
  }
  return body + pairs * 2;
}

}  // namespace

size_t FindUnsolicitedIndication(std::string_view text) {
  const size_t cmt = FindStringNoCase(text, "+CMT:");
  const size_t cds = FindStringNoCase(text, "+CDS:");
  return std::min(cmt, cds);
}

size_t FindUnsolicitedMessageEnd(std::string_view text) {
  if (TextStartsWithNoCase(text, "+CMT:")) {
    const size_t headerEol = text.find_first_of("\r\n");
    if (headerEol == npos) return npos;
    const std::string_view header = text.substr(0, headerEol);
    if (std::count(header.begin(), header.end(), ',') >= 3) return TwoLines(text);
    const size_t comma = header.find(',');
    if (comma == npos) return TwoLines(text);
    return PduCmtEnd(text, headerEol, comma);
  }
  if (TextStartsWithNoCase(text, "+CDS:")) {
    size_t p = 5;
    while (p < text.size() && text[p] == ' ') ++p;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size()) return npos;
    if (IsLineEnd(text[p])) {
      const size_t body = AfterLineEnd(text, p);
      if (body >= text.size() || !IsHexDigit(text[body])) return npos;
      return LineThrough(text, body);
    }
    if (text[p] == ',') return LineThrough(text, p);
    return npos;
  }
  return npos;
}

namespace {

void Acknowledge(ModemPort& port, int* ackDeferred, const ModemReader& reader) {
  if (!reader.ackEnabled) return;
  if (ackDeferred != nullptr) {
    *ackDeferred = 1;  // the caller is inside an exchange and acknowledges after it
    return;
  }
  WriteDebugLog("FilterCMTandCDS", "OUT: AT+CNMA");
  (void)SendModemCommand(port, "AT+CNMA\r", reader.stop);  // unacknowledged, the network delivers it again
}

// A text-mode +CMT: the sender is the first field, the text the next line.
bool TakeTextMessage(std::string_view header, std::string_view body, const ModemReader& reader) {
  size_t p = header.find(':') + 1;
  while (p < header.size() && header[p] == ' ') ++p;
  if (p < header.size() && header[p] == '"') ++p;
  std::string sender;
  while (p < header.size() && sender.size() < 49) {
    const unsigned char c = static_cast<unsigned char>(header[p]);
    if (c < 0x20 || c == ',' || c == '"') break;
    sender += header[p++];
  }
  std::string text;
  for (char c : body) {
    if (static_cast<unsigned char>(c) < 0x20 || text.size() >= 499) break;
    text += c;
  }
  const std::string_view own = reader.set != nullptr ? std::string_view(reader.set->phoneNumber) : std::string_view();
  const InboundSMS message =
      inbound::Received({.link = reader.linkName, .sender = sender, .recipient = own, .data = text});
  return ProcessInboundSMS(message) != InboundResult::Failed;
}

}  // namespace

int FilterCMT(ModemPort& port, std::string& buffer, int* ackDeferred, const ModemReader& reader) {
  size_t pos = 0;
  for (;;) {
    const size_t found = FindUnsolicitedIndication(std::string_view(buffer).substr(pos));
    if (found == npos) return 1;
    const size_t start = pos + found;
    const std::string_view indication = std::string_view(buffer).substr(start);
    WriteDebugLog("ReceiveModemCommand", "Processing +CMT: Message");
    WriteDebugLog("ReceiveModemCommand", std::string(indication).c_str());
    const size_t length = FindUnsolicitedMessageEnd(indication);
    if (length == npos) {
      WriteDebugLog("FilterCMT", "Incomplete +CMT: or +CDS: Message");
      return 0;
    }
    const size_t headerEol = indication.find_first_of("\r\n");
    const std::string_view header = indication.substr(0, headerEol);
    size_t body = headerEol;
    if (body < length && indication[body] == '\r') ++body;
    if (body < length && indication[body] == '\n') ++body;
    const std::string_view bodyText = indication.substr(body, length - body);
    const bool cmt = TextStartsWithNoCase(indication, "+CMT:");

    bool taken = true;
    if (std::count(header.begin(), header.end(), ',') >= 3) {
      if (cmt) taken = TakeTextMessage(header, bodyText, reader);
      // A text-mode status report carries nothing to match a message by: acknowledged and dropped.
    } else {
      if (bodyText.empty() || !IsHexDigit(bodyText[0])) return 1;
      size_t hexEnd = 0;
      while (hexEnd < bodyText.size() && IsHexDigit(bodyText[hexEnd])) ++hexEnd;
      const std::string_view own =
          reader.set != nullptr ? std::string_view(reader.set->phoneNumber) : std::string_view();
      (void)DecodeModemPDU(reader.linkName, own, bodyText.substr(0, hexEnd), reader.lastReceiveTime, &taken);
    }
    // Acknowledged only once stored: after AT+CNMA the network does not send it again.
    if (taken) {
      Acknowledge(port, ackDeferred, reader);
    } else {
      WriteDebugLog("FilterCMT", "Message not stored, not acknowledged");
    }
    buffer.erase(start, length);
    pos = start;
  }
}
