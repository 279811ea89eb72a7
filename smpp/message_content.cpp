// Content rules shared by the submission builders and the decoders of
// Corvale (see message_content.h).
#include "smpp/message_content.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>

#include "codec/hex.h"
#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/udh.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"
#include "smpp/settings.h"

namespace corvale {

std::string HexOf(std::string_view octets) { return UpperHex(octets); }

std::string OctetsOfHex(std::string_view hex) {
  std::string octets;
  octets.reserve(hex.size() / 2);
  while (!hex.empty() && IsHexDigit(hex.front())) {
    octets.push_back(static_cast<char>(ReadHexByte(hex)));
  }
  return octets;
}

UdhAnalysis AnalyseUdh(std::string_view udhHex) {
  UdhAnalysis a;
  if (udhHex.size() <= 2) return a;
  std::string octets = OctetsOfHex(udhHex);
  if (octets.empty()) return a;
  const size_t length = static_cast<uint8_t>(octets[0]);
  // The length octet counts the octets after it: "0500030A0201" has length 5 and 10 digits after
  // the first two, so it passes; a non-hex digit that ends the conversion early fails the second
  // test.
  if (length * 2 != udhHex.size() - 2 || octets.size() != length + 1) return a;
  const std::span<const uint8_t> header(reinterpret_cast<const uint8_t*>(octets.data()), octets.size());
  std::string kept;
  // Any element that is not ports or concatenation sets otherElements, but its octets are kept
  // only while the kept octets stay within 124 (249 hexadecimal digits).
  auto keep = [&](std::span<const uint8_t> element) {
    a.otherElements = true;
    // An element running past the header keeps only what is there.
    if ((kept.size() + element.size()) * 2 <= 249) kept.append(element.begin(), element.end());
  };
  // A later concatenation element overwrites an earlier one; a ports element gives big-endian
  // numbers, e.g. 0x0B 0x84 is 2948.
  const size_t end = udh::ForEachElement(header, length, [&](const udh::Element& e) {
    std::optional<udh::Concat> c = udh::ReadConcat(e);
    if (c) {
      a.reference = c->reference;
      a.total = c->total;
      a.sequence = c->sequence;
    } else if (e.iei == udh::kPorts16 && e.length >= 4) {
      a.portFound = true;
      a.destinationPort = (e.At(0) << 8) | e.At(1);
      a.originatorPort = (e.At(2) << 8) | e.At(3);
    } else {
      keep(e.octets);
    }
  });
  // A last identifier without its length is kept as it came.
  if (end < header.size()) keep(header.subspan(end));
  if (!kept.empty()) a.remainingHex = HexOf(std::string(1, static_cast<char>(kept.size())) + kept);
  return a;
}

void CutGSMText(std::string& gsm, size_t limit) {
  if (limit == 0 || gsm.size() <= limit) return;
  gsm.resize(limit);
  // An escape whose second half was cut off would turn into a wrong character.
  size_t escapes = 0;
  // Counts the escapes at the end; an odd run means the last one lost its partner: "ab", ESC, "e"
  // cut at 3 ends in one escape and becomes "ab".
  for (size_t i = gsm.size(); i > 0 && static_cast<uint8_t>(gsm[i - 1]) == kGSMEscape; --i) ++escapes;
  if (escapes % 2 == 1) gsm.pop_back();
}

Addressing ChooseAddressing(std::string_view sender, std::string_view recipient, uint32_t sourceTon,
                            uint32_t sourceNpi, uint32_t destTon, uint32_t destNpi, uint32_t maxShortCodeLen) {
  Addressing a;
  const bool plus = !sender.empty() && sender.front() == '+';
  std::string_view bare = plus ? sender.substr(1) : sender;
  const bool allDigits = bare.find_first_not_of("0123456789") == std::string_view::npos;
  const bool alphanumeric = !bare.empty() && !allDigits;
  const bool shortCode = !alphanumeric && !sender.empty() && !plus && sender.size() <= maxShortCodeLen;
  // Automatic values: "ACME" gives TON 5, NPI 0; "12345" with a short code limit of 6 gives 3/0;
  // "+4477" gives 1/1; "0800123456" with that limit gives 0/1; an empty sender gives 0/0.
  uint8_t autoTon = alphanumeric ? 5 : shortCode ? 3 : plus ? 1 : 0;
  uint8_t autoNpi = (!sender.empty() && !alphanumeric && !shortCode) ? 1 : 0;
  // A configured value replaces the automatic one; only its low octet is kept.
  a.sourceTon = sourceTon == kNotConfigured ? autoTon : static_cast<uint8_t>(sourceTon);
  a.sourceNpi = sourceNpi == kNotConfigured ? autoNpi : static_cast<uint8_t>(sourceNpi);
  const bool destPlus = !recipient.empty() && recipient.front() == '+';
  a.destTon = destTon == kNotConfigured ? (destPlus ? 1 : 0) : static_cast<uint8_t>(destTon);
  // The destination NPI is 1 unless configured, whatever the recipient looks like; the source
  // loses its "+" even when it is alphanumeric.
  a.destNpi = destNpi == kNotConfigured ? 1 : static_cast<uint8_t>(destNpi);
  a.source = std::string(bare);
  a.destination = std::string(destPlus ? recipient.substr(1) : recipient);
  return a;
}

uint8_t OutgoingDcs(int dcsIn, const char* section) {
  auto dcs = static_cast<uint8_t>(dcsIn);
  if (dcs >= 0x10 && dcs <= 0x13) dcs = static_cast<uint8_t>(0xF0 | (dcs & 0x03));
  else if (dcs >= 0x18 && dcs <= 0x1B) dcs = 0x08;
  if (section != nullptr && section[0] != '\0') {
    // The override key follows the folded value, e.g. 0x11 becomes 0xF1 first; a null or empty
    // section, or a key not set in it, keeps the folded value.
    Setting key = IsUCS2DCS(dcs) ? Setting::UnicodeDCS : IsGSM7BitDCS(dcs) ? Setting::TextDCS : Setting::BinaryDCS;
    if (SettingIsSet(key, section)) dcs = static_cast<uint8_t>(SettingNumber(key, section));
  }
  return dcs;
}

uint8_t RegisteredDelivery(int flags, const char* section) {
  if (SettingFlag(Setting::DisableDeliveryReceipt)) return 0;
  uint8_t value = 0;
  // Precedence: the global DeliveryReceiptFlag or the message's receipt request give 1, then its
  // non-delivery request gives 2, then the section's defaults in the same order.
  if ((SettingNumber(Setting::DeliveryReceiptFlag) & 0xFF) != 0 || (flags & kMsgReceiptRequested) != 0) value = 1;
  else if ((flags & kMsgNonDelReceiptRequested) != 0) value = 2;
  else if (SettingFlag(Setting::DefaultDelReceipt, section)) value = 1;
  else if (SettingFlag(Setting::DefaultNonDelReceipt, section)) value = 2;
  // The intermediate bit is added only when a receipt is asked for: 1 becomes 0x11.
  if (value != 0 && SettingFlag(Setting::IntermediateNotification, section)) value |= 0x10;
  return value;
}

uint8_t ReceiptMessageState(int flags) {
  // In transit is tested first, so flags with both it and failed give ENROUTE.
  if (flags & kMsgReceiptInTransit) return 1;  // ENROUTE
  if (flags & kMsgReceiptFailed) return 5;     // UNDELIVERABLE
  return 2;                                    // DELIVERED
}

}  // namespace corvale
