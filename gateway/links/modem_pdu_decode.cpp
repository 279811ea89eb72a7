// SMS-DELIVER and SMS-STATUS-REPORT PDUs from a modem to inbound messages
// and receipts. Every field is read through a cursor that stays inside the
// decoded octets: a field the PDU does not hold is a missing field, and the
// PDU then goes to the inbound log as it came.
#include "gateway/links/modem_pdu_decode.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "gateway/links/modem_set.h"
#include "gateway/routing/inbound_sink.h"
#include "outside/dorvane/dorvane.h"
#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/queue/phone_number.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ModemReceiveMessages";
// Cap on decoded octets: hex text beyond 2048 digits is dropped, so any field that would lie past
// octet 1024 reads as missing.
constexpr size_t kMaxOctets = 1024;

// snprintf cuts the result at 511 characters; the returned string is the buffer up to its
// terminator.
std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string ToHex(const uint8_t* data, size_t n) { return UpperHex(std::span<const uint8_t>(data, n)); }

// The octets of the hex text (at most 1024; a last single digit is the high
// nibble of a last octet).
std::vector<uint8_t> HexToOctets(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size() && out.size() < kMaxOctets; i += 2) {
    // Two digits make one octet, high nibble first: "07913" gives 0x07, 0x91, 0x30.
    uint8_t v = static_cast<uint8_t>(HexDigitValue(hex[i]) << 4);
    if (i + 1 < hex.size()) v = static_cast<uint8_t>(v | HexDigitValue(hex[i + 1]));
    out.push_back(v);
  }
  return out;
}

// Reads fields in order; a field past the end leaves the cursor failed.
class Cursor {
 public:
  // Holds a reference, so the octets must outlive the cursor; a start past the end makes every
  // later read fail.
  explicit Cursor(const std::vector<uint8_t>& octets, size_t at = 0) : o_(octets), at_(at) {}
  std::optional<uint8_t> Octet() {
    if (at_ >= o_.size()) return std::nullopt;
    return o_[at_++];
  }
  // n octets, or nothing when the PDU does not hold them.
  const uint8_t* Take(size_t n) {
    // The min keeps the subtraction from wrapping when at_ is already past the end: with at_ 10 on
    // 8 octets nothing remains and any n above 0 fails.
    if (n > o_.size() - std::min(at_, o_.size())) return nullptr;
    const uint8_t* p = o_.data() + at_;
    at_ += n;
    return p;
  }
  size_t position() const { return at_; }
  // Octets still unread, 0 once the cursor is at or past the end; used with here() to hand the
  // rest of the PDU as user data.
  size_t left() const { return at_ < o_.size() ? o_.size() - at_ : 0; }
  const uint8_t* here() const { return o_.data() + std::min(at_, o_.size()); }

 private:
  const std::vector<uint8_t>& o_;
  size_t at_;
};

// Digits of swapped semi-octets, low nibble first, up to count digits or a
// filler F.
std::string SemiOctetDigits(const uint8_t* p, size_t octets, size_t count) {
  std::string out;
  // Example: octets 0x21 0x43 0xF5 with count 5 give "12345"; count stops before the filler nibble
  // of an odd-length number.
  for (size_t i = 0; i < octets && out.size() < count; ++i) {
    const unsigned lo = p[i] & 0x0F;
    const unsigned hi = p[i] >> 4;
    if (lo == 0x0F) break;
    out += HexDigitChar(lo);
    if (out.size() >= count || hi == 0x0F) break;
    out += HexDigitChar(hi);
  }
  return out;
}

