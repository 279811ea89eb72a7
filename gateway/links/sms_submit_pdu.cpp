// SMS-SUBMIT PDU text for modems in PDU mode, and the message reference every
// modem link shares.
#include "gateway/links/sms_submit_pdu.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <limits>

#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "codec/gsm_alphabet.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/setting_table.h"
#include "shared/text/text_util.h"

namespace {

struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return SMSIniGetString("TARSK", key, def); }
};

// [TARSK] keys of the PDU, read at every call.
#define SMS_SUBMIT_TARSK_SETTINGS(X) X(Use, TestZeroMR, "TestZeroMR", "", YesNo)
SMS_SUBMIT_TARSK_SETTINGS(SETTING_DEFINE)

// Several modem links may build at once: an atomic step keeps each
// reference whole, and 0 is never handed out.
std::atomic<uint8_t> g_messageReference{0};

uint8_t NextMessageReference() {
  uint8_t current = g_messageReference.load();
  uint8_t next;
  do {
    next = current == 0xFF ? 1 : static_cast<uint8_t>(current + 1);
  } while (!g_messageReference.compare_exchange_weak(current, next));
  return next;
}

void AppendOctet(std::string& out, unsigned octet) {
  out.push_back(HexNibbleChar(0, static_cast<uint8_t>(octet)));
  out.push_back(HexNibbleChar(1, static_cast<uint8_t>(octet)));
}

// The relative TP-VP octet. Hours past a day and minutes past twelve hours
// are taken up to the next whole unit first: the formulas below would carry
// them into the ranges of the next unit (25 h read as 3 days) or past 255.
uint8_t RelativeValidity(uint32_t days, uint32_t hours, uint32_t minutes) {
  if (minutes > 720) {
    hours = minutes / 60 + (minutes % 60 != 0 ? 1 : 0);
    minutes = 0;
  }
  if (hours > 24) {
    days = hours / 24 + (hours % 24 != 0 ? 1 : 0);
    hours = 0;
  }
  if (days > 0) return static_cast<uint8_t>((days < 30 ? days : 30) + 166);
  if (hours >= 12) return static_cast<uint8_t>((hours - 12) * 2 + 143);
  if (hours > 0) return static_cast<uint8_t>((hours * 60 + 4) / 5);
  return static_cast<uint8_t>((minutes + 4) / 5);
}

// Whole octets of hex digits.
bool IsHexOctets(std::string_view text) { return text.size() % 2 == 0 && IsHexText(text); }

// TP-UD in hex and its TP-UDL; false with the reason when it cannot be one message.
bool BuildUserData(const SubmitPduFields& f, std::string& ud, unsigned& udl, std::string& error) {
  const bool sevenBit = IsGSM7BitDCS(f.dcs);
  char reason[160];
  if (f.text && sevenBit) {
    size_t replaced = 0;
    std::string gsm = UTF8ToGSM(f.data, 500, &replaced);
    if (replaced != 0) WriteDebugLog("ThreadProcessModem", ReplacedGSMTraceText(replaced).c_str());
    if (gsm.size() > kMaxUserDataSeptets) {
      std::snprintf(reason, sizeof reason, "ERROR - message too long for one SMS (%zu characters, at most %zu)",
                    gsm.size(), kMaxUserDataSeptets);
      error = reason;
      return false;
    }
    ud = PackGSM7Hex(gsm, 0);
    udl = static_cast<unsigned>(gsm.size());
    return true;
  }
  if (f.text) {
    ud = UpperHex(f.data);
  } else {
    if (!IsHexOctets(f.data)) {
      error = "ERROR - message data is not hexadecimal";
      return false;
    }
    ud.assign(f.data);
    for (char& c : ud) c = HexNibbleChar(1, static_cast<uint8_t>(HexDigitValue(c)));
  }
  size_t octets = ud.size() / 2;
  if (octets > kMaxUserDataOctets) {
    std::snprintf(reason, sizeof reason, "ERROR - message too long for one SMS (%zu octets, at most %zu)", octets,
                  kMaxUserDataOctets);
    error = reason;
    return false;
  }
  if (octets == 0 || f.text || !sevenBit) {
    udl = static_cast<unsigned>(octets);
    return true;
  }
  // Packed septets given as hex: count the septets the octets carry.
  const unsigned headerLength = f.udhPresent ? static_cast<unsigned>(HexDigitValue(ud[0]) * 16 + HexDigitValue(ud[1])) : 0;
  if (f.udhPresent && octets == headerLength + 1) {
    // Nothing but the header: a fill octet when the septet count would
    // otherwise fall short of the header.
    if (octets % 7 >= 2) {
      ud += "00";
      ++octets;
    }
    udl = static_cast<unsigned>(octets * 8 / 7);
    return true;
  }
  udl = static_cast<unsigned>(octets * 8 / 7);
  std::string_view last = std::string_view(ud).substr(ud.size() - 2);
  if (udl != 0 && udl % 8 == 0 && (last == "00" || last == "01")) --udl;  // the last septet is filler
  return true;
}

}  // namespace

