// The SMS-SUBMIT PDU a GSM modem takes in PDU mode after AT+CMGS=<length>:
// the service centre address, then the TPDU, as upper-case hexadecimal text.
// Used by the modem link's send step in both modes (text mode sends the
// text, but the message reference still advances).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/queue/queue_file.h"

// The address field in hex: length in digits, type (91 international, 81
// otherwise), the digits in swapped pairs ("F" fills the last). An empty
// number gives "00".
std::string EncodeSemiOctetAddress(std::string_view number);

// "<n>d", "<n>h" or "<n>m" (blanks before the digits allowed): true with one
// of the three set. n = 0, no digits or any other letter give false.
bool ParseValidityPeriod(std::string_view text, uint32_t& days, uint32_t& hours, uint32_t& minutes);

// The upper-case hex digit of the octet's high (selector 0) or low (1) nibble.
char HexNibbleChar(int selector, uint8_t octet);

struct SubmitPduFields {
  std::string_view recipient;  // cleaned: digits with an optional leading "+"
  std::string_view smsc;       // the same; empty: the modem's own centre
  uint8_t pid = 0;
  uint8_t dcs = 0;
  // UTF-8 text when text is set, else hex digits (the UDH's, then the data's).
  std::string_view data;
  bool udhPresent = false;
  MessageFlags flags = 0;  // 0x01 reply path, 0x02 status report request
  bool text = true;
  std::string_view validity;
  bool excludeSmsc = false;  // no service centre part at all
};

struct SubmitPdu {
  std::string text;         // service centre part and TPDU in hex
  unsigned tpduLength = 0;  // octets after the service centre part
};

// The user data one message holds.
constexpr size_t kMaxUserDataOctets = 140;
constexpr size_t kMaxUserDataSeptets = 160;

// Builds the PDU and advances the message reference. Fails, with the reason
// in error and the reference unchanged, when the user data would not fit one
// message or the hex data is not hex.
[[nodiscard]] bool BuildSMSSubmitPDU(const SubmitPduFields& fields, SubmitPdu& out, std::string& error);

// The process-wide message reference (01..FF, never 00); tests set it to
// reach the wrap.
uint8_t CurrentMessageReference();
void SetMessageReferenceForTests(uint8_t value);