// An originating or recipient address: length in semi-octets, type, digits.
std::optional<std::string> ReadAddress(Cursor& c, bool alphaBug, const char* lengthTrace) {
  // For a numeric address this length counts digits (semi-octets), not octets.
  const auto length = c.Octet();
  if (!length) return std::nullopt;
  WriteDebugLogF(kTag, lengthTrace, static_cast<unsigned>(*length));
  const auto type = c.Octet();
  if (!type) return std::nullopt;
  long long n = *length;
  // Bits 7, 6 and 4 set in the type octet mark an alphanumeric address, whose body is packed GSM
  // 7-bit text rather than digits.
  const bool alpha = (*type & 0xD0) == 0xD0;
  if (alpha && alphaBug) {
    WriteDebugLog(kTag,
                  "Compensating for AlphaSenderAddressBug (address length bug on messages with Alpha Sender "
                  "noticed first on Sierra Wireless AirCard 750)");
    // Such modems report the length one octet too high: a reported 6 becomes (6 - 1) * 2 = 10
    // semi-octets, i.e. 5 octets.
    n = (n - 1) * 2;
    if (n < 0) return std::nullopt;  // a length of 0 claims no address at all
  }
  // Rounds up, so 11 digits take 6 octets; the last high nibble is the filler.
  const size_t octets = static_cast<size_t>((n + 1) / 2);
  const uint8_t* p = c.Take(octets);
  if (p == nullptr) return std::nullopt;
  if (alpha) {
    const std::string hex = ToHex(p, octets);
    WriteDebugLog(kTag, hex.c_str());
    return UnpackGSM7HexToLatin1(hex, 0);
  }
  std::string digits = SemiOctetDigits(p, octets, static_cast<size_t>(n));
  // Type 0x91 marks an international number and gets a leading "+"; every other type is left bare.
  if (*type == 0x91) digits.insert(0, "+");
  return digits;
}

// A service centre time stamp: each octet two swapped decimal digits.
struct TimeStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int yy = 0;
  int quarters = 0;
  bool negative = false;
};

// Low nibble is the tens digit: 0x21 gives 12. Nibbles above 9 are not checked and yield
// out-of-range values.
int SwappedDecimal(uint8_t o) { return (o & 0x0F) * 10 + (o >> 4); }

std::optional<TimeStamp> ReadTimeStamp(Cursor& c) {
  const uint8_t* p = c.Take(7);
  if (p == nullptr) return std::nullopt;
  TimeStamp t;
  t.yy = SwappedDecimal(p[0]);
  // Two-digit year pivot: 79 becomes 2079, 80 becomes 1980.
  t.year = t.yy < 80 ? 2000 + t.yy : 1900 + t.yy;
  t.month = SwappedDecimal(p[1]);
  t.day = SwappedDecimal(p[2]);
  t.hour = SwappedDecimal(p[3]);
  t.minute = SwappedDecimal(p[4]);
  t.second = SwappedDecimal(p[5]);
  // Zone in quarter hours, tens digit in the low three bits and bit 3 as sign: 0x8A gives 2 * 10 +
  // 8 = 28 quarters, negative.
  t.quarters = (p[6] & 0x07) * 10 + (p[6] >> 4);
  t.negative = (p[6] & 0x08) != 0;
  return t;
}