std::string EncodeSemiOctetAddress(std::string_view number) {
  std::string out;
  if (number.empty()) return "00";
  bool international = number.front() == '+';
  std::string_view digits = international ? number.substr(1) : number;
  AppendOctet(out, static_cast<unsigned>(digits.size() & 0xFF));
  out += international ? "91" : "81";
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i + 1 < digits.size()) {
      out.push_back(digits[i + 1]);
      out.push_back(digits[i]);
    } else {
      out.push_back('F');
      out.push_back(digits[i]);
    }
  }
  return out;
}

bool ParseValidityPeriod(std::string_view text, uint32_t& days, uint32_t& hours, uint32_t& minutes) {
  days = hours = minutes = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint32_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint32_t digit = static_cast<uint32_t>(text[i] - '0');
    n = n > (std::numeric_limits<uint32_t>::max() - digit) / 10 ? std::numeric_limits<uint32_t>::max() : n * 10 + digit;
  }
  if (n == 0 || i >= text.size()) return false;
  switch (text[i]) {
    case 'd':
    case 'D':
      days = n;
      return true;
    case 'h':
    case 'H':
      hours = n;
      return true;
    case 'm':
    case 'M':
      minutes = n;
      return true;
    default:
      return false;
  }
}

char HexNibbleChar(int selector, uint8_t octet) {
  return HexDigitChar(selector == 0 ? octet >> 4 : octet & 0x0F);
}

bool BuildSMSSubmitPDU(const SubmitPduFields& f, SubmitPdu& out, std::string& error) {
  std::string ud;
  unsigned udl = 0;
  if (!BuildUserData(f, ud, udl, error)) return false;

  uint32_t days = 0, hours = 0, minutes = 0;
  const bool validity = ParseValidityPeriod(f.validity, days, hours, minutes);

  std::string pdu;
  pdu.reserve(64 + ud.size());
  if (!f.excludeSmsc) {
    std::string smsc = EncodeSemiOctetAddress(f.smsc);
    if (smsc.size() > 2) {
      // The service centre's length counts octets (type included), not digits.
      std::string length;
      AppendOctet(length, static_cast<unsigned>((smsc.size() - 2) / 2));
      smsc.replace(0, 2, length);
    }
    pdu += smsc;
  }
  const size_t smscPart = pdu.size();

  unsigned first = 0x01;  // SMS-SUBMIT; TP-RD never set
  if (f.udhPresent) first |= 0x40;
  if (f.flags & kMsgReceiptRequested) first |= 0x20;
  if (validity) first |= 0x10;
  if (f.flags & kMsgReplyRequested) first |= 0x80;
  AppendOctet(pdu, first);
  AppendOctet(pdu, TestZeroMR() ? 0 : NextMessageReference());
  // TP-DA always carries its type octet: a bare "00" would shift every
  // later field by one octet.
  pdu += f.recipient.empty() ? std::string("0081") : EncodeSemiOctetAddress(f.recipient);
  AppendOctet(pdu, f.pid);
  AppendOctet(pdu, f.dcs);
  if (validity) AppendOctet(pdu, RelativeValidity(days, hours, minutes));
  AppendOctet(pdu, udl);
  pdu += ud;

  out.tpduLength = static_cast<unsigned>((pdu.size() - smscPart) / 2);
  out.text = std::move(pdu);
  return true;
}

uint8_t CurrentMessageReference() { return g_messageReference.load(); }

void SetMessageReferenceForTests(uint8_t value) { g_messageReference.store(value); }
