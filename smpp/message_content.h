// Message content rules shared by Corvale's builders (client submission and
// the server's deliver_sm) and its decoders: hexadecimal octets, the user
// data header analysis, 7-bit packing with a space in a last empty septet,
// automatic address TON/NPI, data coding and registered_delivery choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvale {

// Octets as upper-case hexadecimal text.
std::string HexOf(std::string_view octets);
// Pairs of hexadecimal digits to octets; stops at the first character that
// is not a digit (an odd last digit is read alone).
std::string OctetsOfHex(std::string_view hex);

// What a user data header (hexadecimal text, its length octet first) carries.
struct UdhAnalysis {
  bool portFound = false;
  unsigned destinationPort = 0;
  unsigned originatorPort = 0;
  unsigned reference = 0;  // concatenation; total and sequence 0 when absent
  unsigned total = 0;
  unsigned sequence = 0;
  bool otherElements = false;
  // "%02X" of the kept elements' octet count followed by them; "" when the
  // header had nothing but ports and concatenation.
  std::string remainingHex;
  bool concatenation() const { return total != 0 && sequence != 0; }
};
// Only a header whose length octet matches the digits after it is analysed;
// anything else gives an empty analysis.
UdhAnalysis AnalyseUdh(std::string_view udhHex);

// Cuts GSM characters at `limit` characters (0: no limit) without leaving a
// lone escape at the end.
void CutGSMText(std::string& gsm, size_t limit);

// Automatic source and destination TON/NPI (255 = not configured takes the
// automatic value); the "+" of an international number is removed.
struct Addressing {
  uint8_t sourceTon = 0, sourceNpi = 0, destTon = 0, destNpi = 1;
  std::string source, destination;
};
Addressing ChooseAddressing(std::string_view sender, std::string_view recipient, uint32_t sourceTon,
                            uint32_t sourceNpi, uint32_t destTon, uint32_t destNpi, uint32_t maxShortCodeLen);

// The message's DCS after the GSM class folds (0x10-0x13 -> 0xF0-0xF3,
// 0x18-0x1B -> 0x08) and the section's UnicodeDCS/TextDCS/BinaryDCS.
uint8_t OutgoingDcs(int dcs, const char* section);

// registered_delivery from the message flags and the receipt settings.
uint8_t RegisteredDelivery(int messageFlags, const char* section);

// message_state of a receipt carried out: ENROUTE, UNDELIVERABLE or DELIVERED.
uint8_t ReceiptMessageState(int messageFlags);

}  // namespace corvale