std::string LongForm(const TimeStamp& t) {
  // The zone prints as hours and minutes: 28 quarters give "-0700", 9 give "+0215".
  return Format("%04d-%02d-%02d %02d:%02d:%02d %s%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.negative ? "-" : "+", t.quarters / 4, (t.quarters % 4) * 15);
}

std::string ShortForm(const TimeStamp& t) {
  // Two-digit year, month, day, hour and minute; seconds and zone are dropped.
  return Format("%02d%02d%02d%02d%02d", t.yy, t.month, t.day, t.hour, t.minute);
}

// Decides what becomes of a report: Temporary is suppressed, Delivered and Failed are stored with
// matching receipt flags.
enum class StatusClass { Delivered, Temporary, Failed };

// from and to are an inclusive range of status codes.
struct StatusRow {
  unsigned from, to;
  const char* text;
  StatusClass kind;
};

// Codes falling between rows, such as 3..31, 74..95 or 102..255, match nothing and take the last
// row through StatusOf.
constexpr std::array<StatusRow, 27> kStatusTable{{
    {0, 0, "(Delivered)", StatusClass::Delivered},
    {1, 1, "(Forwarded: Delivery unconfirmed)", StatusClass::Delivered},
    {2, 2, "(Forwarded: Message replaced)", StatusClass::Delivered},
    {32, 32, "(Temp Error: Network Congestion)", StatusClass::Temporary},
    {33, 33, "(Temp Error: Recipient Busy)", StatusClass::Temporary},
    {34, 34, "(Temp Error: Recip No Response)", StatusClass::Temporary},
    {35, 35, "(Temp Error: Service Rejected)", StatusClass::Temporary},
    {36, 36, "(Temp Error: QoS not available)", StatusClass::Temporary},
    {37, 37, "(Temp Error: Error at receipient)", StatusClass::Temporary},
    {38, 63, "(Temp Error: Unknown error)", StatusClass::Temporary},
    {64, 64, "(Error: Remote Procedure Error)", StatusClass::Failed},
    {65, 65, "(Error: Incompatible Destination)", StatusClass::Failed},
    {66, 66, "(Error: Message rejected)", StatusClass::Failed},
    {67, 67, "(Error: Not obtainable)", StatusClass::Failed},
    {68, 68, "(Error: QoS not available)", StatusClass::Failed},
    {69, 69, "(Error: No interworking avail)", StatusClass::Failed},
    {70, 70, "(Error: Message Expired)", StatusClass::Failed},
    {71, 71, "(Error: Message del by sender)", StatusClass::Failed},
    {72, 72, "(Error: Message deleted by admin)", StatusClass::Failed},
    {73, 73, "(Error: Message does not exist)", StatusClass::Failed},
    {96, 96, "(Error: Network Congestion)", StatusClass::Failed},
    {97, 97, "(Error: Recipient Busy)", StatusClass::Failed},
    {98, 98, "(Error: Recipient Not Responding)", StatusClass::Failed},
    {99, 99, "(Error: Service Rejected)", StatusClass::Failed},
    {100, 100, "(Error: QoS not available)", StatusClass::Failed},
    {101, 101, "(Error: Error at receipient)", StatusClass::Failed},
    {256, 256, "(Error: Message not Delivered)", StatusClass::Failed},
}};

// First matching row wins; an unmatched code such as 80 returns the last row, so it counts as
// Failed.
const StatusRow& StatusOf(unsigned status) {
  for (const StatusRow& row : kStatusTable) {
    if (status >= row.from && status <= row.to) return row;
  }
  return kStatusTable.back();
}

// GSM 7-bit septets of the user data, the first in the low seven bits of the
// first octet. The eighth septet of a complete group of seven octets counts
// when it is not 0 or when the user data length includes it.
std::string UnpackSeptets(const uint8_t* p, size_t octets, unsigned udl) {
  std::string out;
  // Seven octets hold eight septets: 7 octets give 7 * 8 / 7 = 8, while 3 octets give 3.
  const size_t septets = octets * 8 / 7;
  for (size_t i = 0; i < septets; ++i) {
    const size_t bit = i * 7;
    const size_t at = bit / 8;
    const unsigned shift = bit % 8;
    unsigned v = p[at] >> shift;
    // With a shift of 0 or 1 the current octet alone still holds seven bits; a larger shift takes
    // the rest from the next octet. Septet 1 is bit 7: the top bit of octet 0 and the low six bits
    // of octet 1.
    if (shift > 1 && at + 1 < octets) v |= static_cast<unsigned>(p[at + 1]) << (8 - shift);
    const char septet = static_cast<char>(v & 0x7F);
    // Drops the eighth septet of a group when it is zero and lies beyond the length: 7 octets with
    // a length of 7 yield 7 characters, not 8.
    if (i % 8 == 7 && septet == 0 && i >= udl) continue;
    out += septet;
  }
  return out;
}

// The views point into the caller's strings and are only valid during one DecodeModemPDU call.
struct Decoding {
  std::string_view link;
  std::string_view own;
  std::string_view pduHex;
  std::string smsc;
  std::string extras;  // "ReceivedSMSC=..." when the PDU named its centre
};

// The PDU as it came, for a message that ends before a field it needs.
void LogRaw(const Decoding& d, std::string_view address) {
  // Records the raw hex with whatever address was read so far, empty when the failure came before
  // it.
  WriteSMSInLog(address, d.link, d.own, true, 0, 4, {}, d.pduHex);
}

InboundResult Deliver(const Decoding& d, std::string_view sender, std::string_view udh, std::string_view data,
                      uint8_t pid, uint8_t dcs, bool binary) {
  // The own number is the recipient and the received-SMSC extras ride along; the sink's result
  // decides taken in DecodeDeliver.
  const InboundSMS m = inbound::Received({.link = d.link,
                                          .sender = sender,
                                          .recipient = d.own,
                                          .udh = udh,
                                          .data = data,
                                          .pid = pid,
                                          .dcs = dcs,
                                          .binary = binary},
                                         d.extras);
  inbound::LogReceived(m, {});
  return ProcessInboundSMS(m);
}

// SMS-DELIVER from the first octet on. 1 decoded, 0 a missing field.
int DecodeDeliver(const Decoding& d, Cursor& c, uint8_t first, bool* taken) {
  WriteDebugLog(kTag, "SMS Message Type = SMS-DELIVER");
  // Bit 6 of the first octet is the user-data-header indicator.
  const bool udhi = (first & 0x40) != 0;
  if (udhi) WriteDebugLog(kTag, "User Data Header is present");
  const auto sender = ReadAddress(c, HasAlphaSenderAddressBug(d.link), "Sender address len = %u");
  // The comma operator logs first, then returns 0; taken keeps the true set by DecodeModemPDU.
  if (!sender) return LogRaw(d, {}), 0;
  WriteDebugLogF(kTag, "Sender Address = %s", sender->c_str());
  const auto pid = c.Octet();
  if (!pid) return LogRaw(d, *sender), 0;
  WriteDebugLogF(kTag, "PID = %02X", *pid);
  const auto dcs = c.Octet();
  if (!dcs) return LogRaw(d, *sender), 0;
  WriteDebugLogF(kTag, "DCS = %02X", *dcs);
  // Skips the seven-octet service centre time stamp without decoding it.
  if (c.Take(7) == nullptr) return LogRaw(d, *sender), 0;
  const auto udl = c.Octet();
  if (!udl) return LogRaw(d, *sender), 0;
  WriteDebugLogF(kTag, "Anticipated user data length = %u", static_cast<unsigned>(*udl));

  InboundResult result;
  if (udhi) {
    const auto udhLength = c.Octet();
    if (!udhLength) return LogRaw(d, *sender), 0;
    const uint8_t* header = c.Take(*udhLength);
    if (header == nullptr) return LogRaw(d, *sender), 0;  // the header claims more than the PDU holds
    // Steps back one octet so the hex includes the header length octet: a length of 5 gives 6
    // octets.
    const std::string udh = ToHex(header - 1, *udhLength + 1u);
    // With a header the rest goes as hex whatever the DCS says, and the message is flagged binary.
    const std::string data = ToHex(c.here(), c.left());
    WriteDebugLogF(kTag, "Binary message = %s %s", udh.c_str(), data.c_str());
    result = Deliver(d, *sender, udh, data, *pid, *dcs, true);
  } else if (IsGSM7BitDCS(*dcs)) {
    // Here the user data length counts septets, which UnpackSeptets uses to drop padding.
    const std::string text = GSMToUTF8(UnpackSeptets(c.here(), c.left(), *udl));
    WriteDebugLogF(kTag, "Message = %s", text.c_str());
    result = Deliver(d, *sender, {}, text, *pid, *dcs, false);
  } else {
    const std::string data = ToHex(c.here(), c.left());
    WriteDebugLogF(kTag, "Binary Message = %s", data.c_str());
    result = Deliver(d, *sender, {}, data, *pid, *dcs, true);
  }
  // False only when the sink reports Failed, so the modem keeps the message.
  if (taken != nullptr) *taken = result != InboundResult::Failed;
  return 1;
}

void DecodeStatusReport(const Decoding& d, Cursor& c, bool* taken) {
  WriteDebugLog(kTag, "SMS Message Type = SMS-STATUS-REPORT");
  // The message reference, the second lookup key in FindModemMessageId.
  const auto reference = c.Octet();
  if (!reference) return LogRaw(d, {});
  const auto address = ReadAddress(c, HasAlphaSenderAddressBug(d.link), "Recipient address len = %u");
  if (!address) return LogRaw(d, {});
  WriteDebugLogF(kTag, "Receipient Address = %s", address->c_str());
  std::string report = "Report: " + *address + " SMSC: " + d.smsc;
  const auto submitted = ReadTimeStamp(c);
  if (!submitted) return LogRaw(d, *address);
  report += " Submitted: " + LongForm(*submitted);
  // Each field is printed as two hex digits of its decimal value, so a minute of 30 becomes "1E";
  // the key only matches one stored in the same form.
  const std::string timeStamp =
      Format("%02X%02X%02X%02X%02X%02X%02X", submitted->yy, submitted->month, submitted->day, submitted->hour,
             submitted->minute, submitted->second, submitted->quarters);
  const auto done = ReadTimeStamp(c);
  if (!done) return LogRaw(d, *address);
  report += " Reported: " + LongForm(*done);
  const auto status = c.Octet();
  if (!status) return LogRaw(d, *address);
  const StatusRow& row = StatusOf(*status);
  report += Format(" Status: %02X ", static_cast<unsigned>(*status)) + row.text;
  // Caps the report at 160 characters and ends it with ')' so the bracketed status text stays
  // closed.
  if (report.size() > 160) {
    report.resize(160);
    report.back() = ')';
  }

  std::string localId, account;
  std::string sender(d.own), recipient(*address);
  // A successful lookup overwrites sender and recipient with the stored values; empty stored
  // values are put back on the next two lines.
  const bool found = FindModemMessageId(d.link, timeStamp, *reference, localId, account, sender, recipient) == 1;
  if (sender.empty()) sender = std::string(d.own);
  if (recipient.empty()) recipient = *address;
  if (!found) localId.clear();

  std::string extras;
  // RouteToLocalUser comes first, then the received SMSC, joined by "; ".
  if (found && !account.empty()) extras = "RouteToLocalUser=" + account;
  if (!d.extras.empty()) extras += (extras.empty() ? "" : "; ") + d.extras;

  const bool delivered = row.kind == StatusClass::Delivered;
  std::string text = report;
  if (!TarskStartSettings().oldModemReceiptFormat) {
    // The status appears as three hex digits, so 65 prints "err:041"; only Delivered rows give
    // DELIVRD and dlvrd:001.
    text = Format("id:%s sub:001 dlvrd:%03d submit date:%s done date:%s stat:%s err:%03X",
                  found ? localId.c_str() : "unknown", delivered ? 1 : 0, ShortForm(*submitted).c_str(),
                  ShortForm(*done).c_str(), delivered ? "DELIVRD" : "REJECTD", static_cast<unsigned>(*status));
  }
  WriteDebugLogF(kTag, "Message = %s", text.c_str());
  // Nothing is stored, yet taken stays true, so the modem deletes the report.
  if (row.kind == StatusClass::Temporary) {
    WriteDebugLog(kTag, "Delivery report indicates temporary delivery error.  Delivery report suppressed.");
    return;
  }

  // Logged as it came; stored as a receipt back to whoever sent the message.
  inbound::LogReceived(inbound::Received({.link = d.link,
                                          .sender = *address,
                                          .recipient = d.own,
                                          .data = text,
                                          .receiptMessageId = localId}),
                       {});
  const MessageFlags state = kMsgIsReceipt | (delivered ? kMsgReceiptDelivered : kMsgReceiptFailed);
  // Stored reversed, from the original recipient to the original sender, so the receipt returns to
  // whoever sent the message.
  const InboundResult result = ProcessInboundSMS(inbound::Received({.link = d.link,
                                                                    .sender = recipient,
                                                                    .recipient = sender,
                                                                    .data = text,
                                                                    .flags = state,
                                                                    .receiptMessageId = localId},
                                                                   extras));
  if (taken != nullptr) *taken = result != InboundResult::Failed;
}

}  // namespace

bool HasAlphaSenderAddressBug(std::string_view linkName) {
  // The setting is read from the link's connection section.
  return modem_section::AlphaSenderAddressBug(ConnectionSectionName(std::string(linkName)));
}

int FindModemMessageId(std::string_view linkName, std::string_view timeStamp, unsigned reference,
                       std::string& localId, std::string& routeToLocalUser, std::string& sender,
                       std::string& recipient) {
  // The last 8 characters of the recipient, or all of it when shorter: "+441234567890" gives
  // "34567890".
  const std::string tail(recipient.size() > 8 ? std::string_view(recipient).substr(recipient.size() - 8)
                                              : std::string_view(recipient));
  const std::string link(linkName);
  auto lookUp = [&](const std::string& key) {
    char id[256] = {}, user[256] = {}, from[256] = {}, to[256] = {};
    // The outputs are written only on a return of 1; otherwise they keep what the caller passed
    // in.
    if (SMSCMessageIdGet2(link.c_str(), key.c_str(), id, user, from, to, nullptr) != 1) return false;
    localId = id;
    routeToLocalUser = user;
    sender = from;
    recipient = to;
    return true;
  };
  if (!timeStamp.empty() && lookUp(std::string(timeStamp) + "-" + tail)) return 1;
  // Fallback key from the reference: 10 gives "0A-34567890". A reference of 0 skips this lookup.
  if (reference != 0 && lookUp(Format("%02X-%s", reference, tail.c_str()))) return 1;
  return 0;
}

int DecodeModemPDU(std::string_view linkName, std::string_view ownNumber, std::string_view pduHex,
                   time_t* lastReceiveTime, bool* taken) {
  // Defaults to true, so early returns and dropped types let the modem delete the message.
  if (taken != nullptr) *taken = true;
  const std::vector<uint8_t> octets = HexToOctets(pduHex);
  WriteDebugLog(kTag, std::string(pduHex).c_str());
  Decoding d{linkName, ownNumber, pduHex, {}, {}};

  Cursor c(octets);
  // This length counts octets, including the type octet, unlike address lengths, which count
  // digits.
  const auto smscLength = c.Octet();
  if (!smscLength) return LogRaw(d, {}), 0;
  WriteDebugLogF(kTag, "SMSC address len = %u", static_cast<unsigned>(*smscLength));
  size_t tpdu = 1;
  if (*smscLength > 0) {
    const uint8_t* smsc = c.Take(*smscLength);
    if (smsc == nullptr) return LogRaw(d, {}), 0;
    // Skips the type octet; 2 * length is only a ceiling, since the filler nibble ends the digits.
    d.smsc = SemiOctetDigits(smsc + 1, *smscLength - 1u, 2u * *smscLength);
    if (smsc[0] == 0x91) d.smsc.insert(0, "+");
    // The TPDU starts after the length octet and the centre's octets.
    tpdu = *smscLength + 1u;
  }
  // A status report some modems send without its service centre part: its
  // first octets then read as an address that is no phone number.
  if (!TarskStartSettings().disableInvalidStatusReportCheck && !d.smsc.empty() && !IsPhoneNumber(d.smsc) &&
      octets.size() > 3 && (octets[0] & 0x03) == 2 && (octets[3] & 0x80) != 0 && (octets[3] & 0x60) == 0) {
    d.smsc.clear();
    WriteDebugLog(kTag, "SMSC address missing/invalid in SMS-STATUS-REPORT PDU");
    tpdu = 0;
  }
  WriteDebugLogF(kTag, "SMSC Address = %s", d.smsc.c_str());
  // Only the first 49 characters of the centre address are passed on.
  if (!d.smsc.empty()) d.extras = "ReceivedSMSC=" + d.smsc.substr(0, 49);

  Cursor t(octets, tpdu);
  const auto first = t.Octet();
  if (!first) return LogRaw(d, {}), 0;
  // The low two bits give the message type: 0 is a message, 2 a status report, and the others are
  // logged and dropped.
  switch (*first & 0x03) {
    case 0: {
      const int decoded = DecodeDeliver(d, t, *first, taken);
      if (decoded == 1 && lastReceiveTime != nullptr) *lastReceiveTime = time(nullptr);
      return decoded;
    }
    case 2:
      DecodeStatusReport(d, t, taken);
      // A status report returns 0 even when stored; only taken tells the outcome.
      return 0;
    default:
      WriteDebugLogF(kTag, "SMS Message type = %02X", static_cast<unsigned>(*first & 0x03));
      return 0;
  }
}
